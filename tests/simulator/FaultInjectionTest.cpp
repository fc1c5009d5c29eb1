#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <csignal>

using namespace std::chrono_literals;

namespace {
// Server port and serial, put in front of adb commands that are addressed to the device.
const QStringList device{"-P", "5038", "-s", "emulator-5582"};

// Ties the name of a fault step to a command line that reaches that step.
struct StepCommand {
    QString step;
    QString tool; // "adb", "emulator" or "qemu-img"
    QStringList arguments;
};
}

class FaultInjection : public StandInAdb {
protected:
    // One command per step that runs the step; none needs a running emulator, because a
    // fault takes effect before the stand-in looks at the device.
    QList<StepCommand> stepCommands()
    {
        const QString apk = m_dir.filePath("game/base.apk");
        return {
            {"adb-start-server", "adb", {"-P", "5038", "start-server"}},
            {"adb-get-state", "adb", device + QStringList{"get-state"}},
            {"adb-getprop", "adb", device + QStringList{"shell", "getprop", "sys.boot_completed"}},
            {"adb-root", "adb", device + QStringList{"root"}},
            {"adb-id", "adb", device + QStringList{"shell", "id", "-u"}},
            {"adb-install", "adb", device + QStringList{"install-multiple", "--no-streaming", "-r", "-g", apk}},
            {"adb-pm-path", "adb", device + QStringList{"shell", "pm", "path", "com.example.game"}},
            {"adb-sha256sum", "adb", device + QStringList{"shell", "sha256sum", "/data/app/~~sim==/x-1==/base.apk"}},
            {"adb-sync", "adb", device + QStringList{"shell", "sync"}},
            {"adb-emu-kill", "adb", device + QStringList{"emu", "kill"}},
            {"adb-push", "adb", device + QStringList{"push", apk, "/sdcard/base.apk"}},
            {"device-pm", "adb", device + QStringList{"shell", "pm", "list", "packages"}},
            {"device-setprop", "adb", device + QStringList{"shell", "setprop", "debug.x", "1"}},
            {"device-su", "adb", device + QStringList{"shell", "su", "0", "id"}},
            {"device-am", "adb", device + QStringList{"shell", "am", "force-stop", "com.example.game"}},
            {"device-dumpsys", "adb", device + QStringList{"shell", "dumpsys activity activities | grep -m 1 Resumed"}},
            {"device-input", "adb", device + QStringList{"shell", "input", "tap", "100", "200"}},
            {"device-pidof", "adb", device + QStringList{"shell", "pidof", "com.example.game"}},
            {"device-killall", "adb", device + QStringList{"shell", "killall", "com.example.game"}},
            {"device-logcat", "adb", device + QStringList{"shell", "logcat", "-d"}},
            {"device-wm", "adb", device + QStringList{"shell", "wm", "size"}},
            {"device-stat", "adb", device + QStringList{"shell", "stat", "/sdcard"}},
            {"device-tail", "adb", device + QStringList{"shell", "tail", "-n", "1", "/sdcard/x"}},
            {"device-date", "adb", device + QStringList{"shell", "date"}},
            {"emulator-start", "emulator", emulatorArguments(true)},
            {"emulator-accel-check", "emulator", {"-accel-check"}},
            {"qemu-img-create", "qemu-img", {"create", "-f", "qcow2", m_dir.filePath("fault.img"), "12G"}},
        };
    }

    QString executable(const QString &tool) const
    {
        // Any name other than "adb" and "emulator" selects qemu-img, so a new tool in the table
        // needs its own branch here.
        return tool == "adb" ? m_paths->adb() : tool == "emulator" ? m_paths->emulator() : m_paths->qemuImg();
    }

    ToolResult runStep(const StepCommand &command) { return run(executable(command.tool), command.arguments); }
};

