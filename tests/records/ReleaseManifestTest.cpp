/*
 * Tests the release manifest from raw bytes to displayed text. Decoding errors cover malformed
 * JSON and wrong types, while validation errors cover well-formed manifests with unacceptable
 * values. Validation rows each apply one edit to the valid fixture and compare the resulting
 * message, and decoding rows work on the printed bytes instead. The loading test then runs
 * reading, decoding and validation together, and the last test checks texts derived from a decoded
 * manifest.
 */
#include "JsonReader.h"
#include "LauncherError.h"
#include "LauncherMetadata.h"
#include "ManifestFixture.h"
#include "ReleaseManifest.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
using Change = std::function<void(QJsonObject &)>;

// Applies `edit` to the element `index` of the array `key` (or of game.apks when key is "apks").
Change inArray(const QString &key, int index, std::function<void(QJsonObject &)> edit)
{
    // Captures by copy, because the returned function is stored in a table and runs after the
    // arguments of this call are gone.
    return [=](QJsonObject &manifest) {
        auto edit_array = [&](QJsonObject &holder) {
            // Qt's JSON containers hand out copies here, so an edit only takes effect once it is
            // written back at each level: element into array, array into holder.
            QJsonArray array = holder[key].toArray();
            QJsonObject element = array[index].toObject();
            edit(element);
            array[index] = element;
            holder[key] = array;
        };
        // The APK list sits one level deeper, inside "game", so that object must be taken out and
        // put back as well.
        if (key == "apks") {
            QJsonObject game = manifest["game"].toObject();
            edit_array(game);
            manifest["game"] = game;
        } else {
            edit_array(manifest);
        }
    };
}

// Same copy, edit and write-back as above, for changes to the game object itself.
Change inGame(std::function<void(QJsonObject &)> edit)
{
    return [=](QJsonObject &manifest) {
        QJsonObject game = manifest["game"].toObject();
        edit(game);
        manifest["game"] = game;
    };
}

// Turns the outcome into a text, "valid" or the error message, so that one table can hold both
// accepted and rejected manifests. Decoding runs first, so an edit must leave the types intact to
// reach validation at all.
QString validationResult(const Change &change)
{
    QJsonObject json = validManifestJson();
    change(json);
    try {
        ReleaseManifest::decode(toDocument(json)).validate();
        return "valid";
    } catch (const LauncherError &error) {
        // The message alone is not enough: an error of another kind with the same text is also
        // reported as a failure.
        EXPECT_EQ(error.kind(), LauncherError::Kind::invalidManifest);
        return error.errorDescription();
    }
}
}

