#include "AndroidSimulatorFixture.h"
#include "InputBridgeService.h"
#include "RecordingAdb.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include "LauncherPaths.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {
struct Status {
    bool active;
    bool failed;
    bool operator==(const Status &) const = default;
};

class InputBridgeTest : public X11DesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(X11DesktopTest::SetUp());
        auto paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("resources"));
        adb = std::make_unique<RecordingAdb>(paths.adb(), dir.filePath("adb-records"));
        bridge = std::make_unique<InputBridgeService>(host);
        bridge->observeStatus([this](bool active, bool failed) { statuses.push_back({active, failed}); });
    }

    // The bridge ends its sessions, tap threads and all, before its destructor returns.
    void TearDown() override { bridge.reset(); }

    // Starts the bridge over `emulator` in gameplay and waits until a key would act.
    void startInGameplay(const EmulatorWindow &emulator)
    {
        adb->setActivity(RecordingAdb::gameplayDump());
        bridge->start(qint32(emulator.pid()), adb->path(), 1600, 900, "com.riotgames.league.teamfighttactics");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !statuses.empty() && statuses.back() == Status{true, false}; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !adb->shells().isEmpty() && adb->calls().size() >= 2; }));
        QThread::msleep(100); // the first poll's answer is stored
    }

    // Waits until a query that started after now has answered (two more calls: the one that may
    // be under way, and the next).
    void waitForFreshPoll()
    {
        const qsizetype calls = adb->calls().size();
        ASSERT_TRUE(testsupport::waitUntil([&] { return adb->calls().size() >= calls + 2; }, 15s));
        QThread::msleep(100);
    }

    bool keyReached(const EmulatorWindow &window, const QString &line, std::chrono::milliseconds timeout = 3s)
    {
        return testsupport::waitUntil([&] { return window.recorded().contains(line); }, timeout);
    }

    std::unique_ptr<RecordingAdb> adb;
    std::unique_ptr<InputBridgeService> bridge;
    std::vector<Status> statuses;
};

const QString rerollTap = QStringLiteral("input tap 1528 711");

// Whether a process has exited: gone, or a zombie its parent has not reaped yet.
bool hasEnded(pid_t pid)
{
    const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    // "pid (name) S ...": the state follows the name, which may itself hold spaces.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd > 0 && stat.size() > nameEnd + 2 && stat.at(nameEnd + 2) == 'Z';
}

const QString gamePackage = QStringLiteral("com.riotgames.league.teamfighttactics");

// The bridge over the simulated device: the SDK's adb stand-in answers the activity query
// from the running game and runs every shell line in the device, whose journal records each
// touch. Faults the device cannot produce stay with the recording adb above.
class InputBridgeOnDevice : public SharedXSession<AndroidSimulator> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session->ready()) << "Xvfb with openbox did not start";
        // The bridge's adb runs see this process's environment: no leak check at each exit.
        if (qEnvironmentVariableIsSet("ASAN_OPTIONS") && !qEnvironmentVariable("ASAN_OPTIONS").endsWith("detect_leaks=0"))
            qputenv("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS").toUtf8() + ":detect_leaks=0");
        AndroidSimulator::SetUp();
        const GameRelease release = fixtureGame(gamePackage);
        startEmulator(true);
        ASSERT_TRUE(waitForState(true));
        ASSERT_TRUE(adb(QStringList{"install-multiple", "-r"} + apkPaths(release)).exit.succeeded());
        m_home->setGameStartSeconds(0.05);
        ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", gamePackage + "/com.epicgames.unreal.GameActivity"})
                        .exit.succeeded());
        host = makeX11DesktopHost(session->display());
        bridge = std::make_unique<InputBridgeService>(host);
        bridge->observeStatus([this](bool active, bool failed) { statuses.push_back({active, failed}); });
    }

    void TearDown() override
    {
        bridge.reset();
        if (m_emulator)
            killEmulator();
        AndroidSimulator::TearDown();
    }

    // Starts the bridge over `emulator` and waits until the tap is on, the shell is open and
    // an activity query has answered.
    void startBridge(const EmulatorWindow &emulator, const HotkeyKeymap &keymap = HotkeyKeymap::defaults())
    {
        bridge->start(qint32(emulator.pid()), m_paths->adb(), 1600, 900, gamePackage, keymap);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !statuses.empty() && statuses.back() == Status{true, false}; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return shellStarts() >= 1 && deviceCommands("dumpsys").size() >= 1; }));
        QThread::msleep(100); // the first poll's answer is stored
    }

    // Waits until an activity query that started after now has answered.
    void waitForFreshPoll()
    {
        const qsizetype queries = deviceCommands("dumpsys").size();
        ASSERT_TRUE(testsupport::waitUntil([&] { return deviceCommands("dumpsys").size() >= queries + 2; }, 15s));
        QThread::msleep(100);
    }

    // The device commands named `name` that ran, each as one line ("input tap 1528 711").
    QStringList deviceCommands(const QString &name) const
    {
        QStringList lines;
        for (const QStringList &entry : m_home->deviceJournal())
            if (entry.value(0) == name)
                lines << entry.join(QLatin1Char(' '));
        return lines;
    }
    QStringList touches() const { return deviceCommands(QStringLiteral("input")); }

    // How many long-lived `adb shell`s were started.
    int shellStarts() const
    {
        return int(m_home->journal().count(QStringList{"adb", "-P", "5038", "-s", "emulator-5582", "shell"}));
    }

    bool keyReached(const EmulatorWindow &window, const QString &line, std::chrono::milliseconds timeout = 3s)
    {
        return testsupport::waitUntil([&] { return window.recorded().contains(line); }, timeout);
    }
    QString record(const QString &name) const { return m_dir.filePath(name); }

    std::shared_ptr<DesktopHost> host;
    std::unique_ptr<InputBridgeService> bridge;
    std::vector<Status> statuses;
};
}

