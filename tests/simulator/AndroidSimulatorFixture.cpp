/*
 * Builds a temporary data root with a simulated SDK and device for each test, then runs the SDK's
 * programs as child processes with one shared environment. Short commands go through run, which
 * collects their output and exit status. The emulator runs in the background, held in m_emulator
 * and observed through further adb calls. A test that starts it must call killEmulator before
 * TearDown, which reports one left running as a failure.
 */
#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace testsupport;

std::ostream &operator<<(std::ostream &stream, const ToolResult &result)
{
    return stream << (result.exit.signaled ? "signal " : "status ") << result.exit.code << ", out '"
                  << result.out.toStdString() << "', err '" << result.err.toStdString() << "'"
                  << (result.timedOut ? " (timed out)" : "");
}

// The steps depend on each other: the paths come from the folders, the SDK is installed at those
// paths, and the device is created last. m_sdkAdb is read here, so a subclass has to set it
// beforehand, as StandInAdb does in its constructor.
void AndroidSimulator::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(m_dir.filePath("Resources"));
    m_paths = std::make_unique<LauncherPaths>(LauncherPaths::resolve(m_dir.filePath("data"), m_dir.filePath("Resources")));
    m_home = std::make_unique<SimulatorHome>(installSimulatedSdk(*m_paths, m_sdkAdb));
    m_home->setBootSeconds(0.05);
    m_home->setAdbDelaySeconds(0.02);
    m_gameFolder = m_dir.filePath("game");
    try {
        createSimulatedDevice(*m_paths);
    } catch (const std::runtime_error &error) {
        FAIL() << error.what();
    }
}

void AndroidSimulator::TearDown()
{
    // The check comes before the reset, which would hide a forgotten emulator. m_home is tested
    // below because it is null when SetUp stopped early.
    if (m_emulator && m_emulator->isRunning())
        ADD_FAILURE() << "the emulator was left running";
    m_emulator.reset(); // kills and reaps one left behind
    if (m_home) {
        EXPECT_FALSE(m_home->isEmulatorRunning());
    }
}

QMap<QString, QString> AndroidSimulator::androidEnvironment() const
{
    QMap<QString, QString> environment{{"ANDROID_SDK_ROOT", m_paths->sdk()},
            {"ANDROID_AVD_HOME", m_paths->avdHome()},
            {"ANDROID_ADB_SERVER_PORT", "5038"},
            {"ADB_MDNS_AUTO_CONNECT", ""},
            // The stand-ins must find their home through the SDK, as under the launcher.
            {"KESTRELYN_SIMULATOR_HOME", ""},
            {"ANDROID_SERIAL", ""}};
    if (!m_checkStandInLeaks && qEnvironmentVariableIsSet("ASAN_OPTIONS")) // later options win
        environment.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0");
    return environment;
}

