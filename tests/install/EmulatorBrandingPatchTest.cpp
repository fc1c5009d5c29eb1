/*
 * Tests the step that changes two places in the emulator executable, an instruction for the icon
 * and a 20-byte title format, and then signs the file again. A generated executable with the
 * supported digest takes the role of the real one, and a test codesign keeps its signatures and
 * writes each call to a journal. Each test brings the executable into some state, calls the patch
 * or a check, and then compares digests, the journal and the folder's content. Refused files must
 * keep their bytes, and no working copy may remain.
 */
#include "EmulatorBrandingPatch.h"
#include "LauncherError.h"
#include "SystemServices.h"
#include "TestSupport.h"
#include "ToolPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace testsupport;
namespace Patch = EmulatorBrandingPatch;

namespace {
// The build defines these paths, so the tests run the test codesign and use the entitlements file
// without searching for them.
const QString codesignStandIn = QStringLiteral(KESTRELYN_TEST_CODESIGN);
const QString entitlementsResource = QStringLiteral(KESTRELYN_TEST_ENTITLEMENTS);
const QString failedVerification = QStringLiteral("The Android Emulator binary failed verification. Use Repair Installation.");
const QString truncated = QStringLiteral("The Android Emulator executable is truncated");

// An empty kind has two meanings: nothing failed, or the error was of another type. The failed
// flag tells them apart.
struct Failure {
    bool failed = false;
    std::optional<LauncherError::Kind> kind; // set for LauncherError
    QString message;
};

Failure patchFailureOf(const std::function<void()> &action)
{
    try {
        // LauncherError has its own handler ahead of the general one, because only there can the
        // kind be read. An action that throws nothing returns the default value, with failed left
        // false.
        action();
    } catch (const LauncherError &error) {
        return {true, error.kind(), error.errorDescription()};
    } catch (const std::exception &error) {
        return {true, std::nullopt, errorDescription(error)};
    }
    return {};
}

void overwrite(const QString &file, qint64 offset, const QByteArray &bytes)
{
    QFile handle(file);
    // ReadWrite keeps the existing content. Opening with WriteOnly alone would cut the file to
    // nothing before the few bytes are written. An assertion here ends only this helper, not the
    // calling test.
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    ASSERT_TRUE(handle.seek(offset));
    ASSERT_EQ(handle.write(bytes), bytes.size());
}

// Files are compared by digest: reading 27 MB into memory each time is what would make these tests slow.
QString digestOf(const QString &file) { return SystemServices::sha256(file); }

// The generated stand-in executable, shared by the tests of one process.
class EmulatorBrandingPatchTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Generating the executable is done once for the whole suite. Tests copy it and never edit
        // it in place, since a changed source would affect every later test.
        s_sourceDir = new QTemporaryDir;
        s_source = s_sourceDir->filePath(QStringLiteral("qemu-system-aarch64.source"));
        SystemServices::run(QStringLiteral(KESTRELYN_TEST_MAKE_QEMU_SYSTEM), {s_source});
    }
    static void TearDownTestSuite() { delete s_sourceDir; }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tools.codesign = codesignStandIn;
        // The journal lies outside the emulator folder, so it does not show up when that folder is
        // checked for leftovers. The environment variable tells the test codesign where to write
        // it.
        journal = dir.filePath(QStringLiteral("codesign.journal"));
        qputenv("KESTRELYN_CODESIGN_JOURNAL", journal.toUtf8());
        emulatorDir = dir.filePath(QStringLiteral("sdk/emulator/qemu/darwin-aarch64"));
        ASSERT_TRUE(QDir().mkpath(emulatorDir));
        executable = emulatorDir + QStringLiteral("/qemu-system-aarch64");
    }
    void TearDown() override { qunsetenv("KESTRELYN_CODESIGN_JOURNAL"); }

    void installSource(const QString &target) const
    {
        // QFile::copy() does not overwrite, so an existing file has to go first. This also lets a
        // test install the source repeatedly, each time discarding the earlier state.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(s_source, target));
    }
    void installSource() const { installSource(executable); }
    void installTruncatedSource(qint64 size) const
    {
        installSource();
        ASSERT_TRUE(QFile::resize(executable, size));
    }
    // Digest of the source with `edits` (offset, bytes) applied.
    QString sourceDigestWith(const std::vector<std::pair<qint64, QByteArray>> &edits) const
    {
        // The edits are made on a separate file, so the expected digest can be computed without
        // touching the executable under test.
        const QString edited = dir.filePath(QStringLiteral("edited-source"));
        installSource(edited);
        for (const auto &[offset, bytes] : edits)
            overwrite(edited, offset, bytes);
        return digestOf(edited);
    }

    // A fully patched, signed executable; patched once per process, then copied.
    void installPatched() const
    {
        const QString cached = s_sourceDir->filePath(QStringLiteral("qemu-system-aarch64.patched"));
        // The first caller does the real patching, so its journal also holds that run's calls.
        // Later callers only copy the stored result, and a test that counts signings therefore has
        // to clear the journal or avoid this helper.
        if (!QFileInfo::exists(cached)) {
            installSource();
            Patch::apply(executable, entitlementsResource, tools);
            ASSERT_TRUE(QFile::copy(executable, cached));
        }
        QFile::remove(executable);
        ASSERT_TRUE(QFile::copy(cached, executable));
    }

    void codesign(const QStringList &arguments) const { SystemServices::run(tools.codesign, arguments); }

    void sign(const QString &file, const QString &entitlements) const
    {
        // The identifier is given explicitly because codesign would otherwise derive one from the
        // file name. An existing signature is replaced thanks to --force.
        codesign({"--force", "--sign", "-", "--identifier", "qemu-system-aarch64", "--entitlements", entitlements, file});
    }

    QStringList journalLines() const
    {
        return QString::fromUtf8(readFile(journal)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Each journal line is one call with its arguments separated by tabs. The pattern wants --sign
    // as a whole argument, so calls that verify or remove a signature are not counted.
    QStringList signingCalls() const { return journalLines().filter(QRegularExpression(QStringLiteral("(^|\\t)--sign\\t"))); }

    // The executable without the signature the stand-in appends.
    QString unsignedDigest() const
    {
        // The signature is removed from a copy, which leaves the executable signed for the checks
        // that follow. The digest can then be compared with the source plus its edits.
        const QString copy = dir.filePath(QStringLiteral("unsigned-copy"));
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(executable, copy));
        codesign({"--remove-signature", copy});
        return digestOf(copy);
    }

    // Hidden entries matter here because working copies and backups have names that begin with a
    // dot.
    QStringList folderEntries() const { return QDir(emulatorDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QString otherEntitlements() const
    {
        // A well-formed list that grants something else. Signing with it gives a valid signature
        // which lacks the hypervisor entitlement.
        const QString plist = dir.filePath(QStringLiteral("other.entitlements"));
        writeFile(plist, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                         "\t<key>com.apple.security.cs.allow-jit</key>\n\t<true/>\n</dict>\n</plist>\n");
        return plist;
    }

    QTemporaryDir dir;
    ToolPaths tools;
    QString journal;
    QString emulatorDir;
    QString executable;

    static inline QTemporaryDir *s_sourceDir = nullptr;
    static inline QString s_source;
};
}

TEST(EmulatorBrandingPatchData, FixedWidthDataPadsWithZeroBytes)
{
    // The result is 20 bytes long for each text. "Kestrelyn: TFT" has 14 bytes and gets 6 zeros.
    // The title format has 19, and the explicit length of 20 takes in the literal's own closing
    // zero. The accented letter counts as two bytes, so 18 zeros follow.
    const std::pair<QString, QByteArray> cases[] = {
        {QString(), QByteArray(20, '\0')},
        {QStringLiteral("Kestrelyn: TFT"), QByteArray("Kestrelyn: TFT") + QByteArray(6, '\0')},
        {QStringLiteral("%s Emulator - %s:%d"), QByteArray("%s Emulator - %s:%d", 20)},
        {QStringLiteral("é"), QByteArray("\xc3\xa9") + QByteArray(18, '\0')},
    };
    for (const auto &[text, bytes] : cases)
        EXPECT_EQ(Patch::fixedWidthData(text), bytes) << text.toStdString();
}

TEST(EmulatorBrandingPatchDeathTest, FixedWidthDataRejectsTwentyBytes)
{
    // The threadsafe style starts the test program anew for the child process instead of
    // continuing in a forked copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Twenty bytes would fill the field and leave no room for the closing zero, so 19 is the
    // limit. Exceeding it ends the program instead of throwing.
    EXPECT_DEATH(Patch::fixedWidthData(QStringLiteral("12345678901234567890")), "does not fit");
    EXPECT_DEATH(Patch::fixedWidthData(QStringLiteral("123456789012345678é")), "does not fit"); // 19 characters, 20 bytes
}

TEST(EmulatorBrandingPatchData, ReadsExactlyOrReportsTruncation)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("bytes");
    writeFile(file, "abcdef");
    EXPECT_EQ(Patch::data(2, 3, file), "cde");
    // Reading nothing at the very end is allowed, since no byte is missing.
    EXPECT_EQ(Patch::data(6, 0, file), QByteArray());
    // The file has 6 bytes. Reading 3 from offset 4 would need 7, so a partly available range is
    // refused just like one that starts at or beyond the end.
    for (const auto &[offset, count] : {std::pair<qint64, qint64>{4, 3}, {6, 1}, {100, 4}}) {
        const Failure failure = patchFailureOf([&] { Patch::data(offset, count, file); });
        EXPECT_EQ(failure.kind, LauncherError::Kind::integrity);
        EXPECT_EQ(failure.message, truncated) << offset << "+" << count;
    }
    // Open errors are the platform's, passed on.
    const Failure missing = patchFailureOf([&] { Patch::data(0, 1, dir.filePath("missing")); });
    EXPECT_TRUE(missing.failed);
    EXPECT_FALSE(missing.kind.has_value());
    EXPECT_TRUE(missing.message.contains("No such file or directory")) << missing.message.toStdString();
}

