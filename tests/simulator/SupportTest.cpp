/*
 * Checks the ground the simulator tests stand on: the simulated SDK's files, the fixture game and
 * the configuration kept in the simulator's home. Each test uses the AndroidSimulator fixture
 * directly and starts no emulator. Results are mostly read back from disk or through unzip, so
 * what the helpers report is compared with what they really wrote.
 */
#include "AndroidSimulatorFixture.h"

#include "SystemServices.h"
#include "TestSupport.h"

#include <QFileInfo>

using namespace testsupport;

TEST_F(AndroidSimulator, SimulatedSdkPassesTheInstallersLayoutChecks)
{
    const struct {
        QString installed, original;
    } tools[] = {
        {m_paths->emulator(), simulatorExecutable("emulator")},
        {m_paths->qemuImg(), simulatorExecutable("qemu-img")},
        {m_paths->adb(), simulatorExecutable("recording-adb")}, // in front of Debian's adb
    };
    for (const auto &tool : tools) {
        EXPECT_TRUE(QFileInfo(tool.installed).isFile() && QFileInfo(tool.installed).isExecutable()) << tool.installed.toStdString();
        // Comparing contents catches a wrong or outdated program under the right name, which the
        // check for an executable file would let through.
        EXPECT_EQ(readFile(tool.installed), readFile(tool.original)) << "a real copy of " << tool.original.toStdString();
    }
    const struct {
        QString file;
        const char *revision;
    } properties[] = {
        {m_paths->sdk() + "/emulator/source.properties", "Pkg.Revision=37.1.11"},
        {m_paths->sdk() + "/platform-tools/source.properties", "Pkg.Revision=36.0.2"},
        {m_paths->systemImage() + "/source.properties", "Pkg.Revision=7"},
    };
    for (const auto &p : properties)
        EXPECT_TRUE(readFile(p.file).contains(p.revision)) << p.file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_paths->systemImage() + "/system.img"));
    EXPECT_TRUE(QFileInfo::exists(m_paths->systemImage() + "/encryptionkey.img"));
    EXPECT_EQ(m_home->path(), m_paths->sdk() + "/.simulator");
}

TEST_F(AndroidSimulator, FixtureGameIsAValidReleaseBuiltWithZip)
{
    // The quotes, spaces and closing newline matter: the text must come back from the APK byte for
    // byte.
    const QString commandLine = "\"../../../TFT/TFT.uproject\" -vulkan -culture=fr-FR\n";
    const GameRelease release = makeFixtureGame(m_gameFolder, GameEdition(GameEdition::global).packageName(), commandLine);
    EXPECT_NO_THROW(release.validate(GameEdition::global));
    EXPECT_EQ(release.version, "16.4.2-1234567");
    EXPECT_EQ(release.versionCode, 1604020);
    ASSERT_EQ(release.apks.size(), 2);
    EXPECT_EQ(release.apks[0].name, "base.apk");
    EXPECT_EQ(release.apks[1].name, "split_config.arm64_v8a.apk");
    for (const GameAPK &apk : release.apks) {
        const QString path = m_gameFolder + "/" + apk.name;
        // Size and digest are worked out again from the file on disk, so the release must describe
        // the APKs as they finally are, not as they were at an earlier step of the build.
        EXPECT_EQ(apk.size, QFileInfo(path).size());
        EXPECT_EQ(apk.sha256, SystemServices::sha256(path));
    }
    EXPECT_EQ(release.baseSHA256, release.apks[0].sha256);
    const QString base = m_gameFolder + "/base.apk";
    EXPECT_EQ(commandOutput("/usr/bin/unzip", {"-p", base, "assets/UECommandLine.txt"}), commandLine.toUtf8());
    EXPECT_TRUE(commandOutput("/usr/bin/unzip", {"-p", base, "AndroidManifest.xml"})
                    .contains("package=\"com.riotgames.league.teamfighttactics\""));
    // The overlay step deletes and re-adds the command line entry with zip.
    EXPECT_NO_THROW(SystemServices::run("/usr/bin/zip", {"-q", "-d", base, "assets/UECommandLine.txt"}));
}

TEST_F(AndroidSimulator, HomeWritesConfigurationTheStandInsRead)
{
    // A step has either a failure or a hang configured, each as a file named after the step, and
    // clear must remove the one left.
    m_home->failAt("adb-sync", "first");
    m_home->hangAt("adb-sync"); // replaces the failure
    EXPECT_FALSE(QFileInfo::exists(m_home->path() + "/config/fail/adb-sync"));
    EXPECT_TRUE(QFileInfo::exists(m_home->path() + "/config/hang/adb-sync"));
    m_home->clear("adb-sync");
    EXPECT_FALSE(QFileInfo::exists(m_home->path() + "/config/hang/adb-sync"));
    m_home->setBootSeconds(0.25);
    // Exact comparison works because 0.25 has an exact binary form; a value such as 0.1 would
    // depend on how many digits are written.
    EXPECT_EQ(readFile(m_home->path() + "/config/boot-seconds").trimmed().toDouble(), 0.25);
    // Pins the number of steps, so adding or removing one means changing this line too.
    EXPECT_EQ(SimulatorHome::steps().size(), 28);
    EXPECT_EQ(m_home->environment().value("KESTRELYN_SIMULATOR_HOME"), m_home->path());
}
