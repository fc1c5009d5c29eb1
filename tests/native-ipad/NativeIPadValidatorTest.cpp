/*
 * Runs the validator on real bundles made on disk and checks either the descriptor it returns or
 * the exact refusal. Most situations are rows of one table: a row may change the bundle's recipe,
 * may alter the finished folder, and says what should come out. Separate tests cover what the
 * table cannot express, such as the launcher's own bundle, another host architecture or an error
 * text that comes from lipo. The remaining tests take the descriptor through JSON and back, and
 * check how paths in the home folder are shortened for display.
 */
#include "IPadBundleFixture.h"
#include "LauncherError.h"
#include "NativeIPadDiagnostics.h"
#include "NativeIPadLocations.h"
#include "NativeIPadRuntimeValidator.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ipadfixture::Bundle;

// Gives each caller its own validator that uses the fixture's tools and knows of no launcher
// bundle. The hooks are plain members, so a test can replace one on its copy without affecting
// other tests.
NativeIPadRuntimeValidator simulatorValidator()
{
    NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
    validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
    return validator;
}

QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }

// One row of the table. The steps run in a fixed order: adjust changes the recipe, the bundle is
// made and, unless told otherwise, signed, then choose works on the finished files. A change that
// must be covered by the signature belongs in adjust; damage done after signing belongs in choose.
// Both adjust and check may be empty, but choose is called for each row and must be set.
struct Case {
    const char *name;
    std::function<void(Bundle &)> adjust;
    // What then happens to the folder holding the bundle, and which path the user chose.
    std::function<QString(const QString &folder, const QString &bundle)> choose;
    QString expectedFailure; // empty: validation passes
    // Runs only when validation passed; a row with a failure text never reaches it.
    std::function<void(const NativeIPadAppDescriptor &)> check;
};

// For rows that leave the finished bundle alone and select it directly.
QString chooseBundle(const QString &, const QString &bundle) { return bundle; }

