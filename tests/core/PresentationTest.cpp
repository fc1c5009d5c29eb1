/*
 * Checks the launcher's text handling, from sizes, dates and UTF-8 to error messages, the string
 * table, bundle details and product constants, mostly against literal expected values. The string
 * table and the default locale are shared by the whole process, so what one test sets is still in
 * force for tests that run after it. Tests that depend on either therefore set it themselves
 * first.
 */
#include "Formatting.h"
#include "KestrelynIdentity.h"
#include "LauncherBuildInfo.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "MainBundle.h"
#include "TestSupport.h"
#include "Utf8.h"

#include <QLocale>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

using namespace testsupport;

TEST(ByteCountFormat, FileStyleWithAdaptivePrecision)
{
    // The expected texts use a point for decimals and a comma for grouping, so the machine's own
    // locale must not decide.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Units step by 1000, and rounding can carry into the next one: 999999 bytes would be 1000 KB
    // and is shown as 1 MB. The restricted style has no unit below MB or above GB, so 1499 bytes
    // becomes 0 MB, 250000 becomes 0.3 MB and 1.23 TB is written as 1,234.57 GB.
    struct Case {
        qint64 bytes;
        const char *any;
        const char *megabytesAndGigabytes;
    } cases[] = {
        {0, "Zero KB", "Zero KB"},
        {1, "1 byte", "0 MB"},
        {999, "999 bytes", "0 MB"},
        {1000, "1 KB", "0 MB"},
        {1499, "1 KB", "0 MB"},
        {250000, "250 KB", "0.3 MB"},
        {1500000, "1.5 MB", "1.5 MB"},
        {999999, "1 MB", "1 MB"},
        {10737418240LL, "10.74 GB", "10.74 GB"},
        {6442450944LL, "6.44 GB", "6.44 GB"},
        {2000000000, "2 GB", "2 GB"},
        {1234567890123LL, "1.23 TB", "1,234.57 GB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ByteCountFormat::file(c.bytes), c.any) << c.bytes;
        EXPECT_EQ(ByteCountFormat::file(c.bytes, ByteCountFormat::megabytesAndGigabytes), c.megabytesAndGigabytes) << c.bytes;
    }
}

TEST(Utf8, OnlyWellFormedTextDecodes)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<QString> text;
    };
    // Empty input is valid and gives an empty text, which differs from the nullopt of a failure.
    // The last case is a two-byte spelling of "/", which UTF-8 forbids because a character may
    // only have its shortest form.
    const Case cases[] = {
        {"empty", "", QString()},
        {"ascii", "device\n", QStringLiteral("device\n")},
        {"two- and three-byte characters", "caf\xc3\xa9 \xe2\x80\xa6", QStringLiteral("caf\u00e9 \u2026")},
        {"a stray continuation byte", "ab\x80", std::nullopt},
        {"a character cut off at the end", "caf\xc3", std::nullopt},
        {"an overlong encoding", "\xc0\xaf", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Utf8::strict(c.bytes), c.text) << c.name;
        EXPECT_EQ(Utf8::isValid(c.bytes), c.text.has_value()) << c.name;
    }
}

TEST(InternetDate, FormatsAndParsesUtcWithoutFractions)
{
    const QDateTime time(QDate(2025, 3, 1), QTime(10, 15, 0), Qt::UTC);
    EXPECT_EQ(InternetDate::format(time), "2025-03-01T10:15:00Z");
    EXPECT_EQ(InternetDate::parse("2025-03-01T10:15:00Z"), time);
    // 12:15 at two hours ahead of UTC is 10:15 UTC; QDateTime compares the instants, not the
    // written offsets.
    EXPECT_EQ(InternetDate::parse("2025-03-01T12:15:00+02:00"), time);
    // In turn: fractional seconds, a date without a time, no date at all, and a month 13.
    for (const char *bad : {"2025-03-01T10:15:00.5Z", "2025-03-01", "yesterday", "2025-13-01T10:15:00Z"})
        EXPECT_FALSE(InternetDate::parse(bad).has_value()) << bad;
}

TEST(LauncherErrorText, IsTheMessageExactly)
{
    EXPECT_EQ(LauncherError::cancelled().errorDescription(), "Operation cancelled");
    EXPECT_EQ(LauncherError::process("Could not download emulator.").errorDescription(), "Could not download emulator.");
    EXPECT_STREQ(LauncherError::integrity("Ünïcode").what(), "Ünïcode");
    EXPECT_EQ(LauncherError::process("x"), LauncherError::process("x"));
    // Equality covers the kind of error as well as its message.
    EXPECT_FALSE(LauncherError::process("x") == LauncherError::integrity("x"));
}

