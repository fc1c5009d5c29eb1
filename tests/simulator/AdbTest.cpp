/*
 * Runs the simulated adb as a real process and checks its exit status, its output and the journal
 * it leaves behind. Command checks are table rows that expectAll feeds one after another to a run
 * function, so the rows of a table share one state and their order matters. Tests that need a
 * device start the emulator, wait for a state through adb and stop the emulator before the
 * fixture's teardown. The later tests read the journal back, parsed and as raw bytes.
 */
#include "AndroidSimulatorFixture.h"

#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QRandomGenerator>

using namespace testsupport;

namespace {
const QStringList device{"-P", "5038", "-s", "emulator-5582"};

// out must match the whole standard output, while err need only occur in standard error. An empty
// err matches whatever was printed there, so rows that leave it empty check nothing about standard
// error.
struct Expected {
    const char *name;
    QStringList arguments;
    int status;
    QByteArray out;
    QByteArray err; // contained in stderr
};

// Rows run in order against the same state, so a row may rely on what an earlier one did. The
// EXPECT checks let the remaining rows run after a mismatch.
void expectAll(const std::function<ToolResult(const QStringList &)> &run, const QList<Expected> &cases)
{
    for (const Expected &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.arguments);
        EXPECT_EQ(result.exit.code, c.status) << result;
        EXPECT_FALSE(result.exit.signaled) << result;
        EXPECT_EQ(result.out, c.out) << result;
        EXPECT_TRUE(result.err.contains(c.err)) << result;
    }
}
}

TEST_F(StandInAdb, AdbWithoutADevice)
{
    // Without -P and without the server port in the environment, adb does not know its server.
    const auto plain = [&](const QStringList &arguments) {
        // run lays these extras over the fixture's environment, so the empty value replaces its
        // 5038.
        return run(m_paths->adb(), arguments, {{"ANDROID_ADB_SERVER_PORT", ""}});
    };
    // The install row names a file that does not exist and still expects the device error, so the
    // device is looked up before the file.
    expectAll(plain, {
        {"no server port", {"devices"}, 1, "", "pass -P 5038 first"},
        {"another server port", {"-P", "5037", "devices"}, 1, "", "pass -P 5038 first"},
        {"no command", {"-P", "5038"}, 1, "", "no command"},
        {"unknown command", {"-P", "5038", "frobnicate", "now"}, 1, "", "adb: unknown command frobnicate now"},
        {"empty device list", {"-P", "5038", "devices"}, 0, "List of devices attached\n\n", ""},
        {"get-state", device + QStringList{"get-state"}, 1, "", "error: device 'emulator-5582' not found\n"},
        {"get-state of any device", {"-P", "5038", "get-state"}, 1, "", "error: no devices/emulators found"},
        {"shell", device + QStringList{"shell", "getprop", "sys.boot_completed"}, 1, "", "error: device 'emulator-5582' not found"},
        {"root", device + QStringList{"root"}, 1, "", "not found"},
        {"install", device + QStringList{"install-multiple", "-r", "/nonexistent.apk"}, 1, "", "not found"},
        {"emu kill", device + QStringList{"emu", "kill"}, 1, "", "not found"},
    });
    // ANDROID_ADB_SERVER_PORT names the server as -P does.
    const ToolResult byEnvironment = run(m_paths->adb(), {"devices"});
    EXPECT_EQ(byEnvironment.out, "List of devices attached\n\n") << byEnvironment;
    EXPECT_EQ(run(m_paths->adb(), {"devices"}, {{"ANDROID_ADB_SERVER_PORT", "5037"}}).exit.code, 1);
    // The server says it started only the first time.
    EXPECT_TRUE(adbServer({"start-server"}).err.contains("daemon started successfully"));
    EXPECT_EQ(adbServer({"start-server"}).err, "");
}