TEST_F(EmulatorBrandingPatchTest, GeneratedExecutableIsTheSupportedSource)
{
    // The pinned digest and the simulator's generator must never drift apart.
    EXPECT_EQ(digestOf(s_source), QString::fromLatin1(Patch::sourceSHA256));
    // The title is the last of the two places, so a file that holds its 20 bytes is long enough
    // for both.
    EXPECT_GE(QFileInfo(s_source).size(), Patch::titleFormatOffset + 20);
    EXPECT_EQ(Patch::data(Patch::iconInstructionOffset, 4, s_source), QByteArray::fromHex("f4bf4d94"));
    EXPECT_EQ(Patch::data(Patch::titleFormatOffset, 20, s_source), QByteArray("%s Emulator - %s:%d", 20));
}

TEST_F(EmulatorBrandingPatchTest, PatchesAndSignsAnUnpatchedExecutableThenOnlyVerifiesIt)
{
    installSource();
    // Permissions are noted before patching because the executable is replaced by another file,
    // which has to take them over.
    const auto permissions = QFileInfo(executable).permissions();
    Patch::apply(executable, entitlementsResource, tools);

    // Both places written and nothing else: the size of the code is unchanged.
    EXPECT_EQ(unsignedDigest(), sourceDigestWith({{Patch::iconInstructionOffset, QByteArray::fromHex("1f2003d5")},
                                                  {Patch::titleFormatOffset, QByteArray("Kestrelyn: TFT\0\0\0\0\0\0", 20)}}));
    EXPECT_EQ(QFileInfo(executable).permissions(), permissions);
    EXPECT_EQ(folderEntries(), QStringList{"qemu-system-aarch64"}); // working copy and backup are gone

    // Signed once, ad hoc, on the working copy, which then became the executable.
    const QStringList signing = signingCalls();
    ASSERT_EQ(signing.size(), 1);
    const QStringList arguments = signing.first().split(QLatin1Char('\t'));
    // The eighth argument is the file to be signed. Its name contains a new UUID on each run, so
    // it is matched by pattern while the other seven are compared exactly.
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments.mid(0, 7), (QStringList{"--force", "--sign", "-", "--timestamp=none", "--preserve-metadata=identifier",
                                                "--entitlements", entitlementsResource}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/\\.qemu-system-aarch64\\.[0-9A-F-]{36}\\.next$")
                                       .arg(QRegularExpression::escape(emulatorDir)))
                    .match(arguments[7])
                    .hasMatch())
        << arguments[7].toStdString();
    EXPECT_NO_THROW(codesign({"--verify", "--strict", executable}));
    EXPECT_TRUE(SystemServices::run(tools.codesign, {"-d", "--entitlements", "-", executable}).contains("com.apple.security.hypervisor"));
    EXPECT_TRUE(Patch::isSupportedOrPatched(executable, tools));

    // A second run finds it fully patched and only verifies it.
    const QString patched = digestOf(executable);
    // Clearing the journal means that the calls found below belong to the second run only.
    QFile::remove(journal);
    Patch::apply(executable, entitlementsResource, tools);
    EXPECT_TRUE(signingCalls().isEmpty()) << journalLines().join("\n").toStdString();
    EXPECT_FALSE(journalLines().filter("--verify").isEmpty());
    // The equal digest shows that the second run did not write the file, not even with a fresh
    // signature.
    EXPECT_EQ(digestOf(executable), patched);
}