TEST(ReleaseManifest, ValidationMessages)
{
    const QString upper = QString(64, QLatin1Char('A'));
    // Limits are tested at their edges: density 640 passes, 641 and 119 fail. Rows with two
    // problems fix the order of the checks. A repeated profile id also leaves "quality" missing,
    // yet the duplicate is reported, and a bad URL is reported before a zero size. Paths are
    // judged by their parts, so "a/./../b" fails for its parent step, while "..b" is an ordinary
    // name.
    struct Case {
        const char *name;
        Change change;
        const char *expected;
    } cases[] = {
        {"fixture", [](QJsonObject &) {}, "valid"},
        {"schema 2", [](QJsonObject &m) { m["schemaVersion"] = 2; }, "Unsupported release manifest schema: 2"},
        {"one byte short of 10 GiB", [](QJsonObject &m) { m["minimumFreeBytes"] = 10737418239LL; }, "Invalid minimum disk space"},
        {"largest 64-bit value", [](QJsonObject &m) { m["minimumFreeBytes"] = std::numeric_limits<qint64>::max(); }, "valid"},
        {"duplicate component", inArray("components", 1, [](QJsonObject &c) { c["id"] = "emulator"; }), "Duplicate identifiers"},
        {"ultra twice, quality missing", inArray("profiles", 1, [](QJsonObject &p) { p["id"] = "ultra"; }), "Duplicate identifiers"},
        {"http", inArray("components", 0, [](QJsonObject &c) { c["url"] = "http://dl.google.com/e.zip"; }), "Component emulator uses an unofficial URL"},
        {"other host", inArray("components", 1, [](QJsonObject &c) { c["url"] = "https://example.com/p.zip"; }), "Component platform-tools uses an unofficial URL"},
        {"no scheme", inArray("components", 0, [](QJsonObject &c) { c["url"] = "dl.google.com/e.zip"; }), "Component emulator uses an unofficial URL"},
        {"upper-case hash", inArray("components", 0, [=](QJsonObject &c) { c["sha256"] = upper; }), "Component emulator has an invalid size or hash"},
        {"short hash", inArray("components", 0, [](QJsonObject &c) { c["sha256"] = "abc"; }), "Component emulator has an invalid size or hash"},
        {"zero size", inArray("components", 2, [](QJsonObject &c) { c["size"] = 0; }), "Component system-image has an invalid size or hash"},
        {"url checked before hash", inArray("components", 0, [](QJsonObject &c) { c["size"] = 0; c["url"] = "ftp://x/y"; }), "Component emulator uses an unofficial URL"},
        {"parent path", inArray("components", 1, [](QJsonObject &c) { c["installPath"] = "../x"; }), "Component platform-tools contains an unsafe path"},
        {"absolute path", inArray("components", 1, [](QJsonObject &c) { c["installPath"] = "/opt/x"; }), "Component platform-tools contains an unsafe path"},
        {"empty path", inArray("components", 1, [](QJsonObject &c) { c["archiveRoot"] = ""; }), "Component platform-tools contains an unsafe path"},
        {"hidden parent", inArray("components", 1, [](QJsonObject &c) { c["installPath"] = "a/./../b"; }), "Component platform-tools contains an unsafe path"},
        {"doubled slash", inArray("components", 1, [](QJsonObject &c) { c["installPath"] = "a//b"; }), "valid"},
        {"dots in names", inArray("components", 1, [](QJsonObject &c) { c["installPath"] = "./a/..b"; }), "valid"},
        {"other edition's package", inGame([](QJsonObject &g) { g["packageName"] = "com.riotgames.league.teamfighttacticsvn"; }), "Invalid TFT release"},
        {"empty version", inGame([](QJsonObject &g) { g["version"] = ""; }), "Invalid TFT release"},
        {"split first", inGame([](QJsonObject &g) {
             // Swaps the two APKs without changing either, which shows that base.apk has to come
             // first and not merely be present.
             QJsonArray apks = g["apks"].toArray();
             g["apks"] = QJsonArray{apks[1], apks[0]};
         }), "Invalid TFT release"},
        {"base digest differs", inGame([](QJsonObject &g) { g["baseSHA256"] = QString(64, 'c'); }), "Invalid TFT release"},
        {"no APKs", inGame([](QJsonObject &g) { g["apks"] = QJsonArray{}; }), "Invalid TFT release"},
        {"same APK twice", inArray("apks", 1, [](QJsonObject &a) { a["name"] = "base.apk"; }), "Invalid TFT release"},
        {"APK name with space", inArray("apks", 1, [](QJsonObject &a) { a["name"] = "split config.apk"; }), "Invalid APK description for split config.apk"},
        {"APK not .apk", inArray("apks", 1, [](QJsonObject &a) { a["name"] = "split.zip"; }), "Invalid APK description for split.zip"},
        {"APK zero size", inArray("apks", 1, [](QJsonObject &a) { a["size"] = 0; }), "Invalid APK description for split_config.arm64_v8a.apk"},
        {"APK name ending in a line feed", inArray("apks", 1, [](QJsonObject &a) { a["name"] = "split.apk\n"; }), "Invalid APK description for split.apk\n"},
        {"APK sizes overflowing", inArray("apks", 1, [](QJsonObject &a) { a["size"] = std::numeric_limits<qint64>::max(); }), "Invalid TFT release"},
        {"component sizes overflowing", [](QJsonObject &m) {
             // Each size is a positive 64-bit number on its own, so only the sum can fail. Half
             // the maximum is 2^62 - 1; two of them give 2^63 - 2, which still fits, and the third
             // component pushes the total over the limit.
             QJsonArray components = m["components"].toArray();
             for (int i = 0; i < components.size(); ++i) {
                 QJsonObject c = components[i].toObject();
                 c["size"] = std::numeric_limits<qint64>::max() / 2;
                 components[i] = c;
             }
             m["components"] = components;
         }, "Invalid release sizes"},
        {"no versionCode", inGame([](QJsonObject &g) { g.remove("versionCode"); }), "valid"},
        {"profiles missing 4k", [](QJsonObject &m) {
             // The fixture lists "4k" last, so this removes exactly that profile. The other three
             // stay unique and valid, leaving the missing one as the only problem.
             QJsonArray profiles = m["profiles"].toArray();
             profiles.removeLast();
             m["profiles"] = profiles;
         }, "Required profiles are missing"},
        {"density 640", inArray("profiles", 0, [](QJsonObject &p) { p["density"] = 640; }), "valid"},
        {"density 641", inArray("profiles", 0, [](QJsonObject &p) { p["density"] = 641; }), "Invalid profile balanced"},
        {"density 119", inArray("profiles", 3, [](QJsonObject &p) { p["density"] = 119; }), "Invalid profile 4k"},
        {"8 GiB guest", inArray("profiles", 2, [](QJsonObject &p) { p["memoryMB"] = 8192; }), "Invalid profile ultra"},
        {"narrow", inArray("profiles", 1, [](QJsonObject &p) { p["width"] = 1279; }), "Invalid profile quality"},
        {"short", inArray("profiles", 1, [](QJsonObject &p) { p["height"] = 719; }), "Invalid profile quality"},
    };
    // The row's name is printed with a failure, since several rows expect the same message.
    for (const auto &c : cases)
        EXPECT_EQ(validationResult(c.change), c.expected) << c.name;
}

