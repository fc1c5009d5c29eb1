// Debian's adb (the real client and server) against the simulated emulator, which it must
// reach as it reaches a real one: over the console port 5582 and the adb port 5583.
#include "AndroidSimulatorFixture.h"

#include "PrivateNetwork.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

class RealAdb : public AndroidSimulator {
protected:
    void SetUp() override
    {
        // The ports are fixed: CTest runs each test in a network of its own (in-private-network).
        AndroidSimulator::SetUp();
        m_userHome = m_dir.filePath("user");
        QDir().mkpath(m_userHome);
    }
    void TearDown() override
    {
        if (m_emulator && m_emulator->isRunning())
            killWithRealAdb();
        EXPECT_EQ(endAdbServersInThisNetwork("5038"), 0) << "adb kill-server left its server running";
        AndroidSimulator::TearDown();
    }

    // HOME holds adb's keys and the console's auth token, for this test alone.
    QMap<QString, QString> userEnvironment() const { return {{"HOME", m_userHome}}; }
    ToolResult realAdb(const QStringList &arguments)
    {
        return run(realAdbExecutable(), QStringList{"-P", "5038"} + arguments, userEnvironment());
    }
    ToolResult onDevice(const QStringList &arguments) { return realAdb(QStringList{"-s", "emulator-5582"} + arguments); }

    void bootAndFind()
    {
        startEmulator(true, {}, userEnvironment());
        ASSERT_TRUE(waitForState(true)) << emulatorLog().toStdString();
        ASSERT_TRUE(waitUntil([&] { return realAdb({"devices"}).out.contains("emulator-5582\tdevice"); }, 20s))
            << realAdb({"devices"}) << emulatorLog().toStdString();
    }
    void killWithRealAdb()
    {
        const ToolResult kill = onDevice({"emu", "kill"});
        EXPECT_EQ(kill.out, androidFixture("adb-emu-kill.txt")) << kill;
        const auto exit = m_emulator->waitFor(15s);
        ASSERT_TRUE(exit.has_value()) << "the emulator did not quit after emu kill";
        EXPECT_TRUE(exit->succeeded());
    }

    QString m_userHome;
};
}

TEST_F(RealAdb, TheServerFindsTheEmulatorStartedBeforeAndAfterIt)
{
    // A server already running learns of the emulator from its notice (host:emulator:5583).
    const ToolResult start = realAdb({"start-server"});
    ASSERT_TRUE(start.exit.succeeded()) << start;
    EXPECT_EQ(realAdb({"devices"}).out, "List of devices attached\n\n");
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    EXPECT_EQ(onDevice({"get-state"}).out, "device\n");

    // A server started later finds it by its scan of the emulator ports (offline until
    // the two have exchanged their connect messages).
    ASSERT_TRUE(realAdb({"kill-server"}).exit.succeeded());
    ToolResult devices;
    EXPECT_TRUE(waitUntil(
        [&] {
            devices = realAdb({"devices", "-l"});
            return devices.out.contains("emulator-5582          device product:sdk_gphone64_arm64 "
                                        "model:sdk_gphone64_arm64 device:emu64a");
        },
        10s))
        << devices;
    const ToolResult features = onDevice({"features"});
    EXPECT_TRUE(features.out.contains("shell_v2\n")) << features;
    EXPECT_TRUE(features.out.contains("cmd\n")) << features;
}