TEST(LauncherL10n, LooksUpKeysFallsBackAndFormats)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("en.json"), R"js({"greeting.count": "%@ has %d new items (%.1f%%)", "plain": "Plain text"})js");
    LauncherL10n::useStringTable(dir.filePath("en.json"));
    EXPECT_EQ(LauncherL10n::text("plain"), "Plain text");
    // A missing key comes back unchanged, which also lets plain English such as "Retry" pass
    // through as its own text.
    EXPECT_EQ(LauncherL10n::text("settings.unknown.key"), "settings.unknown.key");
    EXPECT_EQ(LauncherL10n::text("Retry"), "Retry");
    // 42.25 lies exactly between two one-decimal values and goes up to 42.3; the doubled percent
    // sign prints as one.
    EXPECT_EQ(LauncherL10n::format("greeting.count", {"Ada", 3, 42.25}), "Ada has 3 new items (42.3%)");
    EXPECT_EQ(LauncherL10n::formatText("%2$@ before %1$@", {"one", "two"}), "two before one");
    // 1099511627776 is 2 to the power 40 and does not fit in 32 bits, so the argument has to keep
    // its full width.
    EXPECT_EQ(LauncherL10n::formatText("%lld bytes", {qint64(1) << 40}), "1099511627776 bytes");
    // A default-constructed QLocale copies the current default, which is put back after the check.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // a locale that groups digits
    EXPECT_EQ(LauncherL10n::formatText("%.1f MB", {12345.67}), "12345.7 MB"); // no thousands separators, as printf
    QLocale::setDefault(previous);
}

TEST(LauncherL10n, ADamagedTableLeavesEveryKeyStandingForItself)
{
    QTemporaryDir dir;
    // An object cut off in the middle, valid JSON of the wrong shape, and text that is no JSON at
    // all.
    for (const char *damaged : {R"({"plain": "Plain te)", R"(["plain", "Plain text"])", "not json"}) {
        SCOPED_TRACE(damaged);
        writeFile(dir.filePath("en.json"), damaged);
        LauncherL10n::useStringTable(dir.filePath("en.json"));
        EXPECT_EQ(LauncherL10n::text("plain"), "plain");
    }
    // Replaces the damaged table, which would otherwise stay loaded for later tests in this
    // process.
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
}

TEST(LauncherL10n, ShippedStringTableHasTheEffectsTexts)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    EXPECT_EQ(LauncherL10n::text("effects_quality.high"), "High");
    // An unknown key is returned as itself, so a result that differs from the key proves the table
    // has an entry.
    EXPECT_NE(LauncherL10n::text("effects_quality.maximum.detail"), "effects_quality.maximum.detail");
}

TEST(BundleInfo, BuildLabelAndPropertyListStrings)
{
    QTemporaryDir dir;
    // CFBundleVersion appears once as an integer and once inside a nested dictionary. Neither may
    // show up in the result, which holds top-level strings only.
    writeFile(dir.filePath("Contents/Info.plist"), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>2.4.1</string>
  <key>CFBundleVersion</key><integer>77</integer>
  <key>Nested</key><dict><key>CFBundleVersion</key><string>inner</string></dict>
  <key>List</key><array><string>a</string></array>
</dict></plist>)");
    const MainBundle bundle(dir.filePath("Contents"));
    EXPECT_EQ(bundle.info().value("CFBundleShortVersionString"), "2.4.1");
    EXPECT_FALSE(bundle.info().contains("CFBundleVersion")); // not a string
    // The build falls back to "local" and, with no details at all, the version falls back to
    // "dev".
    EXPECT_EQ(LauncherBuildInfo::display(bundle.info()), "v2.4.1 \u00B7 build local");
    EXPECT_EQ(LauncherBuildInfo::display({}), "vdev \u00B7 build local");
    EXPECT_EQ(bundle.resourcesDirectory(), QString());
}

TEST(KestrelynIdentity, ProductConstantsAreConsistent)
{
    using namespace KestrelynIdentity;
    EXPECT_EQ(appName(), "Kestrelyn");
    EXPECT_TRUE(bundleIdentifier().endsWith(".kestrelyn"));
    EXPECT_EQ(loggingSubsystem(), bundleIdentifier());
    EXPECT_EQ(userDefaultsDomain(), bundleIdentifier());
    EXPECT_EQ(websiteURL().path(), "/kestrelyn");
    EXPECT_EQ(extendedDiagnosticsURL().fragment(), "extended-diagnostics");
    EXPECT_EQ(issueURL().toString(), sourceURL().toString() + "/issues/new/choose");
    EXPECT_EQ(gameUpdateURL().path(), "/kestrelyn/updates/game/manifest.json");
    EXPECT_EQ(gameUpdateURL().host(), websiteURL().host());
    const QString key = gameUpdatePublicKeyBase64();
    // 32 bytes make 44 base64 characters, padding included, so a truncated or mistyped key length
    // is noticed here.
    EXPECT_EQ(key.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
}