TEST_F(InputBridgeOnDevice, HotkeysBecomeTouchesOnTheDeviceAndNeverReachTheGame)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0, {"--display-size", "1600x900", "--width", "800"});
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);

    // The adb command lines, exactly.
    const QList<QStringList> calls = m_home->journal();
    EXPECT_TRUE(calls.contains(QStringList({"adb", "-P", "5038", "-s", "emulator-5582", "shell"})));
    EXPECT_TRUE(calls.contains(QStringList({"adb", "-P", "5038", "-s", "emulator-5582", "shell",
                                            "dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='"})));

    session->xdotool({"key", "d"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return touches() == QStringList{rerollTap}; }));

    // Held: one tap for the press, nothing for the repeats or the release.
    session->xdotool({"keydown", "d", "sleep", "0.8", "keyup", "d"});
    // Control+D goes to the game untouched; Q (no hotkey) is withheld; Space and Tab act.
    session->xdotool({"key", "ctrl+d", "q", "space", "Tab", "Tab", "v"});
    ASSERT_TRUE(keyReached(emulator, "press 40 4"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return touches().size() == 6; })) << touches().join('|').toStdString();
    EXPECT_EQ(touches(), QStringList({rerollTap, rerollTap, "input tap 1536 837", "input tap 46 36", "input tap 94 36",
                                      "input tap 1515 36"}));
    EXPECT_EQ(recordedPresses(emulator.recorded()), QStringList{"press 40 4"}) << "the game saw none of the others";
    EXPECT_EQ(shellStarts(), 1) << "one long-lived shell";

    // A right click over the game is withheld: a left click after it arrives alone.
    session->xdotool({"mousemove", "--sync", "300", "300", "click", "3", "click", "1"});
    ASSERT_TRUE(keyReached(emulator, "button-press 1 0"));
    EXPECT_FALSE(emulator.recorded().join(' ').contains("button-press 3"));
}

TEST_F(InputBridgeOnDevice, ThePlayersKeysTapAndTheKeysTheyReplacedActNoMore)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0, {"--display-size", "1600x900", "--width", "800"});
    ASSERT_TRUE(emulator.waitUntilActive());
    const HotkeyKeymap keymap = HotkeyKeymap::defaults()
                                    .bound(BridgeAction::reroll, 0x0F) // R
                                    .keymap->turnedOff(BridgeAction::togglePlayersAndDamage);
    startBridge(emulator, keymap);

    // D and V are ordinary keys now, withheld over the game like any other; R rerolls.
    session->xdotool({"key", "d", "v", "r", "space", "ctrl+d"});
    ASSERT_TRUE(keyReached(emulator, "press 40 4"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return touches().size() == 2; })) << touches().join('|').toStdString();
    EXPECT_EQ(touches(), QStringList({rerollTap, "input tap 1536 837"}));
    EXPECT_EQ(recordedPresses(emulator.recorded()), QStringList{"press 40 4"}) << "the game saw none of the others";
}

