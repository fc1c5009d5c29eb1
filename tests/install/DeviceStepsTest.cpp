/*
 * Checks the installer steps that get the game and its emulator ready to run. Tests that touch
 * files build their input in a temporary folder, call one static InstallerService function, and
 * then look at the result as well as at what remains beside it. The failure tests put earlier
 * content in place or look for leftovers, since a step that fails must neither damage what was
 * there nor leave working copies. The steps that only produce text, such as command lines and the
 * device configuration, are compared with exact values.
 */
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;

namespace {
// A zip made with the real zip tool, holding the given entries.
QString makePackage(const QString &folder, const QString &name, const QMap<QString, QByteArray> &entries)
{
    // The entries are laid out in a folder of their own and zipped from inside it, so the names in
    // the package carry no leading folder. The option -D leaves out folder entries, which lets
    // tests compare the listing with plain file names. Afterwards the content folder is removed
    // and only the package remains.
    const QString content = folder + "/" + name + ".content";
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        writeFile(content + "/" + it.key(), it.value());
    const QString package = folder + "/" + name;
    SystemServices::run("/usr/bin/zip", QStringList{"-q", "-r", "-D", package, "."}, std::nullopt, content);
    QDir(content).removeRecursively();
    return package;
}

QStringList entriesOf(const QString &package)
{
    // The option -Z1 prints one bare name per line. The last line end would give an empty name,
    // which is skipped.
    return SystemServices::run("/usr/bin/unzip", {"-Z1", package}).split('\n', Qt::SkipEmptyParts);
}

QStringList folderEntries(const QString &folder)
{
    // Hidden entries are included so that a working copy whose name starts with a dot is noticed
    // too. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
}

TEST(UnrealCommandLine, CarriesTheProjectAndCulture)
{
    // The whole text is pinned, including the closing line end. The second check uses another
    // language to show that the culture follows the argument and comes last.
    EXPECT_EQ(InstallerService::unrealCommandLine(GameLanguage::english()),
              "-project=\"../../../TFT/TFT.uproject\" -opengl -novsync -ResX=1600 -ResY=900 -culture=en-US\n");
    EXPECT_TRUE(InstallerService::unrealCommandLine(GameLanguage::language(QString("ja-JP"))).endsWith("-culture=ja-JP\n"));
}

TEST(PrepareOverlay, ReplacesOnlyTheCommandLine)
{
    QTemporaryDir dir;
    // Besides the entry to be replaced, the package holds two others that must come through, so a
    // step that rebuilt the package from the command line alone would be noticed.
    const QString source = makePackage(dir.path(), "base.apk",
                                       {{"assets/UECommandLine.txt", "-old-command-line\n"},
                                        {"assets/other.txt", "kept"},
                                        {"AndroidManifest.xml", "package=\"com.riotgames.league.teamfighttactics\""}});
    const QString destination = dir.filePath("game/overlay/base-angle-opengl.apk");
    const GameLanguage russian = GameLanguage::language(QString("ru-RU"));
    // The source digest is computed here, so the check on the source passes. Neither the overlay
    // folder nor the staging folder exists yet, so the call has to create what it needs. It
    // returns the digest of the finished overlay, not of the source.
    const QString digest = InstallerService::prepareOverlay(source, SystemServices::sha256(source), destination,
                                                            dir.filePath("staging"), russian);
    EXPECT_EQ(digest, SystemServices::sha256(destination));
    // The option -p writes just the entry's content to the output, so the comparison covers every
    // character of the new command line.
    EXPECT_EQ(SystemServices::run("/usr/bin/unzip", {"-p", destination, "assets/UECommandLine.txt"}),
              InstallerService::unrealCommandLine(russian));
    EXPECT_EQ(SystemServices::run("/usr/bin/unzip", {"-p", destination, "assets/other.txt"}), "kept");
    QStringList entries = entriesOf(destination);
    // The order of entries in the package does not matter here. Sorting is by character code,
    // which puts capitals first: "assets/UECommandLine.txt" comes before "assets/other.txt".
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"AndroidManifest.xml", "assets/UECommandLine.txt", "assets/other.txt"}));
    // No working copy or overlay folder is left behind.
    EXPECT_EQ(folderEntries(dir.filePath("game/overlay")), QStringList{"base-angle-opengl.apk"});
    EXPECT_TRUE(folderEntries(dir.filePath("staging")).isEmpty());
}