TEST_F(EmulatorBrandingPatchTest, CompletesTheTitleOfAnIconOnlyPatch)
{
    installSource();
    // Builds the state in which only the icon was changed. It must be signed, because a patched
    // icon without a valid signature is refused. The journal is cleared afterwards, so this
    // signing is not counted.
    overwrite(executable, Patch::iconInstructionOffset, Patch::patchedIconInstruction);
    sign(executable, entitlementsResource);
    QFile::remove(journal);

    Patch::apply(executable, entitlementsResource, tools);
    // The icon already has its final bytes, so only the title changes, and the result equals that
    // of a full patch.
    EXPECT_EQ(unsignedDigest(), sourceDigestWith({{Patch::iconInstructionOffset, Patch::patchedIconInstruction},
                                                  {Patch::titleFormatOffset, Patch::patchedTitleFormat}}));
    EXPECT_EQ(signingCalls().size(), 1);
    // The signing identifier survives the re-signing of a working copy with another name.
    EXPECT_TRUE(SystemServices::run(tools.codesign, {"-dv", executable}).contains("Identifier=qemu-system-aarch64\n"));
    EXPECT_NO_THROW(Patch::verifyPatchedExecutable(executable, tools));
}

TEST_F(EmulatorBrandingPatchTest, RefusesWhatItCannotTrustAndLeavesTheFileUntouched)
{
    const QByteArray nop = QByteArray::fromHex("1f2003d5");
    const QString notSigned = QStringLiteral("%1: code object is not signed at all");
    struct Case {
        const char *name;
        std::function<void()> prepare;
        LauncherError::Kind kind;
        QString message; // %1 is the executable's path
        QString entitlements;
    };
    // This file is deliberately never created, while the other one exists but cannot be parsed.
    // The first is noticed by the launcher, the second only by codesign, hence the different kinds
    // of error below.
    const QString missingEntitlements = dir.filePath("missing.entitlements");
    const QString brokenEntitlements = dir.filePath("broken.entitlements");
    writeFile(brokenEntitlements, "not a property list");
    // Each prepare step starts from a fresh source or patched copy, so the cases do not depend on
    // each other. The sizes probe the limits: cutting the file at the title offset plus 19 leaves
    // it one byte short of the 20-byte title.
    const Case cases[] = {
        {"source bytes, other digest", [&] { installSource(); overwrite(executable, 4096, "x"); },
         LauncherError::Kind::integrity, failedVerification, entitlementsResource},
        {"source icon, patched title", [&] { installSource(); overwrite(executable, Patch::titleFormatOffset, Patch::patchedTitleFormat); },
         LauncherError::Kind::integrity, failedVerification, entitlementsResource},
        {"shorter than the title", [&] { installTruncatedSource(Patch::titleFormatOffset + 19); },
         LauncherError::Kind::integrity, truncated, entitlementsResource},
        {"shorter than the icon", [&] { installTruncatedSource(1000); },
         LauncherError::Kind::integrity, truncated, entitlementsResource},
        {"unknown icon instruction", [&] { installSource(); overwrite(executable, Patch::iconInstructionOffset, QByteArray(4, '\0')); },
         LauncherError::Kind::integrity,
         "The Android Emulator binary is not the supported 37.1.11 build. Use Repair Installation.", entitlementsResource},
        {"patched icon, unknown title", [&] {
             installSource();
             overwrite(executable, Patch::iconInstructionOffset, nop);
             overwrite(executable, Patch::titleFormatOffset, Patch::fixedWidthData("Other Emulator"));
             // A valid signature rules out the signature as the cause, so the unknown title has to
             // be what is refused.
             sign(executable, entitlementsResource);
         },
         LauncherError::Kind::integrity, "The Android Emulator branding patch is invalid. Use Repair Installation.", entitlementsResource},
        {"icon only, unsigned", [&] { installSource(); overwrite(executable, Patch::iconInstructionOffset, nop); },
         LauncherError::Kind::process, notSigned, entitlementsResource},
        {"fully patched, signature stripped", [&] {
             installPatched();
             codesign({"--remove-signature", executable});
         },
         LauncherError::Kind::process, notSigned, entitlementsResource},
        {"fully patched, modified after signing", [&] {
             installPatched();
             // The change is made after signing and outside the signature step, so both patched
             // places still look right and only codesign can notice it.
             overwrite(executable, 4096, "x");
         },
         LauncherError::Kind::process, "%1: invalid signature (code or signature have been modified)", entitlementsResource},
        {"fully patched, signed without the hypervisor", [&] {
             installPatched();
             // Signing again keeps the signature valid, so only the check for the entitlement can
             // fail.
             sign(executable, otherEntitlements());
         },
         LauncherError::Kind::integrity, "The patched emulator lost its Hypervisor entitlement", entitlementsResource},
        {"entitlements resource missing", [&] { installSource(); },
         LauncherError::Kind::integrity, "The launcher hypervisor entitlement resource is missing", missingEntitlements},
        {"signing fails", [&] { installSource(); },
         LauncherError::Kind::process, "Failed to parse entitlements: AMFIUnserializeXML: syntax error near line 1", brokenEntitlements},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The digest is taken after the preparation, because the prepared file is what must stay
        // unchanged, signature included.
        const QString before = digestOf(executable);
        const Failure failure = patchFailureOf([&] { Patch::apply(executable, c.entitlements, tools); });
        EXPECT_TRUE(failure.failed);
        EXPECT_EQ(failure.kind, c.kind);
        // The path is inserted only where the message has a placeholder, since QString::arg()
        // prints a warning without one.
        EXPECT_EQ(failure.message, c.message.contains("%1") ? c.message.arg(executable) : c.message);
        EXPECT_EQ(digestOf(executable), before);
        // A refusal can come before or after the working copy is made. In both cases nothing but
        // the executable may be left.
        EXPECT_EQ(folderEntries(), QStringList{"qemu-system-aarch64"});
    }
}