TEST_F(InputBridgeOnDevice, FastBurstsOnABusyMachineWithholdEveryKeyButTheLetThroughOnes)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);

    CpuBurner busy;
    // Hotkeys and plain keys right after keys with Control, with no pause between keys; the
    // last Control+V tells when everything typed before it has been decided.
    QStringList burst{"key", "--delay", "0"};
    QStringList expectedPresses, expectedTouches;
    for (int round = 0; round < 6; ++round) {
        burst << "ctrl+d" << "q" << "ctrl+e" << "d" << "space" << "ctrl+q" << "w" << "Tab" << "ctrl+d" << "f";
        expectedPresses << "press 40 4" << "press 26 4" << "press 24 4" << "press 40 4";
        expectedTouches << rerollTap << "input tap 1536 837" << (round % 2 ? "input tap 94 36" : "input tap 46 36")
                        << "input tap 51 833";
    }
    burst << "ctrl+v";
    expectedPresses << "press 55 4";
    session->xdotool(burst);
    ASSERT_TRUE(keyReached(emulator, "press 55 4", 20s));
    EXPECT_EQ(recordedPresses(emulator.recorded()), expectedPresses);
    EXPECT_TRUE(testsupport::waitUntil([&] { return touches().size() >= expectedTouches.size(); }, 30s));
    EXPECT_EQ(touches(), expectedTouches);
}

TEST_F(InputBridgeOnDevice, KeysPassOutsideGameplayAndOutsideTheGame)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);
    // In gameplay D acts, so what follows shows keys let through, not a tap that is off.
    session->xdotool({"key", "d"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return touches() == QStringList{rerollTap}; }));

    // The game's sign-in page in front: every key reaches the emulator.
    m_home->setGameActivity(SimulatorHome::signInActivity());
    waitForFreshPoll();
    session->xdotool({"key", "d", "space"});
    EXPECT_TRUE(keyReached(emulator, "press 40 0"));
    EXPECT_TRUE(keyReached(emulator, "press 65 0"));

    // Gameplay again, but another application in front: nothing is touched.
    m_home->setGameActivity(SimulatorHome::gameplayActivity());
    waitForFreshPoll();
    EmulatorWindow other(*session, record("other.txt"), 4242, {"--position", "600,500"});
    ASSERT_TRUE(other.waitUntilActive());
    session->xdotool({"key", "d", "e"});
    EXPECT_TRUE(keyReached(other, "press 40 0"));
    EXPECT_TRUE(keyReached(other, "press 26 0"));
    EXPECT_EQ(touches(), QStringList{rerollTap});
}

TEST_F(InputBridgeOnDevice, SellDragsTheUnitUnderTheCursorToTheNearerSide)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0,
                            {"--display-size", "1600x900", "--width", "800", "--position", "100,100"});
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);
    HostRect bounds;
    for (const HostWindow &window : host->onScreenWindows().value_or(QList<HostWindow>()))
        if (window.ownerPID == emulator.pid())
            bounds = window.bounds;
    ASSERT_EQ(bounds.width, 800);
    const double contentTop = bounds.y + bounds.height - 450;

    // A quarter across and half down the content: source (400, 450), sold on the left.
    session->xdotool({"mousemove", "--sync", QString::number(bounds.x + 200), QString::number(contentTop + 225)});
    session->xdotool({"key", "e"});
    // Three quarters across: sold on the right.
    session->xdotool({"mousemove", "--sync", QString::number(bounds.x + 600), QString::number(contentTop + 225)});
    session->xdotool({"key", "e"});
    // Over the title bar: nothing is sent, the key is still withheld.
    session->xdotool({"mousemove", "--sync", QString::number(bounds.x + 600), QString::number(bounds.y + 2)});
    session->xdotool({"key", "e", "d"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return touches().size() >= 7; }, 15s)) << touches().join('|').toStdString();
    EXPECT_EQ(touches(), QStringList({"input motionevent DOWN 400 450", "input motionevent MOVE 40 846",
                                      "input motionevent UP 40 846", "input motionevent DOWN 1200 450",
                                      "input motionevent MOVE 1560 846", "input motionevent UP 1560 846", rerollTap}));
    EXPECT_FALSE(emulator.recorded().contains("press 26 0"));
}

