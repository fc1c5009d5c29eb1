#include "AndroidSimulatorFixture.h"

#include "LoopbackPort.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

// A booted device with the game installed and its sign-in page in front.
class DeviceWebView : public AndroidSimulator {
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
        EXPECT_TRUE(waitUntil([&] { return adbAndShellProcesses().isEmpty(); }, 10s)) << "a forward or WebView outlived the device";
        AndroidSimulator::TearDown();
    }
    // The loopback HTTP endpoint at `port`, fetched with curl: the body, or empty.
    QByteArray fetch(quint16 port, const QString &path)
    {
        return run(QStringLiteral("/usr/bin/curl"), {"-s", "--max-time", "5", QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)}).out;
    }
    quint16 forward(const QString &socket)
    {
        const ToolResult result = adb({"forward", "tcp:0", "localabstract:" + socket});
        EXPECT_TRUE(result.exit.succeeded()) << result;
        return quint16(result.out.trimmed().toUInt());
    }
};
}

TEST_F(DeviceWebView, AForwardReachesTheSignInPagesDevToolsOnlyWhileTheGameShowsIt)
{
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());
    const qint64 game = m_home->gameProcessID(package);
    ASSERT_GT(game, 0);
    const QString socket = QStringLiteral("webview_devtools_remote_%1").arg(game);

    // Chromium inside the game opens its DevTools socket a moment after the page shows;
    // until then a forwarded connection is closed at once.
    const quint16 port = forward(socket);
    ASSERT_GT(port, 0);
    QByteArray targets;
    ASSERT_TRUE(waitUntil([&] { return (targets = fetch(port, "/json/list")).contains("\"page\""); }, 60s)) << targets.toStdString();
    EXPECT_TRUE(targets.contains("sign-in.html")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("webSocketDebuggerUrl")) << targets.toStdString();
    // adb ends the server's list with a line feed of its own.
    EXPECT_EQ(adb({"forward", "--list"}).out.toStdString(),
              QStringLiteral("emulator-5582 tcp:%1 localabstract:%2\n\n").arg(port).arg(socket).toStdString());

    // A fixed port works the same; another socket name leads nowhere.
    EXPECT_TRUE(adb({"forward", "tcp:0", "localabstract:webview_devtools_remote_1"}).exit.succeeded());
    const QString fixed = QString::number(freeLoopbackPort());
    ASSERT_TRUE(adb({"forward", "tcp:" + fixed, "localabstract:" + socket}).exit.succeeded());
    EXPECT_TRUE(fetch(fixed.toUShort(), "/json/version").contains("Browser")) << fixed.toStdString();
    EXPECT_EQ(adb({"forward", "--list"}).out.trimmed().split('\n').size(), 3);

    // Removing a forward closes its port; removing it again is an error.
    EXPECT_TRUE(adb({"forward", "--remove", QStringLiteral("tcp:%1").arg(port)}).exit.succeeded());
    EXPECT_TRUE(waitUntil([&] { return fetch(port, "/json/list").isEmpty(); }, 5s));
    const ToolResult again = adb({"forward", "--remove", QStringLiteral("tcp:%1").arg(port)});
    EXPECT_EQ(again.exit.code, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("listener 'tcp:%1' not found").arg(port).toUtf8())) << again;
    for (const QStringList &wrong : {QStringList{"forward", "tcp:x", "localabstract:a"}, QStringList{"forward", "tcp:0"}})
        EXPECT_EQ(adb(wrong).exit.code, 1) << wrong.join(' ').toStdString();

    // Gameplay in front: the WebView is gone, and the remaining forward leads nowhere.
    m_home->setGameActivity(SimulatorHome::gameplayActivity());
    EXPECT_TRUE(waitUntil([&] { return fetch(fixed.toUShort(), "/json/version").isEmpty(); }, 10s));
    EXPECT_TRUE(adb({"forward", "--remove-all"}).exit.succeeded());
    EXPECT_EQ(adb({"forward", "--list"}).out, androidFixture("adb-forward-list-none.txt"));
    EXPECT_TRUE(waitUntil([&] { return adbAndShellProcesses().isEmpty(); }, 10s)) << adbAndShellProcesses().size();
}

TEST_F(DeviceWebView, AForceStoppedGameTakesItsWebViewWithIt)
{
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());
    const qint64 game = m_home->gameProcessID(package);
    const quint16 port = forward(QStringLiteral("webview_devtools_remote_%1").arg(game));
    ASSERT_TRUE(waitUntil([&] { return fetch(port, "/json/version").contains("Browser"); }, 60s));
    ASSERT_TRUE(adb({"forward", "--list"}).out.contains(QStringLiteral("tcp:%1 ").arg(port).toUtf8()));
    ASSERT_TRUE(adb({"shell", "am", "force-stop", package}).exit.succeeded());
    EXPECT_TRUE(waitUntil([&] { return fetch(port, "/json/version").isEmpty(); }, 10s));
    EXPECT_TRUE(adb({"kill-server"}).exit.succeeded()); // the adb server takes its forwards along
    EXPECT_TRUE(waitUntil([&] { return adbAndShellProcesses().isEmpty(); }, 10s)) << adbAndShellProcesses().size();
}
