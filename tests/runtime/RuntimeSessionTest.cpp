#include "LauncherError.h"
#include "RuntimeFixture.h"
#include "SimulatorHome.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace testsupport;
using namespace std::chrono_literals;
using Kind = RuntimeEvent::Kind;

namespace {
// Sessions with the bundle's real runtime scripts, the real game host and the simulated
// device: the emulator boots, the overlay and profile land on the device, the game runs.
class RuntimeSessionTest : public ::testing::Test {
protected:
    // The device is installed first because the simulator's home is looked up from the SDK folder
    // that the installation lays out. The journal therefore already holds the provisioning
    // commands when a test begins.
    void SetUp() override
    {
        fixture.installDevice();
        home = std::make_unique<SimulatorHome>(SimulatorHome::forSdk(fixture.paths().sdk()));
        home->setGameStartSeconds(0.1);
        runtime = fixture.makeController();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, possibly with a session still running, so it
        // is stopped here before leftovers are counted.
        if (runtime && runtime->isRunning()) {
            runtime->stop();
            waitUntil([&] { return !runtime->isRunning(); }, 30s);
        }
        EXPECT_TRUE(waitUntil([&] { return sessionProcesses().isEmpty(); }, 10s))
            << "left running: " << sessionProcesses().join(" | ").toStdString();
        if (HasFailure()) // the scripts' and the emulator's own account of what happened
            std::cerr << readFile(fixture.paths().launcherLog()).toStdString();
    }

    // The handler keeps a pointer to `log`, so the log has to outlive the session: a test waits
    // for `stopped` before its log goes out of scope.
    void start(EventLog &log)
    {
        const auto c = fixture.configuration();
        runtime->start(c.edition, c.profile, c.effectsQuality, c.language, c.cpuCores, c.memoryMB, c.uiScalePercent,
                       c.state, c.gameRelease, c.gameResources, log.handler());
        // The pid is kept as a process group number, so children of the script are still found
        // when neither their executable nor their arguments mention the fixture.
        scriptGroups << runtime->scriptProcessID();
    }

    // Processes of this fixture: run from its folders, naming them, or in a script's group.
    QStringList sessionProcesses() const
    {
        QStringList found;
        const QString root = fixture.scratch("");
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // /proc also has folders that are not processes, and the test's own process must not
            // count as a leftover.
            bool isNumber = false;
            const qint64 pid = entry.toLongLong(&isNumber);
            if (!isNumber || pid == QCoreApplication::applicationPid() || !processIsAlive(pid))
                continue;
            const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // The kernel separates arguments with NUL bytes; spaces make the text searchable and
            // readable in the failure message.
            commandLine.replace('\0', ' ');
            // Takes what follows the process name. For "4242 (sh) S 1 4200" the pieces are "",
            // "S", "1" and "4200", so index 3 is the process group. A process that has just gone
            // yields empty pieces and group 0 instead of a failure.
            const QList<QByteArray> stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid)).split(')').value(1).split(' ');
            const qint64 group = stat.value(3).toLongLong();
            if (exe.startsWith(root) || commandLine.contains(root.toUtf8()) || scriptGroups.contains(group))
                found << QStringLiteral("%1 %2").arg(pid).arg(QString::fromUtf8(commandLine));
        }
        return found;
    }

    QString package() const { return fixture.release().packageName; }
    // Counts overlay installs over the whole life of the device. adb's `-p` marks a partial
    // install on top of an existing package, which tells the overlay apart from the full
    // installation made during provisioning.
    int overlayInstalls() const
    {
        int count = 0;
        for (const QStringList &line : home->journal())
            count += line.contains("install-multiple") && line.contains("-p");
        return count;
    }

    // Declared first and so destroyed last: the controller is gone before the temporary folder it
    // works in is removed.
    RuntimeFixture fixture;
    std::unique_ptr<SimulatorHome> home;
    std::unique_ptr<RuntimeController> runtime;
    QList<qint64> scriptGroups;
};

QString exeOf(qint64 pid) { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(); }

// Puts a `date` first on PATH whose seconds ("+%s", the script's wait clock) run 30 times as
// fast, so the script's one-minute waits end in two seconds; every other use is the real date.
class FastScriptClock {
public:
    explicit FastScriptClock(const QString &folder) : m_path(qgetenv("PATH"))
    {
        writeFile(folder + "/date",
                  "#!/bin/sh\n"
                  "if [ \"$#\" -eq 1 ] && [ \"$1\" = +%s ]; then\n"
                  "\tnanoseconds=$(/usr/bin/date +%s%N)\n"
                  "\techo $((nanoseconds / 1000000 * 30 / 1000))\n"
                  "\texit 0\n"
                  "fi\n"
                  "exec /usr/bin/date \"$@\"\n",
                  true);
        qputenv("PATH", folder.toUtf8() + ':' + m_path);
    }
    ~FastScriptClock() { qputenv("PATH", m_path); }

private:
    const QByteArray m_path;
};
}