TEST_F(RealAdb, ShellRunsInTheDeviceWithItsExitStatusAndStreams)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const ToolResult script = onDevice({"shell", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(script.exit.code, 3) << script;
    EXPECT_EQ(script.out, "out\n");
    EXPECT_EQ(script.err, "err\n");

    // The device's own commands answer, and the device journal records them.
    const ToolResult sdk = onDevice({"shell", "getprop", "ro.build.version.sdk"});
    EXPECT_EQ(sdk.out, "36\n") << sdk;
    EXPECT_TRUE(m_home->deviceJournal().contains(QStringList({"getprop", "ro.build.version.sdk"})));
    EXPECT_EQ(onDevice({"shell", "id", "-u"}).out, "2000\n");
    const ToolResult missing = onDevice({"shell", "no-such-command"});
    EXPECT_EQ(missing.exit.code, 127) << missing;

    // Output larger than many transport writes arrives whole, in order.
    const ToolResult large = onDevice({"shell", "seq 1 400000"});
    EXPECT_TRUE(large.exit.succeeded()) << large.err.toStdString();
    EXPECT_EQ(large.out.size(), 2'688'895); // the bytes of seq's 400000 lines
    EXPECT_TRUE(large.out.startsWith("1\n2\n3\n") && large.out.endsWith("\n399999\n400000\n"));

    // adb logcat is the device's logcat, its filters as given.
    const ToolResult log = onDevice({"logcat", "-d", "-s", "audioserver:I"});
    EXPECT_TRUE(log.out.contains("I/audioserver(") && log.out.contains("): ServiceManager: 0x")) << log;

    // Without a command the device's shell reads standard input, line by line.
    const ToolResult interactive = run("/bin/sh", {"-c", "printf 'echo hi\\nexit 5\\n' | \"$0\" -P 5038 -s emulator-5582 shell",
                                                   realAdbExecutable()},
                                       userEnvironment());
    EXPECT_EQ(interactive.exit.code, 5) << interactive;
    EXPECT_EQ(interactive.out, "hi\n") << interactive;

    // exec-out is the raw stream.
    const ToolResult exec = onDevice({"exec-out", "echo raw; ls /system/bin/getprop"});
    EXPECT_EQ(exec.out, "raw\n/system/bin/getprop\n") << exec;
}

TEST_F(RealAdb, AFollowingLogcatEndsOnTheDeviceWhenItsClientStops)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    ChildProcess follower;
    ProcessSpec launch = ProcessSpec::command(realAdbExecutable(), {"-P", "5038", "-s", "emulator-5582", "logcat", "-v", "brief"});
    launch.environment = androidEnvironment();
    launch.environment->insert(userEnvironment());
    launch.nullStandardInput = true;
    const QString followed = m_dir.filePath("followed.log");
    const int output = ::open(followed.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    launch.standardOutput = ChildOutput::toFd(output);
    follower.start(launch);
    ::close(output);
    auto deviceLogcats = [&] { return onDevice({"shell", "pidof", "logcat"}).out.trimmed(); };
    ASSERT_TRUE(waitUntil([&] { return !deviceLogcats().isEmpty(); }, 10s));
    m_home->appendDeviceLog("I/kestrelyn(  123): followed\n");
    EXPECT_TRUE(waitUntil([&] { return readFile(followed).contains("I/kestrelyn(  123): followed"); }, 10s))
        << readFile(followed).toStdString();

    // Ctrl-C: the stream closes and the device's logcat goes with it.
    follower.signal(SIGINT);
    EXPECT_TRUE(follower.waitFor(10s).has_value());
    EXPECT_TRUE(waitUntil([&] { return deviceLogcats().isEmpty(); }, 10s)) << deviceLogcats().toStdString();
}

TEST_F(RealAdb, PushWritesIntoTheDevicesStorageOnly)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const QString local = m_dir.filePath("note.txt");
    QByteArray content(200 * 1024, 'x'); // more than one sync data chunk
    content.append("end\n");
    writeFile(local, content);
    const ToolResult push = onDevice({"push", local, "/sdcard/Download/note.txt"}); // folder made on the way
    ASSERT_TRUE(push.exit.succeeded()) << push;
    EXPECT_TRUE(push.out.contains("1 file pushed")) << push;
    EXPECT_EQ(readFile(m_home->path() + "/device/sdcard/Download/note.txt"), content);
    EXPECT_EQ(onDevice({"shell", "tail", "-c", "4", "/sdcard/Download/note.txt"}).out, "end\n");
    // Into an existing folder, under the file's own name.
    const ToolResult intoFolder = onDevice({"push", local, "/data/local/tmp"});
    ASSERT_TRUE(intoFolder.exit.succeeded()) << intoFolder;
    EXPECT_EQ(readFile(m_home->path() + "/device/data/local/tmp/note.txt"), content);

    const ToolResult readOnly = onDevice({"push", local, "/system/note.txt"});
    EXPECT_EQ(readOnly.exit.code, 1) << readOnly;
    // adb 29 prints sync failures on standard output.
    EXPECT_TRUE((readOnly.out + readOnly.err).contains("remote couldn't create file: Read-only file system")) << readOnly;
}