// Built on the first call and kept for the rest of the run, so callers can hold references to its
// rows.
const std::vector<Case> &cases()
{
    // UIDeviceFamily is strict when present: a list {2} passes and {1} lacks the iPad, but the
    // string "2" is refused, and so is {2, "1"}, although it contains 2, because one entry is not
    // a number. A missing CFBundlePackageType is accepted, while "FMWK" is not. Identifiers have
    // to be strings with something other than white space in them.
    static const std::vector<Case> table = {
        {"valid app bundle", {}, chooseBundle, {}, [](const NativeIPadAppDescriptor &d) {
             EXPECT_EQ(d.bundleIdentifier, "com.example.ipadgame");
             EXPECT_EQ(d.displayName, "Example Game");
             EXPECT_EQ(d.shortVersion, QString("14.1"));
             EXPECT_EQ(d.buildVersion, QString("14.1.5"));
             EXPECT_EQ(d.executableName, "Game");
             // The universal row further down expects arm64 before x86_64, the reverse of what the
             // architecture reader returns for such a binary, so the order here is the validator's
             // own.
             EXPECT_EQ(d.architectures, QStringList{"arm64"});
             EXPECT_EQ(d.signatureKind, NativeIPadSignatureKind::adHoc);
         }},
        {"upper-case APP extension", [](Bundle &b) { b.name = "Game.APP"; }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_TRUE(d.canonicalURL.toLocalFile().endsWith("/Game.APP")); }},
        {"binary Info.plist", [](Bundle &b) { b.binaryPlist = true; }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_EQ(d.bundleIdentifier, "com.example.ipadgame"); }},
        {"flat bundle", [](Bundle &b) { b.flat = true; }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_EQ(d.executableName, "Game"); }},
        {"not an app extension", {}, [](const QString &folder, const QString &bundle) {
             // Only the folder's name changes; the contents are still those of a valid app, so the
             // extension alone causes the refusal.
             QFile::rename(bundle, folder + "/Game.bundle");
             return folder + "/Game.bundle";
         }, "Choose a macOS application bundle with the .app extension", {}},
        {"symbolic link to a folder without .app", {}, [](const QString &folder, const QString &bundle) {
             // The chosen name ends in .app but its target does not. The extension therefore has
             // to be checked again after links are resolved, and that second check has its own
             // message.
             QFile::rename(bundle, folder + "/Plain");
             QFile::link(folder + "/Plain", folder + "/Link.app");
             return folder + "/Link.app";
         }, "The selected path does not resolve to an .app bundle", {}},
        {"symbolic link to an app resolves to it", {}, [](const QString &folder, const QString &bundle) {
             // The descriptor must hold the target, not the link, so the expected URL ends in
             // Game.app and not in Shortcut.app.
             QFile::link(bundle, folder + "/Shortcut.app");
             return folder + "/Shortcut.app";
         }, {}, [](const NativeIPadAppDescriptor &d) { EXPECT_TRUE(d.canonicalURL.toLocalFile().endsWith("/Game.app")); }},
        {"bundle removed", {}, [](const QString &, const QString &bundle) {
             // The path still ends in .app, so it passes the extension check and fails because
             // nothing is there.
             QDir(bundle).removeRecursively();
             return bundle;
         }, "The selected application no longer exists", {}},
        {"no Info.plist", {}, [](const QString &, const QString &bundle) {
             QFile::remove(bundle + "/Contents/Info.plist");
             return bundle;
         }, "The selected application has no readable Info.plist", {}},
        {"Info.plist that is an array", {}, [](const QString &, const QString &bundle) {
             // Still a well-formed property list, but its root is an array, so no key can be
             // looked up. It gets the same message as a missing file.
             testsupport::writeFile(bundle + "/Contents/Info.plist", ipadfixture::propertyList({}, false).replace("<dict/>", "<array/>"));
             return bundle;
         }, "The selected application has no readable Info.plist", {}},
        {"identifier of spaces", [](Bundle &b) { b.info["CFBundleIdentifier"] = "   \n "; }, chooseBundle,
         "The selected application has no CFBundleIdentifier", {}},
        {"identifier that is a number", [](Bundle &b) { b.info["CFBundleIdentifier"] = 7; }, chooseBundle,
         "The selected application has no CFBundleIdentifier", {}},
        {"no executable name", [](Bundle &b) { b.info.remove("CFBundleExecutable"); b.executable = "none"; b.sign = false; }, chooseBundle,
         "The selected application has no CFBundleExecutable", {}},
        {"framework package type", [](Bundle &b) { b.info["CFBundlePackageType"] = "FMWK"; }, chooseBundle,
         "The selected bundle is not an application", {}},
        {"no package type", [](Bundle &b) { b.info.remove("CFBundlePackageType"); }, chooseBundle, {}, {}},
        {"iPhone only", [](Bundle &b) { b.info["UIDeviceFamily"] = QVariantList{1}; }, chooseBundle,
         "The selected application does not declare iPad compatibility", {}},
        {"iPad only", [](Bundle &b) { b.info["UIDeviceFamily"] = QVariantList{2}; }, chooseBundle, {}, {}},
        {"device family as a string", [](Bundle &b) { b.info["UIDeviceFamily"] = "2"; }, chooseBundle,
         "The selected application does not declare iPad compatibility", {}},
        {"device family list with a string", [](Bundle &b) { b.info["UIDeviceFamily"] = QVariantList{2, "1"}; }, chooseBundle,
         "The selected application does not declare iPad compatibility", {}},
        {"display name falls back to the name", [](Bundle &b) { b.info.remove("CFBundleDisplayName"); }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_EQ(d.displayName, "ExampleGame"); }},
        {"display name falls back to the file name", [](Bundle &b) {
             // The display name is tried in order: CFBundleDisplayName, CFBundleName, then the
             // bundle's file name without .app. The first is removed and the second is blank, so
             // "Game" is left from Game.app.
             b.info.remove("CFBundleDisplayName");
             b.info["CFBundleName"] = "  ";
             b.info.remove("CFBundleShortVersionString");
             // A blank version counts as absent, just like the short version removed above, and
             // gives nullopt instead of an empty string.
             b.info["CFBundleVersion"] = " ";
         }, chooseBundle, {}, [](const NativeIPadAppDescriptor &d) {
             EXPECT_EQ(d.displayName, "Game");
             EXPECT_EQ(d.shortVersion, std::nullopt);
             EXPECT_EQ(d.buildVersion, std::nullopt);
         }},
        {"executable missing", [](Bundle &b) { b.executable = "none"; b.sign = false; }, chooseBundle,
         "The selected application executable is missing", {}},
        {"executable is a folder", [](Bundle &b) { b.executable = "none"; b.sign = false; },
         [](const QString &, const QString &bundle) {
             // Something does exist at the executable's path, but it is a folder, so checking for
             // mere existence would not be enough.
             QDir().mkpath(bundle + "/Contents/MacOS/Game");
             return bundle;
         }, "The selected application executable is missing", {}},
        {"executable named by a path out of the bundle", [](Bundle &b) {
             // Starting from Contents/MacOS, the three steps up lead to Contents, to the bundle
             // and to the folder around it, so the name points at a file next to the bundle.
             b.info["CFBundleExecutable"] = "../../../Game";
             b.executable = "none";
             b.sign = false;
         }, [](const QString &folder, const QString &bundle) {
             // Puts a real arm64 binary at that very place. The refusal then comes from the path
             // leaving the bundle, not from a file that is not there.
             QFile::copy(ipadfixture::machO("arm64"), folder + "/Game");
             return bundle;
         }, "The selected application executable is missing", {}},
        {"universal executable", [](Bundle &b) { b.executable = "universal"; }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_EQ(d.architectures, (QStringList{"arm64", "x86_64"})); }},
        {"x86_64-only executable", [](Bundle &b) { b.executable = "x86_64"; }, chooseBundle,
         "The selected application executable has no arm64 slice", {}},
        {"ad hoc signature with a store receipt", [](Bundle &b) { b.receipt = true; }, chooseBundle, {},
         [](const NativeIPadAppDescriptor &d) { EXPECT_EQ(d.signatureKind, NativeIPadSignatureKind::adHoc); }},
        {"unsigned", [](Bundle &b) { b.sign = false; }, chooseBundle,
         "The selected application has an invalid code signature (OSStatus -67062)", {}},
        {"broken signature", {}, [](const QString &, const QString &bundle) {
             // ReadWrite keeps the existing contents, so one byte at offset 100 is overwritten and
             // the size stays the same. The file closes when the lambda returns, which writes the
             // byte out before validation starts. A signature that no longer matches gives -67061,
             // whereas the unsigned row expects -67062.
             QFile executable(bundle + "/Contents/MacOS/Game");
             executable.open(QIODevice::ReadWrite);
             executable.seek(100);
             executable.write("\x7f");
             return bundle;
         }, "The selected application has an invalid code signature (OSStatus -67061)", {}},
    };
    return table;
}