TEST_F(RuntimeSessionTest, BootsInstallsPlaysAndStopsLeavingNothingBehind)
{
    EventLog log;
    start(log);
    // Waiting for `stopped` as well makes a failed launch end the wait at once, and the next line
    // then prints the last event's message instead of a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready) || log.stopped(); }, 60s));
    ASSERT_TRUE(log.has(Kind::ready)) << log.events.last().message.value_or("").toStdString();

    // booting first, then the emulator, the game's installation step and ready.
    ASSERT_EQ(log.events.first().event, Kind::booting);
    EXPECT_TRUE(log.events.first().message.has_value());
    const auto started = log.first(Kind::emulatorStarted);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->serial, "emulator-5582");
    // The game host became the emulator: the reported pid runs the emulator executable.
    EXPECT_EQ(exeOf(*started->pid), QFileInfo(fixture.paths().emulator()).canonicalFilePath());
    EXPECT_TRUE(home->isEmulatorRunning());
    // The order is checked by the first position of each kind, so other events in between do not
    // matter.
    const QList<Kind> kinds = log.kinds();
    EXPECT_LT(kinds.indexOf(Kind::emulatorStarted), kinds.indexOf(Kind::installingGame));
    EXPECT_LT(kinds.indexOf(Kind::installingGame), kinds.indexOf(Kind::ready));

    // The overlay's command line reached the game, and the profile reached the device.
    const qint64 game = home->gameProcessID(package());
    ASSERT_GT(game, 0);
    EXPECT_TRUE(processIsAlive(game));
    const QByteArray gameLog = readFile(home->gameLog(package()));
    EXPECT_TRUE(gameLog.contains("LogInit: Command Line: -project=\"../../../TFT/TFT.uproject\"")) << gameLog.toStdString();
    EXPECT_TRUE(gameLog.contains("-culture=en-US"));
    EXPECT_TRUE(gameLog.contains("Active device profile: [Android_MatchedFragments] base [Android]")) << gameLog.toStdString();
    EXPECT_EQ(overlayInstalls(), 1);

    QStringList emulatorLaunch;
    for (const QStringList &line : home->journal())
        if (line.value(0) == "emulator" && line.value(1) == "@Tft")
            emulatorLaunch = line; // the last: this session's
    EXPECT_TRUE(emulatorLaunch.contains("-no-snapshot"));
    EXPECT_FALSE(emulatorLaunch.contains("-no-window")) << "the session is visible";
    EXPECT_FALSE(emulatorLaunch.contains("-no-audio"));
    // The value of an option is the argument after it. If the option were absent, indexOf would
    // give -1 and value(0) would be "emulator", which fails the comparison.
    EXPECT_EQ(emulatorLaunch.value(emulatorLaunch.indexOf("-skin") + 1), "1600x900");
    EXPECT_EQ(emulatorLaunch.value(emulatorLaunch.indexOf("-cores") + 1), "4");

    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
    EXPECT_EQ(log.events.last().code, 0);
    // `stopped` is the last event and must not be delivered a second time.
    EXPECT_EQ(log.events.count(log.events.last()), 1);
    EXPECT_FALSE(home->isEmulatorRunning());
    // The pid was taken while the game ran, so this asks about that very process and not about
    // whatever the simulator now reports.
    EXPECT_FALSE(processIsAlive(game));
    EXPECT_GE(home->journalCount("adb", {"-s", "emulator-5582", "emu", "kill"}), 1);

    // A second launch with the same game and language reuses the overlay and does not
    // install it again.
    EventLog again;
    start(again);
    ASSERT_TRUE(waitUntil([&] { return again.has(Kind::ready) || again.stopped(); }, 60s));
    ASSERT_TRUE(again.has(Kind::ready)) << again.events.last().message.value_or("").toStdString();
    // The count covers both sessions, so it staying at 1 proves that the second launch installed
    // nothing.
    EXPECT_EQ(overlayInstalls(), 1);
    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return again.stopped(); }, 30s));
}

