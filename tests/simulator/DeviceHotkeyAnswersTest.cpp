// The launcher's hotkey rules against the device's own answers: its activity classifier on
// the device's activity dump, and its tap and sell lines run by the device's shell.
#include "AndroidSimulatorFixture.h"
#include "HotkeyPolicy.h"

#include "TestSupport.h"

#include <QProcess>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

class DeviceHotkeyAnswers : public AndroidSimulator {
protected:
    void SetUp() override
    {
        AndroidSimulator::SetUp();
        const GameRelease release = fixtureGame(package);
        startEmulator(true);
        ASSERT_TRUE(waitForState(true));
        ASSERT_TRUE(adb(QStringList{"install-multiple", "-r"} + apkPaths(release)).exit.succeeded());
        m_home->setGameStartSeconds(0.05);
    }
    void TearDown() override
    {
        killEmulator();
        AndroidSimulator::TearDown();
    }
    // The query the activity monitor sends, classified as the bridge classifies it.
    BridgeForegroundActivityState foreground()
    {
        const ToolResult result = adb({"shell", "dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='"});
        return BridgeAndroidActivityClassifier::classify(result.out.toStdString(), package.toStdString());
    }
};
}

TEST_F(DeviceHotkeyAnswers, TheClassifierReadsTheDevicesActivityAndTheShellRunsTheBridgesLines)
{
    EXPECT_EQ(foreground(), BridgeForegroundActivityState::nonGameplay); // the home screen is in front
    m_home->setGameActivity(SimulatorHome::signInActivity());
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());
    EXPECT_EQ(foreground(), BridgeForegroundActivityState::nonGameplay);
    m_home->setGameActivity(SimulatorHome::gameplayActivity());
    EXPECT_TRUE(waitUntil([&] { return foreground() == BridgeForegroundActivityState::gameplay; }, 5s));

    // One long-lived shell fed the bridge's lines, as the tap dispatcher feeds it.
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> android = androidEnvironment();
    for (auto it = android.cbegin(); it != android.cend(); ++it)
        environment.insert(it.key(), it.value());
    shell.setProcessEnvironment(environment);
    shell.start(m_paths->adb(), {"-P", "5038", "-s", "emulator-5582", "shell"});
    ASSERT_TRUE(shell.waitForStarted());
    BridgeToggleState toggles;
    const std::string reroll = BridgeTapCommand::tap(*BridgeTapCommand::point(BridgeAction::reroll, toggles), 1600, 900);
    const std::string sell = BridgeUnitSale::command({0.3, 0.5}, 1600, 900);
    shell.write(QByteArray::fromStdString(reroll + sell) + "echo done\n");
    ASSERT_TRUE(waitUntil([&] { return shell.bytesAvailable() >= 5; }, 10s));
    EXPECT_EQ(shell.readAll(), "done\n"); // every line accepted: nothing on the shell's output
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(10000));

    QList<QStringList> inputs;
    for (const QStringList &entry : m_home->deviceJournal())
        if (entry.value(0) == QStringLiteral("input"))
            inputs << entry.mid(1);
    EXPECT_EQ(inputs, (QList<QStringList>{{"tap", "1528", "711"},
                                          {"motionevent", "DOWN", "480", "450"},
                                          {"motionevent", "MOVE", "40", "846"},
                                          {"motionevent", "UP", "40", "846"}}));
}