TEST(ReleaseManifest, DecodingErrorsNameTheProblem)
{
    // Replacing text changes every match, so the "size": 1000 rows spoil all three components and
    // the error must name the first one, components[0]. The value beyond 64 bits is 2^64. Only the
    // split APK has a digest of b's, which is why that row points to apks[1].
    struct Case {
        const char *name;
        QByteArray document;
        // Only the beginning of the message is compared, so a decoder may add detail after it.
        const char *expected;
    } cases[] = {
        {"not JSON", "release manifest", "The data is not valid JSON"},
        {"truncated", toDocument(validManifestJson()).left(200), "The data is not valid JSON"},
        {"array", "[]", "Expected a JSON object at the top level"},
        {"missing key", [] { auto m = validManifestJson(); m.remove("profiles"); return toDocument(m); }(), "Missing value for key profiles"},
        {"string size", toDocument(validManifestJson()).replace("\"size\": 1000", "\"size\": \"1000\""), "Expected an integer at components[0].size"},
        {"fractional size", toDocument(validManifestJson()).replace("\"size\": 1000", "\"size\": 1000.5"), "Expected an integer at components[0].size"},
        {"beyond 64 bits", toDocument(validManifestJson()).replace("\"size\": 1000", "\"size\": 18446744073709551616"), "Expected an integer at components[0].size"},
        {"APK without sha", toDocument(validManifestJson()).replace("\"sha256\": \"bbbb", "\"sha\": \"bbbb"), "Missing value for key game.apks[1].sha256"},
    };
    for (const auto &c : cases) {
        try {
            ReleaseManifest::decode(c.document);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const DecodingError &error) {
            EXPECT_TRUE(error.message().startsWith(c.expected)) << c.name << ": " << error.what();
        }
    }
}

TEST(ReleaseManifest, LoadManifestPassesEveryFailureThrough)
{
    QTemporaryDir dir;
    // Unlike the installation state, a manifest that cannot be read has no default to fall back
    // on, so the error reaches the caller.
    EXPECT_THROW(SystemServices::loadManifest(dir.filePath("missing.json")), SystemError);
    writeFile(dir.filePath("bad.json"), "{");
    EXPECT_THROW(SystemServices::loadManifest(dir.filePath("bad.json")), DecodingError);
    QJsonObject invalid = validManifestJson();
    // Five is a proper integer and decodes without trouble. The LauncherError expected below
    // therefore shows that loading also validates.
    invalid["minimumFreeBytes"] = 5;
    writeFile(dir.filePath("invalid.json"), toDocument(invalid));
    EXPECT_THROW(SystemServices::loadManifest(dir.filePath("invalid.json")), LauncherError);
    writeFile(dir.filePath("good.json"), toDocument(validManifestJson()));
    const ReleaseManifest manifest = SystemServices::loadManifest(dir.filePath("good.json"));
    EXPECT_EQ(manifest.components.size(), 3);
    EXPECT_EQ(manifest.game.versionCode, 1604020);
    // Profiles keep the order of the document, so index 3 is "4k" and index 0 is "balanced".
    EXPECT_EQ(manifest.profiles[3].displaySize(), "3840x2160");
    EXPECT_EQ(manifest.profiles[0].displayResolution(), "1920 \u00D7 1080");
}

TEST(LauncherMetadata, TextsDrawnFromTheManifest)
{
    ReleaseManifest manifest = ReleaseManifest::decode(toDocument(validManifestJson()));
    // Three components of 1000 bytes each; the 5300 bytes of the two APKs are not part of the
    // total.
    EXPECT_EQ(LauncherMetadata::totalDownloadBytes(manifest), 3000);
    EXPECT_EQ(LauncherMetadata::androidAPILevel(manifest), "36");
    EXPECT_EQ(LauncherMetadata::componentVersion("platform-tools", manifest), "1");
    // An unknown component id gives no value instead of an empty text.
    EXPECT_FALSE(LauncherMetadata::componentVersion("ndk", manifest).has_value());
    // Removes the system image, whose install path is the only place in the fixture that mentions
    // android-36. Without it there is no API level to report.
    manifest.components.removeLast();
    EXPECT_FALSE(LauncherMetadata::androidAPILevel(manifest).has_value());

    // The shown version is the first non-empty piece between hyphens: "--x-y" splits into two
    // empty pieces, "x" and "y", and gives "x". When there is no such piece, as in "---", the text
    // comes back unchanged.
    struct Case {
        const char *version;
        const char *shown;
    } versions[] = {{"16.4.2-7890123", "16.4.2"}, {"16.4.2", "16.4.2"}, {"", ""}, {"-beta", "beta"},
                    {"--x-y", "x"},               {"---", "---"},     {"a-b-c", "a"}};
    for (const auto &v : versions)
        EXPECT_EQ(LauncherMetadata::gameDisplayVersion(v.version), v.shown) << v.version;
    // Sizes use decimal units: 3200000000 divided by 10^9 is 3.2, whereas units of 2^30 would give
    // about 2.98.
    EXPECT_EQ(LauncherMetadata::byteCount(3200000000LL), "3.2 GB");
}
