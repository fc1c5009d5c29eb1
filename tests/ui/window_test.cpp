// The launcher window over a real model: the simulator's SDK server, emulator and adb
// stand-ins behind it, real mouse and keyboard events offscreen.
#include "LauncherModel.h"
#include "LauncherWindow.h"
#include "ModelFixture.h"
#include "TestSupport.h"
#include "quicktesting.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace testsupport;
using namespace std::chrono_literals;
using kestrelyn::ui::LauncherWindow;
using kestrelyn::ui::testing::findItem;
using Mode = LauncherModel::Mode;

namespace {

// Runs a function each time the deck shows another mode's view.
class DeckModeSpy : public QObject {
    Q_OBJECT
public:
    DeckModeSpy(std::function<void()> onChange, QObject *parent) : QObject(parent), m_onChange(std::move(onChange)) {}
public slots:
    void changed() { m_onChange(); }
private:
    std::function<void()> m_onChange;
};

class WindowTest : public ModelTest {
protected:
    static void SetUpTestSuite()
    {
        kestrelyn::ui::testing::ensureApplication();
        ModelTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        ModelTest::SetUp();
        writeRuntimeScript();
        model = makeModel();
        openWindow();
    }

    void TearDown() override
    {
        launcher.reset();
        if (model && model->isGameRunning()) {
            model->stopGame();
            waitUntil([&] { return !model->isGameRunning(); }, 20s);
        }
        model.reset();
        ModelTest::TearDown();
    }

    void openWindow()
    {
        launcher = std::make_unique<LauncherWindow>(*model, kestrelyn::ui::LauncherWindowOptions{.simulatedDevice = true});
        ASSERT_NE(launcher->window(), nullptr);
        launcher->show();
        launcher->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher->window()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(launcher->window()));
    }

    QQuickWindow *window() const { return launcher->window(); }
    QQuickItem *item(const QString &name) const { return findItem(window()->contentItem(), name); }

    // The item's text or enabled state, found anew each time (views come and go with the mode).
    bool isEnabled(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isEnabled();
    }

    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    bool waitForItem(const QString &name, std::chrono::milliseconds timeout = 20s)
    {
        return waitUntil([&] { QQuickItem *found = item(name); return found && found->isVisible(); }, timeout);
    }
    bool waitForMode(Mode mode, std::chrono::milliseconds timeout = 120s)
    {
        return waitUntil([&] { return model->mode() == mode; }, timeout);
    }

    // Saves what the window shows as a test artefact and prints its path.
    void screenshot(QQuickWindow *target, const QString &name)
    {
        QTest::qWait(50); // let a changed view reach the screen
        const QImage image = target->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString dir = qEnvironmentVariable("KESTRELYN_TEST_BUILD_DIR", buildDir()) + "/test-artifacts/ui";
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/window-" + name + ".png";
        ASSERT_TRUE(image.save(path));
        std::printf("window screenshot: %s\n", qPrintable(path));
    }
    void screenshot(const QString &name) { screenshot(window(), name); }

    std::unique_ptr<LauncherModel> model;
    std::unique_ptr<LauncherWindow> launcher;
};

TEST_F(WindowTest, FreshMachineAcceptsTheAgreementAndInstallsWithReturn)
{
    ASSERT_EQ(model->mode(), Mode::needsInstall);
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    EXPECT_FALSE(isEnabled("installButton"));
    EXPECT_TRUE(item("simulatedDeviceLabel")->isVisible());
    screenshot("install");

    QTest::keyClick(window(), Qt::Key_Return); // nothing: the agreement is not accepted
    EXPECT_EQ(model->mode(), Mode::needsInstall);

    click("licenseCheckBox");
    EXPECT_TRUE(model->licenseAccepted());
    EXPECT_TRUE(isEnabled("installButton"));
    click("licenseCheckBox");
    EXPECT_FALSE(model->licenseAccepted());
    EXPECT_FALSE(isEnabled("installButton"));
    click("licenseCheckBox");

    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_EQ(model->mode(), Mode::installing);
    ASSERT_TRUE(waitForItem("pauseButton"));
    EXPECT_TRUE(isEnabled("pauseButton"));
    EXPECT_TRUE(isEnabled("cancelButton"));
    EXPECT_TRUE(item("installProgress")->isVisible());
    EXPECT_TRUE(item("installingLoader")->property("active").toBool());
    EXPECT_FALSE(item("installLoader")->property("active").toBool());
    screenshot("installing");

    ASSERT_TRUE(waitForMode(Mode::ready)) << model->detail().toStdString();
    ASSERT_TRUE(waitForItem("playButton"));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    EXPECT_TRUE(isEnabled("playButton"));
    EXPECT_EQ(item("licenseCheckBox"), nullptr); // the install view is gone
    screenshot("ready");
}