TEST(NativeIPadValidator, ValidatesRealBundles)
{
    const NativeIPadRuntimeValidator validator = simulatorValidator();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, because several rows rename, link or delete things next to
        // the bundle.
        QTemporaryDir folder;
        Bundle bundle;
        if (c.adjust)
            c.adjust(bundle);
        // Keeps the path as made, apart from the one the row chooses: the two differ when the user
        // picks a link.
        const QString made = ipadfixture::make(folder.path(), bundle);
        const QString chosen = c.choose(folder.path(), made);
        if (c.expectedFailure.isEmpty()) {
            try {
                const NativeIPadAppDescriptor descriptor = validator.validate(url(chosen));
                // Compared with the resolved path of the made bundle, since the temporary folder
                // may itself lie behind a link and a plain comparison would then fail.
                EXPECT_EQ(descriptor.canonicalURL, url(NativeIPadLocations::resolvedPath(made)));
                if (c.check)
                    c.check(descriptor);
            } catch (const std::exception &error) {
                // Caught here so that one refused row is reported with its reason and the
                // following rows still run.
                ADD_FAILURE() << "refused: " << errorDescription(error).toStdString();
            }
        } else {
            try {
                validator.validate(url(chosen));
                ADD_FAILURE() << "accepted";
            } catch (const LauncherError &error) {
                // Refusals of a bundle are of kind integrity; the wrong host, tested further down,
                // is of kind preflight. Another type of exception is not caught here and would end
                // the whole test.
                EXPECT_EQ(error.kind(), LauncherError::Kind::integrity);
                EXPECT_EQ(error.message(), c.expectedFailure);
            }
        }
    }
}