TEST_F(RealAdb, InstallMultipleStreamsTheGameThroughAPackageSession)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const GameRelease release = fixtureGame(package);
    const ToolResult install = onDevice(QStringList{"install-multiple", "-r", "-g"} + apkPaths(release));
    ASSERT_TRUE(install.exit.succeeded()) << install;
    EXPECT_EQ(install.out, "Success\n");
    const QStringList installed = m_home->installedPackageFiles(package);
    ASSERT_EQ(installed.size(), 2);
    EXPECT_TRUE(installed[0].endsWith("/base.apk")) << installed[0].toStdString();
    EXPECT_TRUE(installed[1].endsWith("/split_config.arm64_v8a.apk")) << installed[1].toStdString();
    EXPECT_EQ(SystemServices::sha256(installed[0]), release.baseSHA256); // the bytes adb streamed
    const ToolResult path = onDevice({"shell", "pm", "path", package});
    EXPECT_TRUE(path.out.contains("/base.apk")) << path;
    const QList<QStringList> journal = m_home->deviceJournal();
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const QStringList &line) {
        return line.mid(0, 3) == QStringList({"cmd", "package", "install-commit"});
    }));
    const ToolResult started = onDevice({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"});
    EXPECT_TRUE(started.exit.succeeded()) << started;
    EXPECT_GT(m_home->gameProcessID(package), 0);

    // The installer's own command line: the client keeps --no-streaming to itself and writes
    // each APK into the session from its standard input.
    const ToolResult noStreaming = onDevice(QStringList{"install-multiple", "--no-streaming", "-r", "-g"} + apkPaths(release));
    EXPECT_EQ(noStreaming.out, "Success\n") << noStreaming;
    const QList<QStringList> written = m_home->deviceJournal();
    EXPECT_FALSE(std::any_of(written.begin(), written.end(), [](const QStringList &line) {
        return line.contains("--no-streaming");
    }));
    EXPECT_EQ(m_home->installedPackageFiles(package).size(), 2);

    // adb install streams one APK through abb_exec: the whole package is then that base alone.
    const ToolResult single = onDevice({"install", "-r", m_gameFolder + "/base.apk"});
    EXPECT_EQ(single.out, "Performing Streamed Install\nSuccess\n") << single;
    EXPECT_EQ(m_home->installedPackageFiles(package).size(), 1);
    const QList<QStringList> afterSingle = m_home->deviceJournal();
    EXPECT_EQ(afterSingle.last().mid(0, 4), QStringList({"cmd", "package", "install", "-r"}));
    ASSERT_TRUE(onDevice(QStringList{"install-multiple", "-r", "-g"} + apkPaths(release)).exit.succeeded());

    // A split alone is not an install; the game stays as it was.
    const ToolResult split = onDevice({"install-multiple", "-r", m_gameFolder + "/split_config.arm64_v8a.apk"});
    EXPECT_EQ(split.exit.code, 1) << split;
    EXPECT_TRUE(split.err.contains("INSTALL_FAILED_INVALID_APK")) << split;
    EXPECT_EQ(m_home->installedPackageFiles(package).size(), 2);
}

TEST_F(RealAdb, RootRestartsAdbdAndTheDeviceComesBackAsRoot)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const ToolResult root = onDevice({"root"});
    ASSERT_TRUE(root.exit.succeeded()) << root;
    EXPECT_EQ(root.out, "restarting adbd as root\n");
    EXPECT_EQ(onDevice({"wait-for-device"}).exit.code, 0);
    EXPECT_EQ(onDevice({"shell", "id", "-u"}).out, "0\n");
    EXPECT_EQ(onDevice({"root"}).out, "adbd is already running as root\n");
}

TEST_F(RealAdb, AForwardReachesTheSignInWebViewsDevTools)
{
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const GameRelease release = fixtureGame(package);
    ASSERT_TRUE(onDevice(QStringList{"install-multiple", "-r"} + apkPaths(release)).exit.succeeded());
    m_home->setGameStartSeconds(0.05);
    m_home->setGameActivity(SimulatorHome::signInActivity());
    ASSERT_TRUE(onDevice({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());
    const qint64 game = m_home->gameProcessID(package);
    ASSERT_GT(game, 0);

    const ToolResult forward = onDevice({"forward", "tcp:0", QStringLiteral("localabstract:webview_devtools_remote_%1").arg(game)});
    ASSERT_TRUE(forward.exit.succeeded()) << forward;
    const QString port = QString::fromUtf8(forward.out.trimmed());
    ASSERT_GT(port.toInt(), 0) << forward;
    QByteArray version;
    ASSERT_TRUE(waitUntil(
        [&] {
            version = run("/usr/bin/curl", {"-s", "--max-time", "5", "http://127.0.0.1:" + port + "/json/version"}).out;
            return version.contains("Browser");
        },
        60s))
        << version.toStdString();
    EXPECT_TRUE(realAdb({"forward", "--list"}).out.contains("emulator-5582 tcp:" + port.toUtf8() + " localabstract:"));
}

TEST_F(RealAdb, EmuKillNeedsTheConsolesAuthToken)
{
    // The emulator makes the host's console token when there is none.
    const QString tokenFile = m_userHome + "/.emulator_console_auth_token";
    ASSERT_FALSE(QFile::exists(tokenFile));
    ASSERT_NO_FATAL_FAILURE(bootAndFind());
    const QByteArray right = readFile(tokenFile);
    EXPECT_EQ(right.size(), 16) << right.toStdString();
    EXPECT_EQ(QFile::permissions(tokenFile) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // A wrong token leaves the emulator running.
    writeFile(tokenFile, "wrong-token");
    const ToolResult refused = onDevice({"emu", "kill"});
    EXPECT_TRUE(refused.out.contains("KO: authentication token does not match ~/.emulator_console_auth_token")) << refused;
    EXPECT_FALSE(m_emulator->waitFor(300ms).has_value());

    // The right one: the emulator quits, and adb no longer lists it.
    writeFile(tokenFile, right);
    killWithRealAdb();
    EXPECT_TRUE(waitUntil([&] { return !realAdb({"devices"}).out.contains("emulator-5582"); }, 10s));
}