TEST_F(WindowTest, SettingsFollowTheSessionLocksAndPlayingShowsTheLaunchSummary)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    // The ready view checks for a game update each time it shows; maintenance waits for it.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));

    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    for (const char *control : {"editionChoice", "resolutionChoice", "languageChoice", "effectsChoice", "scaleChoice",
                                "memoryChoice", "coresChoice", "resetButton", "repairButton"})
        EXPECT_TRUE(isEnabled(control)) << control;
    screenshot("settings");
    click("closeSettingsButton");
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    ASSERT_TRUE(waitUntil([&] { return isEnabled("playButton"); }, 20s));
    // The simulated device boots fast: the launching view is checked the moment it shows.
    bool sawLaunchingView = false;
    QQuickItem *deck = item("stateDeck");
    auto onDeckMode = [&] {
        if (deck->property("mode").toString() != "launching")
            return;
        sawLaunchingView = item("stopButton") != nullptr && item("launchSummary") != nullptr;
        screenshot("launching");
    };
    QObject::connect(deck, SIGNAL(modeChanged()), new DeckModeSpy(onDeckMode, window()), SLOT(changed()));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_NE(model->mode(), Mode::ready);
    EXPECT_TRUE(waitUntil([&] { return sawLaunchingView; }, 10s));
    ASSERT_TRUE(model->settingsLocked());

    QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitForItem("settingsSheet"));
    ASSERT_TRUE(model->isGameRunning());
    for (const char *control : {"editionChoice", "resolutionChoice", "languageChoice", "effectsChoice", "scaleChoice",
                                "memoryChoice", "coresChoice", "applyRecommendedButton", "resetButton", "repairButton"})
        EXPECT_FALSE(isEnabled(control)) << control;
    EXPECT_EQ(findItem(item("gameSectionHeader"), "sectionDescription")->property("text").toString(),
              "These settings can be changed when the game is not running.");
    EXPECT_TRUE(isEnabled("viewLogButton")); // the log is always there
    screenshot("settings-locked");
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();
    ASSERT_TRUE(waitForItem("stopGameButton"));
    EXPECT_EQ(item("launchSummary")->property("text").toString(), model->activeConfiguration()->fullSummary());
    screenshot("playing");

    click("stopGameButton");
    EXPECT_EQ(model->mode(), Mode::stopping);
    ASSERT_TRUE(waitForItem("viewLogButton"));
    screenshot("stopping");
    ASSERT_TRUE(waitForMode(Mode::ready, 30s));
}

TEST_F(WindowTest, ClosingTheWindowDuringASessionStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    launcher.reset(); // the window under test is the one the entry function opens
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();

    QTimer::singleShot(300, [] {
        for (QWindow *open : QGuiApplication::topLevelWindows())
            if (open->isVisible() && open->objectName() == "launcherWindow")
                open->close();
    });
    EXPECT_EQ(kestrelyn::ui::runLauncherWindow(*model), 0);
    EXPECT_FALSE(model->isGameRunning());
}

TEST_F(WindowTest, ALaunchFailureOffersTryAgainAndRepairInTheWarningTint)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    const QString helper = model->paths().runtimeHelper();
    ASSERT_TRUE(QFile::rename(helper, helper + ".away"));
    model->play();
    ASSERT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(waitForItem("recoverButton"));
    EXPECT_EQ(item("recoverButton")->property("text").toString(), "Try Again");
    EXPECT_TRUE(item("repairButton")->isVisible());
    EXPECT_COLOR_NEAR(item("failureTint")->property("color").value<QColor>(), kestrelyn::ui::testing::token::warning, 2);
    click("technicalDetailsToggle");
    ASSERT_TRUE(waitForItem("technicalDetails"));
    EXPECT_EQ(item("technicalDetails")->property("text").toString(), model->failure()->technicalDetails);
    screenshot("failed");

    ASSERT_TRUE(QFile::rename(helper + ".away", helper));
    QTest::keyClick(window(), Qt::Key_Return); // the primary action is the default
    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();
}

TEST_F(WindowTest, TheReadyViewOffersAnAvailableUpdateAndReturnStartsIt)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
    publishHostedRelease(GameEdition::global, 1606000);
    // The ready view checks for an update each time it shows: a new window shows it anew.
    launcher.reset();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(waitForItem("updateButton", 60s));
    ASSERT_TRUE(model->isGameUpdateAvailable());
    EXPECT_EQ(item("playButton"), nullptr);
    EXPECT_EQ(item("updateButton")->property("text").toString(), "Update Game");
    screenshot("ready-update");

    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(model->mode(), Mode::installing);
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    EXPECT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
}

TEST_F(WindowTest, AboutWindowShowsTheBuild)
{
    QQuickWindow *about = launcher->showAbout();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_FALSE(findItem(about->contentItem(), "aboutBuild")->property("text").toString().isEmpty());
    screenshot(about, "about");
}

} // namespace

#include "window_test.moc"