TEST(PrepareOverlay, WrongSourceDigestWritesNothing)
{
    QTemporaryDir dir;
    const QString source = makePackage(dir.path(), "base.apk", {{"assets/UECommandLine.txt", "x"}});
    const QString destination = dir.filePath("overlay/base-angle-opengl.apk");
    // An overlay from an earlier run is in place, so the test can tell a refusal from a run that
    // deletes the old file first.
    writeFile(destination, "previous overlay");
    EXPECT_EQ(failureOf([&] {
                  // The digest has the usual 64 characters but does not belong to the source.
                  InstallerService::prepareOverlay(source, QString(64, 'a'), destination, dir.filePath("staging"),
                                                   GameLanguage::english());
              }),
              "The source TFT base.apk failed verification");
    EXPECT_EQ(readFile(destination), "previous overlay");
    EXPECT_EQ(folderEntries(dir.filePath("overlay")), QStringList{"base-angle-opengl.apk"});
    // The staging folder has not even been created, so the digest is checked before anything is
    // written.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("staging")));
}

TEST(PrepareOverlay, PackageWithoutCommandLineFailsWithZipsMessageAndLeavesNothing)
{
    QTemporaryDir dir;
    // The digest passed below is right, so the call gets past verification and fails only because
    // the package has no command line entry to replace.
    const QString source = makePackage(dir.path(), "base.apk", {{"assets/other.txt", "x"}});
    const QString destination = dir.filePath("overlay/base-angle-opengl.apk");
    const QString message = failureOf([&] {
        InstallerService::prepareOverlay(source, SystemServices::sha256(source), destination, dir.filePath("staging"),
                                         GameLanguage::english());
    });
    EXPECT_TRUE(message.startsWith("zip warning") || message.contains("zip error")) << message.toStdString();
    // Both checks hold whether the folders were never created or were emptied again.
    EXPECT_TRUE(folderEntries(dir.filePath("overlay")).isEmpty());
    EXPECT_TRUE(folderEntries(dir.filePath("staging")).isEmpty());
}

TEST(PrepareAndroidGraphicsProfile, RewritesTheSectionAndBaseProfile)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath("profile.ini");
    // Two renames meet in this text. Section headers go from Android_Codex to
    // Android_MatchedFragments, while a base profile of Android_MatchedFragments becomes Android.
    // The second header shows that every occurrence is rewritten, and r.Quality that other
    // settings stay.
    writeFile(profile, "[Android_Codex DeviceProfile]\nBaseProfileName=Android_MatchedFragments\nr.Quality=3\n"
                       "[Android_Codex DeviceProfile]\n");
    InstallerService::prepareAndroidGraphicsProfile(profile);
    const QByteArray once = readFile(profile);
    EXPECT_EQ(once, "[Android_MatchedFragments DeviceProfile]\nBaseProfileName=Android\nr.Quality=3\n"
                    "[Android_MatchedFragments DeviceProfile]\n");
    // After the first run the headers contain the very name that is shortened in the base profile
    // line. A second run must leave them alone, so the shortening may apply to that line only.
    InstallerService::prepareAndroidGraphicsProfile(profile);
    EXPECT_EQ(readFile(profile), once); // harmless twice

    // Only the middle of the name is removed: Android_MatchedFragments_High turns into
    // Android_High with its suffix kept, and no section header is needed for that.
    writeFile(profile, "BaseProfileName=Android_MatchedFragments_High\n");
    InstallerService::prepareAndroidGraphicsProfile(profile);
    EXPECT_EQ(readFile(profile), "BaseProfileName=Android_High\n");

    // Every other byte stays, a leading byte-order mark and CR LF line ends included.
    writeFile(profile, "\xEF\xBB\xBF[Android_Codex DeviceProfile]\r\nName=Caf\xC3\xA9\r\n");
    InstallerService::prepareAndroidGraphicsProfile(profile);
    EXPECT_EQ(readFile(profile), "\xEF\xBB\xBF[Android_MatchedFragments DeviceProfile]\r\nName=Caf\xC3\xA9\r\n");
}