TEST_F(FaultInjection, EveryStepCanFailOrAnswerSomethingElse)
{
    const QList<StepCommand> commands = stepCommands();
    // Collects the steps that were exercised, for the comparison with the simulator's list at the
    // end.
    QSet<QString> covered{"emulator-boot"}; // needs a running emulator: tested below
    for (const StepCommand &command : commands) {
        SCOPED_TRACE(command.step.toStdString());
        covered.insert(command.step);
        const QString message = "simulated failure at " + command.step;
        m_home->failAt(command.step, message);
        const ToolResult failed = runStep(command);
        // An injected failure exits with 1 and writes only to standard error, where a line feed is
        // added to the message.
        EXPECT_EQ(failed.exit.code, 1) << failed;
        EXPECT_EQ(failed.err, (message + "\n").toUtf8());
        EXPECT_TRUE(failed.out.isEmpty()) << failed;

        // Replaces the failure set above without a clear in between. Unlike a failure message, the
        // text is printed as given, so it brings its own line feed.
        m_home->outputAt(command.step, "replaced answer of " + command.step + "\n");
        const ToolResult replaced = runStep(command);
        EXPECT_TRUE(replaced.exit.succeeded()) << replaced;
        EXPECT_EQ(replaced.out, ("replaced answer of " + command.step + "\n").toUtf8());
        EXPECT_TRUE(replaced.err.isEmpty()) << replaced;

        m_home->clear(command.step);
        if (command.step == "emulator-start")
            continue; // its normal answer is a device that runs until stopped
        // Without a device this command may well fail by itself; the check is only that no trace
        // of the cleared fault remains.
        const ToolResult normal = runStep(command);
        EXPECT_FALSE(normal.err.contains("simulated failure") || normal.out.contains("replaced answer")) << normal;
    }
    const QStringList steps = SimulatorHome::steps();
    // Equality works both ways: a step added to the simulator without a command here fails, and so
    // does a command for a step that the simulator does not list.
    EXPECT_EQ(covered, QSet<QString>(steps.begin(), steps.end()));
    EXPECT_FALSE(m_home->isEmulatorRunning()) << "a replaced or failed start leaves no emulator";
}

TEST_F(FaultInjection, FailedStepsChangeNothingOnTheDevice)
{
    const GameRelease release = fixtureGame();
    startEmulator(true);
    ASSERT_TRUE(waitForState(true));

    m_home->failAt("adb-root", "adbd cannot run as root in production builds");
    EXPECT_EQ(adb({"root"}).err, "adbd cannot run as root in production builds\n");
    // The failed root request must leave adbd running as the shell user, whose ID is 2000.
    EXPECT_EQ(adb({"shell", "id", "-u"}).out, "2000\n");

    m_home->failAt("adb-install", "Performing Session Install\nadb: failed to install: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]");
    const ToolResult install = run(m_paths->adb(), device + QStringList{"install-multiple", "-r"} + apkPaths(release));
    EXPECT_EQ(install.exit.code, 1);
    EXPECT_TRUE(install.err.contains("INSTALL_FAILED_INSUFFICIENT_STORAGE")) << install;
    // pm path exits with 1 for a package that is not installed, so the failed install left none
    // behind.
    EXPECT_EQ(adb({"shell", "pm", "path", release.packageName}).exit.code, 1);

    // An emu kill that answers without killing leaves the emulator running.
    m_home->outputAt("adb-emu-kill", "OK\n");
    EXPECT_EQ(adb({"emu", "kill"}).out, "OK\n");
    // No exit within 300 ms means that the replaced answer also kept the kill from happening.
    EXPECT_FALSE(m_emulator->waitFor(300ms).has_value());
    EXPECT_EQ(adb({"get-state"}).out, "device\n");

    // Cleared before the cleanup, so the canned answer is no longer in force when the emulator is
    // stopped.
    m_home->clear("adb-emu-kill");
    killEmulator();
}