TEST_F(EmulatorBrandingPatchTest, VerifyPatchedExecutableWantsBothPlacesPatched)
{
    installSource();
    // The signature is valid and has the entitlement, so the two checks part ways here: the one
    // for the signature passes, the one for the patch does not.
    sign(executable, entitlementsResource);
    EXPECT_EQ(patchFailureOf([&] { Patch::verifyPatchedExecutable(executable, tools); }).message,
              "The Android Emulator branding patch is missing");
    EXPECT_NO_THROW(Patch::verifySignedExecutable(executable, tools));
}

TEST_F(EmulatorBrandingPatchTest, SupportedOrPatchedOverEveryState)
{
    const QByteArray nop = QByteArray::fromHex("1f2003d5");
    // An icon-only patch is accepted when signed, because the patch step can complete it. The
    // unpatched file needs no signature, since its digest already identifies it.
    const std::pair<const char *, std::function<void()>> accepted[] = {
        {"unpatched with the supported digest", [&] { installSource(); }},
        {"fully patched and signed", [&] { installPatched(); }},
        {"icon only, signed", [&] {
             installSource();
             overwrite(executable, Patch::iconInstructionOffset, nop);
             sign(executable, entitlementsResource);
         }},
    };
    // The check has to answer false for each of these and must not throw, even when the file is
    // too short to read or does not exist.
    const std::pair<const char *, std::function<void()>> rejected[] = {
        {"unpatched with another digest", [&] { installSource(); overwrite(executable, 4096, "x"); }},
        {"icon only, unsigned", [&] { installSource(); overwrite(executable, Patch::iconInstructionOffset, nop); }},
        {"fully patched, signature stripped", [&] {
             installPatched();
             codesign({"--remove-signature", executable});
         }},
        {"fully patched without the hypervisor", [&] {
             installPatched();
             sign(executable, otherEntitlements());
         }},
        {"patched icon, unknown title", [&] {
             installSource();
             overwrite(executable, Patch::iconInstructionOffset, nop);
             overwrite(executable, Patch::titleFormatOffset, QByteArray(20, 'x'));
             sign(executable, entitlementsResource);
         }},
        {"source icon, patched title", [&] { installSource(); overwrite(executable, Patch::titleFormatOffset, Patch::patchedTitleFormat); }},
        {"unknown icon", [&] { installSource(); overwrite(executable, Patch::iconInstructionOffset, "\x01\x02\x03\x04"); }},
        {"truncated", [&] { installTruncatedSource(Patch::titleFormatOffset + 10); }},
        {"missing", [&] { QFile::remove(executable); }},
    };
    for (const auto &[name, prepare] : accepted) {
        prepare();
        EXPECT_TRUE(Patch::isSupportedOrPatched(executable, tools)) << name;
    }
    for (const auto &[name, prepare] : rejected) {
        prepare();
        // The name of the state is printed on failure, as the line number is the same for all of
        // them.
        EXPECT_FALSE(Patch::isSupportedOrPatched(executable, tools)) << name;
    }
}