ToolResult AndroidSimulator::run(const QString &executable, const QStringList &arguments,
                                 const QMap<QString, QString> &extraEnvironment)
{
    QMap<QString, QString> environment = androidEnvironment();
    environment.insert(extraEnvironment);
    ProcessSpec launch = ProcessSpec::command(executable, arguments);
    launch.environment = environment;
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::pipe();
    ChildProcess process;
    process.start(launch);
    // The output is read before the wait, because a child that fills a pipe nobody reads would
    // block and not exit. After 30 seconds the child is killed so that the wait can return, and
    // timedOut records it.
    const auto output = process.readOutput(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ToolResult result{{}, output.standardOutput, output.standardError, output.timedOut};
    if (output.timedOut)
        process.kill();
    result.exit = process.wait();
    return result;
}

ToolResult AndroidSimulator::adb(const QStringList &arguments)
{
    return run(m_paths->adb(), QStringList{"-P", "5038", "-s", "emulator-5582"} + arguments);
}

ToolResult AndroidSimulator::adbServer(const QStringList &arguments)
{
    return run(m_paths->adb(), QStringList{"-P", "5038"} + arguments);
}

QStringList AndroidSimulator::emulatorArguments(bool wipeData)
{
    QStringList arguments = simulatedEmulatorArguments();
    if (wipeData)
        arguments << "-wipe-data";
    return arguments;
}

QStringList AndroidSimulator::windowedEmulatorArguments()
{
    QStringList arguments = emulatorArguments(false);
    arguments.removeAll(QStringLiteral("-no-window"));
    // The list must hold -skin followed by its value, because indexOf gives -1 for a missing entry
    // and the first argument would be overwritten. The index is taken after the removal, which may
    // shift positions.
    arguments[arguments.indexOf(QStringLiteral("-skin")) + 1] = QStringLiteral("1600x900");
    return arguments;
}

// wipeData counts only when arguments is empty; a caller with its own list has to include
// -wipe-data itself.
ChildProcess &AndroidSimulator::startEmulator(bool wipeData, const QStringList &arguments,
                                              const QMap<QString, QString> &extraEnvironment)
{
    const QString log = m_dir.filePath("emulator.log");
    // Appending keeps the log of an earlier start in the same test. Both output streams share the
    // descriptor, and this process closes its copy once the child has started.
    const int fd = ::open(log.toUtf8().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ProcessSpec launch = ProcessSpec::command(m_paths->emulator(), arguments.isEmpty() ? emulatorArguments(wipeData) : arguments);
    launch.environment = androidEnvironment();
    launch.environment->insert(extraEnvironment);
    launch.standardOutput = ChildOutput::toFd(fd);
    launch.standardError = ChildOutput::toFd(fd);
    m_emulator = std::make_unique<ChildProcess>();
    m_emulator->start(launch);
    ::close(fd);
    return *m_emulator;
}

QByteArray AndroidSimulator::emulatorLog() const { return readFile(m_dir.filePath("emulator.log")); }

// get-state also answers device once the boot has finished, so false means connected at least, not
// unbooted. The output is compared too because getprop succeeds with an empty line for an unset
// property.
bool AndroidSimulator::waitForState(bool booted, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            const ToolResult result = booted ? adb({"shell", "getprop", "sys.boot_completed"}) : adb({"get-state"});
            return result.exit.succeeded() && result.out == (booted ? "1\n" : "device\n");
        },
        timeout);
}

void AndroidSimulator::killEmulator()
{
    ASSERT_TRUE(m_emulator);
    const ToolResult kill = adb({"emu", "kill"});
    EXPECT_EQ(kill.out, androidFixture("adb-emu-kill.txt")) << kill;
    // The reply to emu kill may arrive while the emulator is still shutting down, so its exit is
    // awaited separately.
    const auto exit = m_emulator->waitFor(std::chrono::seconds(15));
    ASSERT_TRUE(exit.has_value()) << "the emulator did not quit after emu kill";
    EXPECT_TRUE(exit->succeeded()) << "signaled " << exit->signaled << " code " << exit->code;
}

QList<qint64> AndroidSimulator::adbAndShellProcesses() const
{
    const QByteArray adbPath = m_paths->adb().toUtf8();
    const QByteArray homeEntry = "KESTRELYN_SIMULATOR_HOME=" + m_home->path().toUtf8();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // cmdline holds the arguments separated by zero bytes, so the first piece is the program.
        // It is empty for kernel threads, which are skipped.
        const QByteArray program = readFile("/proc/" + entry + "/cmdline").split('\0').value(0);
        if (program.isEmpty() || program == "audioserver" || program == "adbd" || program.startsWith("com."))
            continue;
        // Comparing whole entries keeps out a home whose path merely begins with this one, such as
        // /tmp/ab for /tmp/a.
        const QList<QByteArray> environment = readFile("/proc/" + entry + "/environ").split('\0');
        if (program == adbPath || environment.contains(homeEntry))
            pids << pid;
    }
    return pids;
}

void AndroidSimulator::bootWithFixtureGame(const QString &packageName, const QStringList &arguments,
                                           const QMap<QString, QString> &extraEnvironment)
{
    const GameRelease release = fixtureGame(packageName);
    startEmulator(true, arguments, extraEnvironment);
    ASSERT_TRUE(waitForState(true)) << emulatorLog().toStdString();
    const ToolResult install = adb(QStringList{"install-multiple", "-r"} + apkPaths(release));
    ASSERT_TRUE(install.exit.succeeded()) << install;
    m_home->setGameStartSeconds(0.05);
}

GameRelease AndroidSimulator::fixtureGame(const QString &packageName)
{
    return makeFixtureGame(m_gameFolder, packageName);
}

// Assumes the release was built in m_gameFolder, as fixtureGame does; a game made in another
// folder needs its own paths.
QStringList AndroidSimulator::apkPaths(const GameRelease &release) const
{
    QStringList paths;
    for (const GameAPK &apk : release.apks)
        paths << m_gameFolder + "/" + apk.name;
    return paths;
}