TEST_F(RuntimeSessionTest, TheGameEndingOnItsOwnOrCrashingIsReported)
{
    // Two full sessions run on the same device, and each must be stopped completely before the
    // next, since a running emulator makes a launch fail.
    for (const QString cue : {"exit", "crash"}) {
        SCOPED_TRACE(cue.toStdString());
        EventLog log;
        start(log);
        ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready) || log.stopped(); }, 60s));
        ASSERT_TRUE(log.has(Kind::ready));
        home->cueGame(cue);
        ASSERT_TRUE(waitUntil([&] { return log.has(Kind::gameStopped) || log.stopped(); }, 20s));
        EXPECT_TRUE(log.has(Kind::gameStopped));
        EXPECT_FALSE(log.stopped()) << "the script waits for the launcher to stop it";
        EXPECT_TRUE(home->isEmulatorRunning());
        runtime->stop();
        ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
        EXPECT_EQ(log.events.last().code, 0);
        // Checked after the stop, because ending the session must not report the game's end again.
        EXPECT_EQ(log.kinds().count(Kind::gameStopped), 1);
    }
    // Read after the loop, when the crash, the last cue, has been played.
    EXPECT_TRUE(readFile(home->gameLog(package())).contains("Fatal signal 6"));
}

TEST_F(RuntimeSessionTest, AnEmulatorThatDiesEndsTheSessionWithAnError)
{
    EventLog log;
    start(log);
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready) || log.stopped(); }, 60s));
    ASSERT_TRUE(log.has(Kind::ready));
    // SIGKILL cannot be caught, so the emulator gets no chance to shut down in order and the
    // script has to notice the loss by itself.
    const qint64 emulator = *log.first(Kind::emulatorStarted)->pid;
    ::kill(pid_t(emulator), SIGKILL);
    // Nothing calls stop() here; the session has to end on its own, with code 1 where a requested
    // stop gives 0.
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 20s));
    const auto error = log.first(Kind::error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Android Emulator exited unexpectedly");
    EXPECT_EQ(log.events.last().code, 1);
    EXPECT_LT(log.kinds().indexOf(Kind::error), log.kinds().indexOf(Kind::stopped));
}

TEST_F(RuntimeSessionTest, StoppingWhileBootingStopsTheEmulator)
{
    // A boot of 30 seconds leaves ample time to stop between `emulatorStarted` and `ready`.
    home->setBootSeconds(30);
    EventLog log;
    start(log);
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::emulatorStarted) || log.stopped(); }, 30s));
    ASSERT_TRUE(log.has(Kind::emulatorStarted));
    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
    EXPECT_EQ(log.events.last().code, 0);
    // A stop that was asked for is not an error, even though the device never finished booting.
    EXPECT_FALSE(log.has(Kind::error));
    EXPECT_FALSE(home->isEmulatorRunning());
}

TEST_F(RuntimeSessionTest, AnEmulatorAlreadyRunningIsAnErrorBeforeAnotherStarts)
{
    EventLog first;
    start(first);
    ASSERT_TRUE(waitUntil([&] { return first.has(Kind::ready) || first.stopped(); }, 60s));
    ASSERT_TRUE(first.has(Kind::ready));
    // A second controller on the same data root: its script finds the device already there.
    auto second = fixture.makeController();
    EventLog log;
    const auto c = fixture.configuration();
    second->start(c.edition, c.profile, c.effectsQuality, c.language, c.cpuCores, c.memoryMB, c.uiScalePercent, c.state,
                  c.gameRelease, c.gameResources, log.handler());
    // This launch bypasses `start`, so its group is added by hand for the leftover check in
    // TearDown.
    scriptGroups << second->scriptProcessID();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
    EXPECT_EQ(log.first(Kind::error)->message, "The TFT emulator is already running. Close it and try again.");
    EXPECT_FALSE(log.has(Kind::emulatorStarted));
    EXPECT_TRUE(home->isEmulatorRunning()) << "the other session's emulator was touched";
    // The first session was left running to show that the refused launch did not disturb it. It
    // has to end before `first` is destroyed, because its handler still writes there.
    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return first.stopped(); }, 30s));
}

// The launch waits for the game on the activity dump of Android 14 and later (no
// "mResumedActivity:"): it reaches ready on the device's own dump of the game in front, and a
// device that never brings the game's activity to the front (its sign-in page stays there)
// ends with the script's time-out.
TEST_F(RuntimeSessionTest, TheLaunchWaitsForTheGameOnTheAndroid36ActivityDump)
{
    const FastScriptClock clock(fixture.scratch("fast-clock"));
    {
        home->outputAt("device-dumpsys", QString::fromUtf8(androidFixture("activity-activities-game.txt")));
        EventLog log;
        start(log);
        ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready) || log.stopped(); }, 60s));
        ASSERT_TRUE(log.has(Kind::ready)) << log.events.last().message.value_or("").toStdString();
        runtime->stop();
        ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
        home->clear("device-dumpsys");
    }
    home->setGameActivity(SimulatorHome::signInActivity());
    EventLog log;
    start(log);
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 60s));
    EXPECT_FALSE(log.has(Kind::ready));
    const auto error = log.first(Kind::error);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "Timed out: TFT start");
    EXPECT_EQ(log.events.last().code, 1);
    EXPECT_FALSE(home->isEmulatorRunning());
}