TEST_F(FaultInjection, AFailedOrHungBootKeepsTheEmulatorRunningUnbooted)
{
    for (const bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "hang" : "fail");
        hang ? m_home->hangAt("emulator-boot") : m_home->failAt("emulator-boot", "kernel panic: simulated");
        // Both rounds are read from the same log, so each looks only at what was added after this
        // mark; otherwise the panic of the first round would show up in the second.
        const qsizetype logStart = emulatorLog().size();
        startEmulator(false);
        // Only online is awaited; a booted state would never come while the fault is set.
        ASSERT_TRUE(waitForState(false));
        std::this_thread::sleep_for(300ms); // six times the boot time
        EXPECT_EQ(adb({"shell", "getprop", "sys.boot_completed"}).out, "\n");
        EXPECT_TRUE(m_emulator->isRunning());
        const QByteArray log = emulatorLog().mid(logStart);
        // A failed boot logs its message and a hung one stays silent, so the text must be present
        // exactly when hang is false.
        EXPECT_EQ(log.contains("kernel panic: simulated"), !hang) << log.toStdString();
        EXPECT_FALSE(log.contains("Boot completed"));
        EXPECT_EQ(adb({"install-multiple", "-r", apkPaths(fixtureGame()).front()}).err, "adb: device offline\n");

        m_emulator->signal(SIGTERM);
        const auto exit = m_emulator->waitFor(10s);
        ASSERT_TRUE(exit.has_value());
        // Even with a boot that never finished, SIGTERM must still end the emulator with status 0.
        EXPECT_TRUE(exit->succeeded());
        m_home->clear("emulator-boot");
    }
    // Neither round finished a boot, so the marker of a completed one must not exist.
    EXPECT_FALSE(QFileInfo::exists(m_paths->avdBootCompleted()));
}

TEST_F(FaultInjection, AHungStepWaitsUntilItIsKilled)
{
    for (const StepCommand &command : stepCommands()) {
        SCOPED_TRACE(command.step.toStdString());
        m_home->hangAt(command.step);
        // Started in the background instead of through runStep, because the command does not
        // return while the step hangs.
        ProcessSpec launch = ProcessSpec::command(executable(command.tool), command.arguments);
        launch.environment = androidEnvironment();
        launch.standardOutput = ChildOutput::null();
        launch.standardError = ChildOutput::null();
        // Taken before the start; a later count could already include the new entry, and the wait
        // below would then never see it grow.
        const qsizetype before = m_home->journal().size();
        ChildProcess process;
        process.start(launch);
        // Once the invocation is journaled the stand-in has reached its step.
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_home->journal().size() > before; }));
        EXPECT_FALSE(process.waitFor(200ms).has_value()) << "returned instead of hanging";
        process.signal(SIGTERM);
        const auto exit = process.waitFor(10s);
        ASSERT_TRUE(exit.has_value());
        // The hung tool must die from the signal itself, not catch it and exit with a status of
        // its own.
        EXPECT_TRUE(exit->signaled && exit->code == SIGTERM);
        // Lifts the hang before the next command, so that each round has just one fault in force.
        m_home->clear(command.step);
    }
    EXPECT_FALSE(m_home->isEmulatorRunning());
    const QList<StepCommand> commands = stepCommands();
    // Each adb command must be journaled once, whatever step it hangs at: 24 of the table's 27
    // rows use adb, so 24 entries are expected.
    EXPECT_EQ(m_home->journalCount("adb"),
              std::count_if(commands.begin(), commands.end(), [](const StepCommand &c) { return c.tool == "adb"; }));
}

TEST_F(FaultInjection, UnknownStepsAreRefused)
{
    // Misspelled steps must throw rather than be stored, since a fault that no tool looks up would
    // let a test pass without testing anything. "emulator" is the name of a tool, not of a step.
    EXPECT_THROW(m_home->failAt("adb-reboot", "x"), std::invalid_argument);
    EXPECT_THROW(m_home->hangAt("emulator"), std::invalid_argument);
}
