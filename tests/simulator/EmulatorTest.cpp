#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

using namespace std::chrono_literals;
using namespace testsupport;

TEST_F(AndroidSimulator, AccelCheckConfirmsTheHypervisor)
{
    const ToolResult check = run(m_paths->emulator(), {"-accel-check"});
    EXPECT_TRUE(check.exit.succeeded());
    EXPECT_EQ(check.out, "accel:\n0\nHVF (version 1) is installed and usable.\naccel\n");
    EXPECT_EQ(m_home->journal().back(), QStringList({"emulator", "-accel-check"}));
}

TEST_F(AndroidSimulator, EmulatorRefusesAnIncompleteDeviceOrBadArguments)
{
    // An empty removed leaves the files alone; empty arguments stand for the normal command line,
    // so such a case differs only by its missing file.
    struct Case {
        const char *name;
        QString removed; // moved aside for the case
        QStringList arguments;
        const char *message;
    };
    const QString avd = m_paths->avdDirectory();
    const QList<Case> cases{
        {"no pointer file", m_paths->avdINI(), {}, "Unknown AVD name [Tft]"},
        {"no config.ini", avd + "/config.ini", {}, "config.ini"},
        {"no data disk", avd + "/userdata-qemu.img", {}, "userdata-qemu.img"},
        {"no system image", m_paths->systemImage() + "/system.img", {}, "Broken AVD system path"},
        {"odd port", {}, {"@Tft", "-port", "5583"}, "-port must be an even number"},
        {"unknown option", {}, {"@Tft", "-port", "5582", "-frobnicate"}, "unknown option: -frobnicate"},
        {"no device name", {}, {"-port", "5582"}, "No AVD specified"},
        {"bad memory", {}, {"@Tft", "-memory", "lots"}, "-memory needs a positive integer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is renamed rather than deleted, so it can be put back for the next case, which
        // expects a complete device apart from its own defect.
        if (!c.removed.isEmpty()) {
            ASSERT_TRUE(QFile::rename(c.removed, c.removed + ".away"));
        }
        const ToolResult result = run(m_paths->emulator(), c.arguments.isEmpty() ? emulatorArguments(false) : c.arguments);
        EXPECT_EQ(result.exit.code, 1) << result;
        EXPECT_TRUE(result.err.contains(c.message)) << result;
        EXPECT_FALSE(m_home->isEmulatorRunning());
        if (!c.removed.isEmpty()) {
            ASSERT_TRUE(QFile::rename(c.removed + ".away", c.removed));
        }
    }
}

TEST_F(AndroidSimulator, ASecondEmulatorOnTheSamePortIsRefused)
{
    startEmulator(true);
    ASSERT_TRUE(waitForState(false));
    const qint64 first = m_emulator->pid();
    const ToolResult second = run(m_paths->emulator(), emulatorArguments(false));
    EXPECT_EQ(second.exit.code, 1);
    EXPECT_TRUE(second.err.contains("already running on port 5582")) << second;
    // The refusal names the process that holds the port, so the first emulator's ID must appear in
    // the text.
    EXPECT_TRUE(second.err.contains(QByteArray::number(first))) << second;
    EXPECT_TRUE(emulatorProcessIDs(m_paths->root()).contains(first));
    // The refused start must not disturb the first device.
    EXPECT_EQ(adb({"get-state"}).out, "device\n");
    killEmulator();
}

TEST_F(AndroidSimulator, StopSignalsEndTheEmulatorCleanly)
{
    // Each signal gets its own emulator and must lead to a normal exit with status 0, not to death
    // by the signal.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        startEmulator(false);
        ASSERT_TRUE(waitForState(true));
        ASSERT_EQ(adb({"root"}).exit.code, 0);
        // adbd restarts as root and the server reconnects; a device lost before that stays
        // "offline" in the server until it gives up.
        ASSERT_TRUE(waitForState(true));
        m_emulator->signal(signalNumber);
        const auto exit = m_emulator->waitFor(10s);
        ASSERT_TRUE(exit.has_value());
        EXPECT_TRUE(exit->succeeded());
        EXPECT_FALSE(m_home->isEmulatorRunning());
        // The server lists the lost device as offline until it has seen the connection close.
        ToolResult state;
        // The lambda stores each answer in state, so the checks and the failure message see the
        // last one polled.
        EXPECT_TRUE(waitUntil([&] { return (state = adb({"get-state"})).err != "error: device offline\n"; }, 10s)) << state;
        EXPECT_EQ(state.err, "error: device 'emulator-5582' not found\n");
        // A clean stop removes the run files, unlike the SIGKILL in the next test.
        EXPECT_TRUE(QDir(m_home->path() + "/device/run").isEmpty());
    }
}

TEST_F(AndroidSimulator, AKilledEmulatorLeavesNothingBelievable)
{
    startEmulator(false);
    ASSERT_TRUE(waitForState(true));
    ASSERT_EQ(adb({"root"}).exit.code, 0);
    m_emulator->kill(); // SIGKILL: no chance to clean up its markers
    // The markers are still there, so the answer has to depend on the process being alive and not
    // on the files alone.
    EXPECT_FALSE(m_home->isEmulatorRunning());
    EXPECT_EQ(adb({"get-state"}).exit.code, 1);
    EXPECT_EQ(adb({"emu", "kill"}).exit.code, 1);

    // A new emulator starts over: online, not yet booted, not root.
    m_home->setBootSeconds(30);
    startEmulator(false);
    ASSERT_TRUE(waitForState(false));
    // A boot time of 30 seconds keeps the device unbooted here; an unset property prints as an
    // empty line.
    EXPECT_EQ(adb({"shell", "getprop", "sys.boot_completed"}).out, "\n");
    // The root state of the killed emulator must not carry over to the new one.
    EXPECT_EQ(adb({"shell", "id", "-u"}).out, "2000\n");
    killEmulator();
}

TEST_F(AndroidSimulator, TimingsComeFromTheConfiguration)
{
    m_home->setAdbDelaySeconds(30);
    startEmulator(false);
    std::this_thread::sleep_for(300ms);
    // After 300 ms the 30-second delay is far from over, so the process runs while adb does not
    // know the device yet.
    EXPECT_EQ(adb({"get-state"}).exit.code, 1) << "adb sees the device before its delay";
    EXPECT_TRUE(m_emulator->isRunning());
    m_emulator->signal(SIGTERM);
    ASSERT_TRUE(m_emulator->waitFor(10s).has_value());

    // Written straight to the file to get text that is not a number into the setting; the emulator
    // must then refuse to start.
    writeFile(m_home->path() + "/config/boot-seconds", "soon\n");
    const ToolResult invalid = run(m_paths->emulator(), emulatorArguments(false));
    EXPECT_EQ(invalid.exit.code, 1);
    EXPECT_TRUE(invalid.err.contains("config/boot-seconds must be a number of seconds")) << invalid;
}