TEST(PrepareAndroidGraphicsProfile, RefusesTextThatIsNotUtf8AndKeepsIt)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath("profile.ini");
    // The byte E9 is a complete letter in Latin-1, but in UTF-8 it opens a longer sequence that
    // the line end breaks off. The header would be rewritten if the text were accepted, so
    // unchanged bytes prove the refusal.
    const QByteArray latin1("[Android_Codex DeviceProfile]\nName=Caf\xe9\n");
    writeFile(profile, latin1);
    EXPECT_THROW(InstallerService::prepareAndroidGraphicsProfile(profile), SystemError);
    EXPECT_EQ(readFile(profile), latin1);
    // A profile that cannot be read is reported with the same exception type.
    EXPECT_THROW(InstallerService::prepareAndroidGraphicsProfile(dir.filePath("missing.ini")), SystemError);
}

TEST(RefreshRuntimeProject, ReplacesTheProjectWithTemplateAndGameHost)
{
    QTemporaryDir dir;
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("App/Contents/Resources"));
    writeFile(paths.runtimeTemplate() + "/run-tft-angle-opengl.command", "#!/bin/sh\n", true);
    writeFile(paths.runtimeTemplate() + "/artifacts/tft-18.1-angle-opengl/profile.ini", "template");
    writeFile(paths.emulatorHostTemplate() + "/Contents/MacOS/host", "#!/bin/sh\n", true);
    // This file is not in the template. Its absence after the refresh shows that the project is
    // replaced as a whole and not merged.
    writeFile(paths.runtimeProject() + "/stale.txt", "from an older launcher");
    ASSERT_TRUE(QFile::link("artifacts/tft-18.1-angle-opengl/profile.ini", paths.runtimeTemplate() + "/profile.ini"));

    InstallerService::refreshRuntimeProject(paths);
    // A relative link stays relative, so it still works once the bundle moves or updates.
    EXPECT_EQ(QFileInfo(paths.runtimeProject() + "/profile.ini").symLinkTarget(),
              paths.runtimeProject() + "/artifacts/tft-18.1-angle-opengl/profile.ini");
    // Qt reports link targets as absolute paths, so the stored text has to be read with
    // readlink(). That call adds no terminating zero, hence the zeroed buffer and the size reduced
    // by one.
    char target[256] = {};
    ASSERT_GT(::readlink(QFile::encodeName(paths.runtimeProject() + "/profile.ini").constData(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "artifacts/tft-18.1-angle-opengl/profile.ini");
    EXPECT_FALSE(QFileInfo::exists(paths.runtimeProject() + "/stale.txt"));
    EXPECT_EQ(readFile(paths.runtimeProject() + "/artifacts/tft-18.1-angle-opengl/profile.ini"), "template");
    EXPECT_TRUE(QFileInfo(paths.runtimeProject() + "/run-tft-angle-opengl.command").isExecutable());
    // The game host comes from a template of its own and is placed inside the project as an
    // application bundle. Its executable bit must survive the copy.
    EXPECT_TRUE(QFileInfo(paths.runtimeProject() + "/Kestrelyn Game Host.app/Contents/MacOS/host").isExecutable());
    EXPECT_TRUE(folderEntries(paths.staging()).isEmpty());
}

TEST(RefreshRuntimeProject, KeepsThePreviousProjectWhenTheCopyFails)
{
    QTemporaryDir dir;
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("App/Contents/Resources"));
    writeFile(paths.runtimeTemplate() + "/file", "template");
    writeFile(paths.runtimeProject() + "/current.txt", "current"); // no game host in the bundle
    // The refresh needs both templates. With one missing it throws, and the project in use must
    // still be complete, so it may only be replaced once the new copy is ready.
    EXPECT_THROW(InstallerService::refreshRuntimeProject(paths), SystemError);
    EXPECT_EQ(readFile(paths.runtimeProject() + "/current.txt"), "current");
    EXPECT_TRUE(folderEntries(paths.staging()).isEmpty());
}