TEST(NativeIPadValidator, NonMachOExecutablePassesLiposErrorOn)
{
    QTemporaryDir folder;
    Bundle bundle;
    bundle.executable = "script";
    const QString path = ipadfixture::make(folder.path(), bundle);
    const QString failure = testsupport::failureOf([&] { simulatorValidator().validate(url(path)); });
    // The validator has no wording of its own for this case, so the test looks for parts of lipo's
    // message and for the path of the offending file.
    EXPECT_TRUE(failure.contains("not recognized as a valid object file")) << failure.toStdString();
    EXPECT_TRUE(failure.contains(path + "/Contents/MacOS/Game")) << failure.toStdString();
}

TEST(NativeIPadValidator, RefusesTheLauncherAndBundlesInsideIt)
{
    QTemporaryDir folder;
    const QString launcher = folder.filePath("Kestrelyn.app");
    // The launcher is just a folder without an Info.plist. Getting the refusal below instead of
    // the plist message shows that this check comes first.
    QDir().mkpath(launcher + "/Contents/Helpers");
    Bundle helper;
    helper.name = "Helper.app";
    const QString inside = ipadfixture::make(launcher + "/Contents/Helpers", helper);
    Bundle beside;
    beside.name = "Kestrelyn.app.Game.app"; // shares the launcher's name as a prefix only
    const QString outside = ipadfixture::make(folder.path(), beside);

    NativeIPadRuntimeValidator validator = simulatorValidator();
    // Captures by reference, which is fine because launcher is declared earlier and so outlives
    // the validator.
    validator.kestrelynBundleURL = [&] { return std::optional<QUrl>(url(launcher)); };
    const QString refusal = "Kestrelyn cannot be selected as the Native iPad application";
    EXPECT_EQ(testsupport::failureOf([&] { validator.validate(url(launcher)); }), refusal);
    EXPECT_EQ(testsupport::failureOf([&] { validator.validate(url(inside)); }), refusal);
    // Kestrelyn.app.Game.app begins with the launcher's full path as text but is not inside it, so
    // the comparison must respect whole folder names. The text "<no failure>" is what the helper
    // gives when nothing was thrown.
    EXPECT_EQ(testsupport::failureOf([&] { validator.validate(url(outside)); }), "<no failure>");
}

TEST(NativeIPadValidator, RefusesNonFileURLsAndOtherHosts)
{
    NativeIPadRuntimeValidator validator = simulatorValidator();
    // The address ends in Game.app, so the extension is fine and it is the scheme that gets it
    // refused.
    EXPECT_EQ(testsupport::failureOf([&] { validator.validate(QUrl("https://example.com/Game.app")); }),
              "Choose a macOS application bundle with the .app extension");
    // Replaces the host check's answer, so the refusal can be tested on an Apple Silicon machine
    // too.
    validator.hostArchitecture = [] { return QStringLiteral("x86_64"); };
    try {
        validator.validate(url("/Applications/Game.app"));
        ADD_FAILURE() << "accepted";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::preflight);
        EXPECT_EQ(error.message(), "Native iPad Runtime requires an Apple Silicon Mac");
    }
}