TEST_F(StandInAdb, AdbAnswersOnABootedDevice)
{
    const GameRelease release = fixtureGame();
    const QStringList apks = apkPaths(release);
    const QString notZip = m_dir.filePath("not-a-zip.apk");
    writeFile(notZip, "just text");
    const QString other = m_dir.filePath("other");
    const GameRelease otherGame = makeFixtureGame(other, "com.example.other");

    startEmulator(true);
    ASSERT_TRUE(waitForState(true));
    const auto onDevice = [&](const QStringList &arguments) { return adb(arguments); };
    // The digest row needs this to equal the path the simulated device gives an installed base
    // APK: the package name with the suffix -1== below a fixed folder.
    const QByteArray base = "/data/app/~~sim==/" + release.packageName.toUtf8() + "-1==/base.apk";
    // Order carries the state here: pm path must fail before the install row, the reinstall rows
    // and the digest need that install, and id must report the shell user before root is
    // requested. The second root answer and the value 1 of service.adb.root depend on the first
    // root row.
    expectAll(onDevice, {
        {"devices", {"devices"}, 0, "List of devices attached\nemulator-5582\tdevice\n\n", ""},
        {"unset property", {"shell", "getprop", "persist.sys.nothing"}, 0, "\n", ""},
        {"sdk level", {"shell", "getprop", "ro.build.version.sdk"}, 0, "36\n", ""},
        {"one shell word", {"shell", "getprop sys.boot_completed"}, 0, "1\n", ""},
        {"unknown shell command", {"shell", "reboot"}, 127, "", "reboot: not found"},
        {"missing apk", QStringList{"install-multiple", "-r", m_dir.filePath("missing.apk")}, 1, "", "adb: failed to stat"},
        {"not a zip", QStringList{"install-multiple", "-r", notZip}, 1, "", "INSTALL_PARSE_FAILED_NOT_APK"},
        {"split only", QStringList{"install-multiple", "-r", apks[1]}, 1, "", "Full install must include a base package"},
        {"two packages", QStringList{"install-multiple", "-r", apks[0], other + "/split_config.arm64_v8a.apk"}, 1, "",
         "Inconsistent package com.example.other"},
        {"unknown option", QStringList{"install-multiple", "--frobnicate", apks[0]}, 1, "", "unknown install-multiple option"},
        {"not installed yet", {"shell", "pm", "path", release.packageName}, 1, "", ""},
        {"install", QStringList{"install-multiple", "--no-streaming", "-g"} + apks, 0, "Success\n", ""},
        {"again without -r", QStringList{"install-multiple"} + apks, 1, "", "INSTALL_FAILED_ALREADY_EXISTS"},
        {"again with -r", QStringList{"install-multiple", "-r"} + apks, 0, "Success\n", ""},
        {"unknown device path", {"shell", "sha256sum", "/data/app/~~sim==/com.example.none-1==/base.apk"}, 1, "",
         "No such file or directory"},
        {"escaping device path", {"shell", "sha256sum", "/data/app/~~sim==/..-1==/../../../journal.log"}, 1, "",
         "No such file or directory"},
        {"digest", {"shell", "sha256sum", base}, 0, release.baseSHA256.toUtf8() + "  " + base + "\n", ""},
        {"id", {"shell", "id"}, 0, "uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0\n", ""},
        {"root", {"root"}, 0, "restarting adbd as root\n", ""},
        {"root again", {"root"}, 0, "adbd is already running as root\n", ""},
        {"root property", {"shell", "getprop", "service.adb.root"}, 0, "1\n", ""},
    });
    EXPECT_EQ(otherGame.packageName, "com.example.other");
    // Calls run directly because adb() would add the serial of the running device. A device is up,
    // yet a different serial must not reach it.
    const ToolResult wrongSerial = run(m_paths->adb(), {"-P", "5038", "-s", "emulator-5554", "get-state"});
    EXPECT_EQ(wrongSerial.err, "error: device 'emulator-5554' not found\n");
    killEmulator();
}

TEST_F(StandInAdb, InstallOnADeviceThatHasNotBootedIsOffline)
{
    // Thirty seconds is longer than the checks below should take, so the device stays between
    // connected and booted while the install is tried.
    m_home->setBootSeconds(30);
    const GameRelease release = fixtureGame();
    startEmulator(true);
    // Waits for get-state to answer device, which happens before sys.boot_completed becomes 1.
    ASSERT_TRUE(waitForState(false));
    const ToolResult install = run(m_paths->adb(), device + QStringList{"install-multiple", "-r"} + apkPaths(release));
    EXPECT_EQ(install.exit.code, 1);
    EXPECT_EQ(install.err, "adb: device offline\n");
    EXPECT_EQ(adb({"shell", "pm", "path", release.packageName}).exit.code, 1);
    killEmulator();
}

