// The sign-in page repair against the simulated device: the game shows its sign-in
// activity, whose WebView is a real headless Chromium, reached through the device's
// adb forward to its DevTools socket.
#include "AndroidSimulatorFixture.h"
#include "RiotLoginAnimationRepairService.h"
#include "RiotLoginDevTools.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <signal.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");
const QString successLine =
    QStringLiteral("Riot login WebView: removed finished field animations; focus, keyboard, and form data were unchanged.");

bool waitWithEvents(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

class LoginRepairOnDevice : public AndroidSimulator {
protected:
    void SetUp() override
    {
        AndroidSimulator::SetUp();
        ASSERT_NO_FATAL_FAILURE(bootWithFixtureGame(package));
        m_home->setGameActivity(SimulatorHome::signInActivity());
    }
    void TearDown() override
    {
        killEmulator();
        AndroidSimulator::TearDown();
    }
    qint64 startGame(bool restart)
    {
        QStringList start{"shell", "am", "start", "-W"};
        if (restart)
            start << "-S";
        EXPECT_TRUE(adb(start + QStringList{"-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());
        return m_home->gameProcessID(package);
    }
    int successes() const
    {
        return int(QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n')).filter(successLine).size());
    }
    // The launcher's own adb calls (through ANDROID_ADB_SERVER_PORT, so without -P).
    int launcherForwardCalls(const QString &what) const
    {
        int count = 0;
        for (const QStringList &call : m_home->journal())
            if (call.value(0) == "adb" && call.value(1) == "-s" && call.value(3) == "forward" && call.value(4) == what)
                ++count;
        return count;
    }
    // The fields' state read over the protocol, through a forward of the test's own.
    QJsonObject pageState(qint64 game)
    {
        const ToolResult forward = adb({"forward", "tcp:0", QStringLiteral("localabstract:webview_devtools_remote_%1").arg(game)});
        EXPECT_TRUE(forward.exit.succeeded()) << forward;
        const quint16 port = quint16(forward.out.trimmed().toUInt());
        QJsonObject value;
        try {
            CDPConnection connection;
            connection.start(RiotLoginDevTools::chooseTarget(RiotLoginDevTools::fetchTargets(port)));
            const QJsonObject reply = connection.call(
                QStringLiteral("Runtime.evaluate"),
                {{QStringLiteral("expression"),
                  QStringLiteral("(() => { const w = Array.from(document.querySelectorAll('.field__input--animate'));"
                                 " return { animations: w.reduce((n, e) => n + e.getAnimations().length, 0),"
                                 " opacity: w.map((e) => getComputedStyle(e).opacity).join(','),"
                                 " visible: w.every((e) => e.querySelector('input').getBoundingClientRect().height > 0),"
                                 " user: document.querySelector('input[name=\"username\"]').value }; })()")},
                 {QStringLiteral("returnByValue"), true}});
            connection.close();
            value = reply[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")].toObject();
        } catch (const RepairError &error) {
            ADD_FAILURE() << error.description().toStdString();
        }
        EXPECT_TRUE(adb({"forward", "--remove", QStringLiteral("tcp:%1").arg(port)}).exit.succeeded());
        return value;
    }
    QString m_log = m_dir.filePath(QStringLiteral("launcher.log"));
};
}

TEST_F(LoginRepairOnDevice, RepairsTheGamesSignInPageOncePerGameProcessAndLeavesNothingBehind)
{
    const qint64 first = startGame(false);
    ASSERT_GT(first, 0);
    RiotLoginAnimationRepairService service;
    service.start(m_paths->adb(), m_log, package);
    ASSERT_TRUE(waitWithEvents([&] { return successes() == 1; }, 60s)) << readFile(m_log).toStdString();

    // The page in the game's WebView: the fields' animations are gone and they show, with
    // what the player typed left as it was.
    const QJsonObject state = pageState(first);
    EXPECT_EQ(state[QStringLiteral("animations")].toInt(-1), 0);
    EXPECT_EQ(state[QStringLiteral("opacity")].toString(), QStringLiteral("1,1"));
    EXPECT_TRUE(state[QStringLiteral("visible")].toBool());
    EXPECT_EQ(state[QStringLiteral("user")].toString(), QStringLiteral("summoner"));

    // The same process on the same page is repaired once; every forward was removed.
    QThread::msleep(1500);
    EXPECT_EQ(successes(), 1);
    EXPECT_GE(launcherForwardCalls(QStringLiteral("tcp:0")), 1);
    EXPECT_EQ(launcherForwardCalls(QStringLiteral("tcp:0")), launcherForwardCalls(QStringLiteral("--remove")));
    EXPECT_EQ(adb({"forward", "--list"}).out.trimmed(), QByteArray()); // adb prints an empty list as one line feed

    // A new game process shows a new page, which is repaired again.
    const qint64 second = startGame(true);
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitWithEvents([&] { return successes() == 2; }, 60s)) << readFile(m_log).toStdString();
    EXPECT_EQ(pageState(second)[QStringLiteral("animations")].toInt(-1), 0);

    // Stopped, and the game gone: no forward, no Chromium, no adb left.
    service.stop();
    EXPECT_TRUE(waitUntil([&] { return adb({"forward", "--list"}).out.trimmed().isEmpty(); }, 5s));
    EXPECT_TRUE(adb({"shell", "am", "force-stop", package}).exit.succeeded());
    EXPECT_TRUE(waitUntil([&] { return adbAndShellProcesses().isEmpty(); }, 10s)) << adbAndShellProcesses().size();
}

// The sign-in page's Chromium stopped: its endpoint accepts (the kernel completes the
// connection) and never answers, so the watch loop sits in its target-list wait. A start
// right after stop runs the new loop only once the old one has returned, its forward removed.
TEST_F(LoginRepairOnDevice, StartRightAfterStopRunsTheNewLoopAfterTheOldOneHasRemovedItsForward)
{
    const qint64 game = startGame(false);
    ASSERT_GT(game, 0);
    const QString record =
        m_home->path() + QStringLiteral("/device/run/webview/webview_devtools_remote_%1").arg(game);
    // "<port> <process group>", the port 0 until Chromium listens.
    const auto published = [&] { return QString::fromUtf8(readFile(record)).split(QLatin1Char(' ')); };
    ASSERT_TRUE(waitUntil([&] { return published().value(0).toInt() > 0; }, 30s)) << "the WebView never listened";
    const pid_t chromium = pid_t(published().value(1).toInt());
    ASSERT_GT(chromium, 1);
    ASSERT_EQ(::kill(-chromium, SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(-chromium, SIGCONT); });

    const auto launcherCalls = [&] {
        QList<QStringList> calls;
        for (const QStringList &call : m_home->journal())
            if (call.value(0) == "adb" && call.value(1) == "-s")
                calls << call.mid(3);
        return calls;
    };
    const auto isForward = [](const QStringList &call) { return call.mid(0, 2) == QStringList{"forward", "tcp:0"}; };

    RiotLoginAnimationRepairService service;
    service.start(m_paths->adb(), m_log, package);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto calls = launcherCalls();
            return std::any_of(calls.begin(), calls.end(), isForward);
        },
        30s));
    service.stop();
    service.start(m_paths->adb(), m_log, package);

    // The new loop's first call comes after the old loop's last, the forward's removal.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto calls = launcherCalls();
            const auto forward = std::find_if(calls.begin(), calls.end(), isForward);
            return std::count(forward, calls.end(), QStringList{"get-state"}) > 0;
        },
        30s));
    const auto calls = launcherCalls();
    const qsizetype forward = std::find_if(calls.begin(), calls.end(), isForward) - calls.begin();
    ASSERT_LT(forward + 1, calls.size());
    EXPECT_EQ(calls[forward + 1].mid(0, 2), (QStringList{"forward", "--remove"})) << calls[forward + 1].join(' ').toStdString();
    EXPECT_EQ(calls.mid(forward + 2).value(0), QStringList{"get-state"});

    // Chromium answering again, the new loop repairs the page.
    ::kill(-chromium, SIGCONT);
    ASSERT_TRUE(waitWithEvents([&] { return successes() == 1; }, 60s)) << readFile(m_log).toStdString();
    service.stop();
    EXPECT_TRUE(waitUntil([&] { return adb({"forward", "--list"}).out.trimmed().isEmpty(); }, 10s));
}