TEST_F(InputBridgeOnDevice, AKilledShellIsReopenedAndStopLetsKeysThrough)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bridge->shellProcessID() > 0; }));
    const pid_t first = bridge->shellProcessID();

    // The next key must find the shell dead, not merely signalled: a busy machine can take a
    // while to end it, and a line written meanwhile goes into a pipe no one reads any more.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return hasEnded(first); }));
    // A key that finds the last activity answer more than three seconds old goes to the game
    // instead, which a busy machine can cause, so D is pressed until one acts.
    const auto passedToGame = [&] { return recordedPresses(emulator.recorded()).count("press 40 0"); };
    qsizetype pressed = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        session->xdotool({"key", "d"});
        ++pressed;
        return testsupport::waitUntil([&] { return !touches().isEmpty(); }, 2s);
    }, 30s)) << recordedPresses(emulator.recorded()).join('|').toStdString();
    // Each press either acted or reached the game, never both and never neither.
    EXPECT_TRUE(testsupport::waitUntil([&] { return touches().size() + passedToGame() == pressed; }))
        << touches().join('|').toStdString() << " / " << passedToGame() << " of " << pressed;
    const QStringList acted = touches();
    EXPECT_EQ(acted.count(rerollTap), acted.size()) << acted.join('|').toStdString();
    EXPECT_EQ(shellStarts(), 2);
    const pid_t second = bridge->shellProcessID();
    EXPECT_NE(second, first);

    bridge->stop();
    const qsizetype passed = passedToGame();
    session->xdotool({"key", "d"});
    EXPECT_TRUE(testsupport::waitUntil([&] { return passedToGame() == passed + 1; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !statuses.empty() && statuses.back() == Status{false, false}; }));
    // Once the dispatcher has reached the stop (its shell is gone), no adb process starts again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return hasEnded(second); }));
    const qsizetype calls = m_home->journal().size();
    QThread::msleep(1300);
    EXPECT_EQ(m_home->journal().size(), calls);
    EXPECT_EQ(touches(), acted);
}

TEST_F(InputBridgeOnDevice, BadActivityAnswersLetKeysThroughAndTheNextGoodOneRecovers)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startBridge(emulator);
    const QString query = QStringLiteral("dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='");
    const auto queries = [&] {
        return m_home->journal().count(QStringList{"adb", "-P", "5038", "-s", "emulator-5582", "shell", query});
    };

    struct Case {
        const char *name;
        std::function<void()> fault;
        bool hangs;
    };
    const Case cases[] = {
        // The device's grep passes the line it matches on, however long.
        {"megabytes of output", [&] {
             m_home->outputAt("device-dumpsys", "  topResumedActivity=ActivityRecord{" + QString(3 << 20, 'x') + "\n");
         }, false},
        {"no topResumedActivity line", [&] { m_home->outputAt("device-dumpsys", "  mResumedActivity: none\n"); }, false},
        {"a failing query", [&] { m_home->failAt("device-dumpsys", "error: closed"); }, false},
        {"a query that hangs", [&] { m_home->hangAt("device-dumpsys"); }, true},
    };
    // Each press of D either acts or reaches the game, never both and never neither; a press
    // is only counted once its effect has shown.
    const auto passedToGame = [&] { return recordedPresses(emulator.recorded()).count("press 40 0"); };
    qsizetype pressed = 0;
    const auto pressD = [&] {
        session->xdotool({"key", "d"});
        ++pressed;
    };
    const auto settled = [&] {
        return testsupport::waitUntil([&] { return touches().size() + passedToGame() == pressed; });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settled());
        const qsizetype before = queries();
        const qsizetype touched = touches().size();
        const qsizetype passed = passedToGame();
        c.fault();
        if (c.hangs) {
            // The query after the fault never answers: three seconds on, the last answer is too old.
            ASSERT_TRUE(testsupport::waitUntil([&] { return queries() > before + 1; }, 15s));
            QThread::msleep(3500);
        } else {
            ASSERT_TRUE(testsupport::waitUntil([&] { return queries() >= before + 2; }, 15s));
            QThread::msleep(100);
        }
        pressD();
        EXPECT_TRUE(testsupport::waitUntil([&] { return passedToGame() == passed + 1; }))
            << "D reaches the game while the state is unknown";
        EXPECT_EQ(touches().size(), touched);

        // Without the fault, a later poll brings the hotkeys back.
        m_home->clear("device-dumpsys");
        EXPECT_TRUE(testsupport::waitUntil([&] {
            pressD();
            return testsupport::waitUntil([&] { return touches().size() > touched; }, 2s);
        }, 20s));
    }
    EXPECT_TRUE(settled());
}