TEST(NativeIPadValidator, TheSimulatorFixtureIsValid)
{
    // Taken from the build folder, not made here, so the build must have produced it before this
    // test runs.
    const QString fixture = testsupport::buildDir() + "/tools/simulator/ipad/Fixture Game.app";
    const NativeIPadAppDescriptor descriptor = simulatorValidator().validate(url(fixture));
    EXPECT_EQ(descriptor.bundleIdentifier, "com.kestrelyn.fixture.ipadgame");
    EXPECT_EQ(descriptor.displayName, "Fixture Game");
}

TEST(NativeIPadDescriptor, JsonKeepsFieldOrderAndLeavesOutAbsentVersions)
{
    // The short version is never set, which leaves seven keys; an absent version must be left out,
    // not written as null or as an empty string.
    NativeIPadAppDescriptor descriptor;
    descriptor.bundleIdentifier = "com.example.game";
    descriptor.displayName = "Game";
    descriptor.buildVersion = "7";
    descriptor.executableName = "Game";
    descriptor.architectures = {"arm64", "x86_64"};
    descriptor.signatureKind = NativeIPadSignatureKind::developerID;
    descriptor.canonicalURL = QUrl::fromLocalFile("/Applications/My Game.app");
    const QJsonObject json = descriptor.toJson();
    EXPECT_EQ(json.keys().size(), 7);
    EXPECT_FALSE(json.contains("shortVersion"));
    EXPECT_EQ(json.value("signatureKind").toString(), "developer-id");
    EXPECT_EQ(json.value("canonicalURL").toString(), "file:///Applications/My%20Game.app");
    // Reading back must give an equal descriptor, including the space in the path, which is stored
    // as %20.
    EXPECT_EQ(NativeIPadAppDescriptor::fromJson(JsonReader(json, QString())), descriptor);

    // Each bad object is a copy of the good one with a single value replaced, so the DecodingError
    // can only come from that value.
    QJsonObject wrongKind = json;
    wrongKind.insert("signatureKind", "notarised");
    EXPECT_THROW(NativeIPadAppDescriptor::fromJson(JsonReader(wrongKind, QString())), DecodingError);
    QJsonObject notAFile = json;
    // A valid URL, but not a file URL, which a bundle on disk needs.
    notAFile.insert("canonicalURL", "https://example.com/Game.app");
    EXPECT_THROW(NativeIPadAppDescriptor::fromJson(JsonReader(notAFile, QString())), DecodingError);
}

TEST(NativeIPadDiagnostics, ShortensTheHomeFolder)
{
    const QUrl home = QUrl::fromLocalFile("/Users/player");
    EXPECT_EQ(NativeIPadDiagnostics::displayMessage("Cannot open /Users/player/Games/X.app now", home),
              "Cannot open ~/Games/X.app now");
    EXPECT_EQ(NativeIPadDiagnostics::displayMessage("no path here", home), "no path here");
    // The home folder is given with a trailing slash here, yet the result must be "~/a" and not
    // "~a". Both occurrences in the message are replaced, not just the first.
    EXPECT_EQ(NativeIPadDiagnostics::displayMessage("/Users/player/a and /Users/player/b", QUrl::fromLocalFile("/Users/player/")),
              "~/a and ~/b");
    // The home folder counts only as whole path components: /Users/playerone begins with the same
    // letters but stays as it is, and the home folder itself becomes a bare "~".
    const struct {
        const char *path;
        const char *shown;
    } paths[] = {
        {"/Users/player/Games/X.app", "~/Games/X.app"},
        {"/Users/playerone", "/Users/playerone"},
        {"/Users/player", "~"},
        {"/Applications/X.app", "/Applications/X.app"},
    };
    for (const auto &p : paths)
        EXPECT_EQ(NativeIPadDiagnostics::displayPath(QUrl::fromLocalFile(p.path), home), p.shown) << p.path;
}
}