TEST_F(StandInAdb, Sha256OfALargeInstalledFileMatchesOpenSSL)
{
    // Incompressible content stored uncompressed, so the APK spans many hash blocks and reads.
    const QString tree = m_dir.filePath("large");
    // 300001 is 4687 blocks of 64 bytes plus 33, so the payload alone does not end on a SHA-256
    // block boundary. The bytes may start uninitialised because the loop below writes each one.
    QByteArray payload(300001, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char &byte : payload)
        byte = char(generator.bounded(256));
    writeFile(tree + "/AndroidManifest.xml", "<manifest package=\"com.example.large\"/>");
    writeFile(tree + "/assets/blob.bin", payload);
    const QString apk = m_dir.filePath("large.apk");
    // -0 stores the entries without compression. Their names are relative to tree, the working
    // directory, which puts the manifest at the root of the archive.
    SystemServices::run("/usr/bin/zip", {"-q", "-0", apk, "AndroidManifest.xml", "assets/blob.bin"}, std::nullopt, tree);

    startEmulator(true);
    ASSERT_TRUE(waitForState(true));
    ASSERT_EQ(adb({"install-multiple", "-r", apk}).out, "Success\n");
    const QString path = "/data/app/~~sim==/com.example.large-1==/base.apk";
    EXPECT_EQ(adb({"shell", "sha256sum", path}).out, (SystemServices::sha256(apk) + "  " + path + "\n").toUtf8());
    killEmulator();
}

TEST_F(StandInAdb, JournalKeepsArgumentsExactlyEvenInParallel)
{
    // A real tab and a backslash followed by t must stay distinguishable, and the empty last
    // argument must not vanish. No emulator runs and the exit status is ignored, since only the
    // journal entry matters.
    const QStringList awkward{"-P", "5038", "shell", "tab\there", "line\nbreak", "back\\slash", "\\t literal", ""};
    run(m_paths->adb(), awkward);
    EXPECT_EQ(m_home->journal().back(), QStringList{"adb"} + awkward);
    const QByteArray raw = readFile(m_home->path() + "/journal.log");
    // Tabs separate the fields, so a tab, a line feed or a backslash inside an argument is written
    // as two characters. The literal \t thus becomes \\t, and the empty last argument shows as a
    // tab just before the line feed.
    EXPECT_TRUE(raw.endsWith("adb\t-P\t5038\tshell\ttab\\there\tline\\nbreak\tback\\\\slash\t\\\\t literal\t\n")) << raw.toStdString();

    // Many writers at once: every line arrives whole.
    std::vector<std::unique_ptr<ChildProcess>> writers;
    // Each writer repeats its own letter, a to p, 5000 times, so a line mixed from two writers
    // would show a second letter. All are started before the first wait so that they can overlap.
    for (int i = 0; i < 16; ++i) {
        ProcessSpec launch = ProcessSpec::command(m_paths->adb(), {"-P", "5038", "devices", QString(5000, QChar('a' + i))});
        launch.environment = androidEnvironment();
        launch.standardOutput = ChildOutput::null();
        writers.push_back(std::make_unique<ChildProcess>());
        writers.back()->start(launch);
    }
    for (auto &writer : writers)
        writer->wait();
    int whole = 0;
    // The size check comes first because it guards the indexing. A whole line has five fields:
    // adb, -P, 5038, devices and the letters.
    for (const QStringList &line : m_home->journal())
        if (line.size() == 5 && line[3] == "devices" && line[4].size() == 5000 && line[4].count(line[4][0]) == 5000)
            ++whole;
    EXPECT_EQ(whole, 16);
    // The total of 18 also catches fragments, which the count of whole lines would miss.
    EXPECT_EQ(m_home->journal().size(), 1 + 1 + 16); // qemu-img, the awkward line, the writers
}

TEST_F(StandInAdb, StandInsFindTheirHome)
{
    const QString explicitHome = m_dir.filePath("explicit-home");
    // An explicit home wins over the one under the SDK: the entry lands there and m_home gets
    // none.
    run(m_paths->adb(), {"-P", "5038", "devices"}, {{"KESTRELYN_SIMULATOR_HOME", explicitHome}});
    EXPECT_EQ(SimulatorHome(explicitHome).journalCount("adb", {"-P", "5038", "devices"}), 1);
    EXPECT_EQ(m_home->journalCount("adb"), 0);

    run(m_paths->adb(), {"-P", "5038", "devices"});
    EXPECT_EQ(m_home->journalCount("adb"), 1) << "ANDROID_SDK_ROOT/.simulator";

    // The launcher runs qemu-img without the Android variables: its own SDK is used.
    const QString image = m_dir.filePath("plain.img");
    // androidEnvironment already blanks KESTRELYN_SIMULATOR_HOME, so neither variable can lead the
    // program to its home.
    const ToolResult created = run(m_paths->qemuImg(), {"create", "-f", "qcow2", image, "1G"}, {{"ANDROID_SDK_ROOT", ""}});
    EXPECT_TRUE(created.exit.succeeded()) << created;
    EXPECT_EQ(m_home->journal().back(), QStringList({"qemu-img", "create", "-f", "qcow2", image, "1G"}));
}