// Invalid UTF-8 cannot come out of the device's output faults, which are text.
TEST_F(InputBridgeTest, AnActivityAnswerInInvalidUtf8LetsKeysThroughUntilAGoodOne)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startInGameplay(emulator);
    // Every adb run gets the server port and no mDNS discovery on top of our environment.
    EXPECT_EQ(testsupport::readFile(dir.filePath("adb-records/environment")), QByteArray("5038|\n"));

    adb->setActivity(RecordingAdb::gameplayDump() + "\xff\xfe\n");
    waitForFreshPoll();
    session->xdotool({"key", "d"});
    EXPECT_TRUE(keyReached(emulator, "press 40 0"));
    EXPECT_TRUE(adb->shellLines().isEmpty());

    adb->setActivity(RecordingAdb::gameplayDump());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        session->xdotool({"key", "d"});
        return adb->shellLines().contains(rerollTap);
    }, 10s));
}

// A command exits as soon as its session stops: whatever of the session were still running
// then would outlive the objects it uses.
TEST_F(InputBridgeTest, StopEndsTheSessionBeforeItReturns)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    startInGameplay(emulator);
    const pid_t shell = bridge->shellProcessID();
    ASSERT_GT(shell, 0);

    bridge->stop();
    EXPECT_TRUE(hasEnded(shell));
    EXPECT_EQ(bridge->shellProcessID(), -1);
}

TEST_F(InputBridgeTest, RefusedTapIsRetriedEveryTwoSecondsAndOnlyTheCurrentSessionReports)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    // Another client grabbing one key (F12) on the window makes the display refuse our grab of
    // every key, while all other keys still go to the window.
    xcb_connection_t *blocker = xcb_connect(session->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(blocker));
    const xcb_keycode_t f12 = 96;
    ASSERT_EQ(xcb_request_check(blocker, xcb_grab_key_checked(blocker, 1, session->windowOfPID(emulator.pid()), 0, f12,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);

    adb->setActivity(RecordingAdb::gameplayDump());
    bridge->start(qint32(emulator.pid()), adb->path(), 1600, 900, "com.riotgames.league.teamfighttactics");
    bridge->start(qint32(emulator.pid()), adb->path(), 1600, 900, "com.riotgames.league.teamfighttactics");
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::count(statuses.begin(), statuses.end(), Status{false, true}) >= 2; }, 6s));
    EXPECT_EQ(statuses.front(), (Status{false, true})) << "the replaced session's reports were dropped";

    // Keys still reach the game untouched while the bridge cannot see them.
    session->xdotool({"key", "d", "q"});
    EXPECT_TRUE(keyReached(emulator, "press 40 0"));
    EXPECT_TRUE(keyReached(emulator, "press 24 0"));
    xcb_disconnect(blocker);
    ASSERT_TRUE(testsupport::waitUntil([&] { return statuses.back() == Status{true, false}; }, 5s));
    QThread::msleep(300);
    session->xdotool({"key", "d"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return adb->shellLines() == QStringList{rerollTap}; }));
    // Whether the replaced session got to open its shell is a matter of timing; if it did, the
    // shell is closed, and only the current session's one runs.
    // The shells record themselves as they get going, not in the order they were started.
    const QList<pid_t> shells = adb->shells();
    const pid_t current = bridge->shellProcessID();
    EXPECT_TRUE(shells.contains(current));
    for (pid_t shell : shells) {
        if (shell != current) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return hasEnded(shell); })) << "the replaced session's shell still runs";
        }
    }

    LauncherHotkeyFacts facts = InputBridgeService::permissionFacts(true, false, *host);
    EXPECT_EQ(facts, (LauncherHotkeyFacts{true, true, false}));
    auto unreachable = makeX11DesktopHost(":4093");
    EXPECT_EQ(InputBridgeService::permissionFacts(false, true, *unreachable), (LauncherHotkeyFacts{false, false, true}));
}