TEST(DeviceArguments, EmulatorAdbAndInstallCommandLines)
{
    const QStringList first = InstallerService::emulatorArguments(true, 10, 6144);
    // A first start has the 24 arguments listed below plus -wipe-data at the end, which makes 25.
    EXPECT_EQ(first.size(), 25);
    EXPECT_EQ(first.last(), "-wipe-data");
    const QStringList later = InstallerService::emulatorArguments(false, 4, 4096);
    EXPECT_EQ(later, (QStringList{"@Tft", "-id", "TFT-Tft", "-port", "5582", "-gpu", "host", "-skin", "1920x1080",
                                  "-vsync-rate", "60", "-dns-server", "1.1.1.1,8.8.8.8", "-cores", "4", "-memory", "4096",
                                  "-no-snapshot", "-no-metrics", "-no-boot-anim", "-no-window", "-no-audio",
                                  "-crash-report-mode", "disabled"}));
    // The core count is limited: 10 comes out as 6, while 4 is passed on unchanged.
    EXPECT_EQ(first[first.indexOf("-cores") + 1], "6");
    EXPECT_EQ(InstallerService::adbArguments({"devices"}), (QStringList{"-P", "5038", "devices"}));
    // The serial emulator-5582 is built from the console port that the emulator is started with,
    // and 5038 is the port of the adb server. Both have to agree with the other command lines, or
    // adb would talk to a different server or device.
    EXPECT_EQ(InstallerService::gameInstallArguments({"/g/base.apk", "/g/split.apk"}),
              (QStringList{"-P", "5038", "-s", "emulator-5582", "install-multiple", "--no-streaming", "-r", "-g",
                           "/g/base.apk", "/g/split.apk"}));
    const auto environment = InstallerService::androidEnvironment(LauncherPaths::resolve(QString("/data"), QString("/R")));
    EXPECT_EQ(environment.value("ANDROID_SDK_ROOT"), "/data/sdk");
    EXPECT_EQ(environment.value("ANDROID_AVD_HOME"), "/data/avd");
    EXPECT_EQ(environment.value("ANDROID_ADB_SERVER_PORT"), "5038");
    // A variable that is not set also reads as empty, so contains() is needed to show that it is
    // present with an empty value.
    EXPECT_TRUE(environment.contains("ADB_MDNS_AUTO_CONNECT"));
    EXPECT_TRUE(environment.value("ADB_MDNS_AUTO_CONNECT").isEmpty());
}

TEST(AvdConfig, ExactTextWithTheMemorySize)
{
    const QString config = InstallerService::avdConfig(4096);
    const QStringList lines = config.split('\n');
    // The text has no closing line end, so splitting gives exactly 24 lines. With one there would
    // be an empty 25th, and the check on the last line would fail.
    EXPECT_EQ(lines.size(), 24);
    EXPECT_EQ(lines.first(), "AvdId=Tft");
    EXPECT_EQ(lines[8], "hw.ramSize=4096");
    EXPECT_EQ(lines.last(), "avd.ini.encoding=UTF-8");
    EXPECT_FALSE(config.endsWith('\n'));
    EXPECT_TRUE(lines.contains("image.sysdir.1=system-images/android-36/google_apis/arm64-v8a/"));
}