TEST_F(EmulatorBrandingPatchTest, ToolFolderFromTheEnvironmentProvidesCodesign)
{
    installPatched();
    // No tool paths are passed in the next call, so codesign has to be found through this folder.
    qputenv("KESTRELYN_TOOL_DIR", QFileInfo(codesignStandIn).absolutePath().toUtf8());
    EXPECT_TRUE(Patch::isSupportedOrPatched(executable));
    ToolPaths missing;
    // The variable is still set here, yet the path given explicitly is the one used. A codesign
    // that cannot be started makes the answer false.
    missing.codesign = dir.filePath("no-such-codesign");
    EXPECT_FALSE(Patch::isSupportedOrPatched(executable, missing));
    // TearDown() clears only the journal variable, so this one must be removed here. The checks
    // above are expectations and not assertions, which means this line is reached even when they
    // fail.
    qunsetenv("KESTRELYN_TOOL_DIR");
}

TEST_F(EmulatorBrandingPatchTest, WorksInStagingWithOneRenameAndSweepsEarlierLeftovers)
{
    installSource();
    // What an interrupted run of the two-rename swap could leave beside the executable.
    const QString leftover = emulatorDir + QStringLiteral("/.qemu-system-aarch64.0F0F0F0F-0000-0000-0000-000000000000.next");
    const QString backup = emulatorDir + QStringLiteral("/.qemu-system-aarch64.0F0F0F0F-0000-0000-0000-000000000000.previous");
    // Both leftovers are full copies of the executable, so only their names mark them as remains
    // to be removed.
    ASSERT_TRUE(QFile::copy(s_source, leftover));
    ASSERT_TRUE(QFile::copy(s_source, backup));
    const QString staging = dir.filePath(QStringLiteral("staging"));
    // The staging folder is in the same temporary folder as the executable, so a finished copy can
    // be moved into place by a rename.
    ASSERT_TRUE(QDir().mkpath(staging));

    Patch::apply(executable, entitlementsResource, tools, staging);
    // The run must remove the old leftovers as well as its own files, although their names carry a
    // UUID it did not create.
    EXPECT_EQ(folderEntries(), QStringList{"qemu-system-aarch64"});
    EXPECT_TRUE(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    const QStringList signing = signingCalls();
    ASSERT_EQ(signing.size(), 1);
    EXPECT_TRUE(signing.first().endsWith(QStringLiteral(".next")) && signing.first().contains(staging))
        << signing.first().toStdString(); // signed in staging, then renamed over the executable
    EXPECT_NO_THROW(Patch::verifyPatchedExecutable(executable, tools));
}
