/*
 * Drives LauncherModel through Android emulator sessions, with a script in place of the real
 * runtime. The fixture installs the game first, so each test begins in `ready`. The environment
 * variable MODEL_SESSION tells the script how to behave and has to be set before the session
 * starts. The session reports back through events queued for the test's thread, so tests wait for
 * a mode, and some deliver the queued events by hand to check that a late one does no harm.
 */
#include "ModelFixture.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;
using Mode = LauncherModel::Mode;

namespace {
// Compared in full with the detail shown while playing. The escapes are em dashes and bullets.
const QString hotkeys = "Space \u2014 shop  \u2022  D \u2014 reroll  \u2022  F \u2014 XP  \u2022  E \u2014 sell unit under cursor  "
                        "\u2022  Tab \u2014 items/traits  \u2022  V \u2014 players/damage  \u2022  Control + Fn + F \u2014 fill window.";

class SessionTest : public ModelTest {
protected:
    // The script is in place before the model is built and installs. The macro ends SetUp if the
    // installation failed, so the error is reported where it happened.
    void SetUp() override
    {
        ModelTest::SetUp();
        writeRuntimeScript();
        model = makeModel();
        ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    }
    // A session that a failed test left running is stopped and waited for before the model is
    // destroyed. The model is null if SetUp ended before building it.
    void TearDown() override
    {
        if (model && model->isGameRunning()) {
            model->stopGame();
            waitUntil([&] { return !model->isGameRunning(); }, 10s);
        }
        model.reset();
        ModelTest::TearDown();
    }
    bool waitForMode(Mode mode) { return waitUntil([&] { return model->mode() == mode; }, 20s); }
    // The mode and the running session are separate: after a crash the mode is already `failed`
    // while the script may still be running, so its end needs a wait of its own.
    bool waitForSessionEnd() { return waitUntil([&] { return !model->isGameRunning(); }, 20s); }

    std::unique_ptr<LauncherModel> model;
};
}

TEST_F(SessionTest, PlayLaunchesPlaysAndStopsBackToReady)
{
    ModeTrail trail(*model);
    // Chosen before play(), because selections are ignored during a session. The launching detail
    // below names this language.
    model->selectLanguage("de-DE");
    model->play();
    EXPECT_EQ(model->mode(), Mode::launching);
    EXPECT_EQ(model->detail(), "Starting the game in German.");
    ASSERT_TRUE(model->activeConfiguration().has_value());
    // The session holds the configuration it was started with, and it is cleared again once the
    // model is back in `ready`.
    EXPECT_EQ(*model->activeConfiguration(), model->selectedConfiguration());
    EXPECT_TRUE(model->settingsLocked());

    ASSERT_TRUE(waitForMode(Mode::playing)) << model->status().toStdString() << " " << model->detail().toStdString();
    EXPECT_EQ(model->status(), "TFT is open");
    EXPECT_EQ(model->detail(), hotkeys);
    model->play(); // one session at a time
    EXPECT_EQ(model->mode(), Mode::playing);

    model->stopGame();
    EXPECT_EQ(model->mode(), Mode::stopping);
    EXPECT_EQ(model->status(), "Stopping emulator\u2026");
    ASSERT_TRUE(waitForMode(Mode::ready));
    EXPECT_EQ(model->status(), "Emulator closed");
    EXPECT_EQ(model->detail(), "Temporary overlays and settings were restored.");
    EXPECT_FALSE(model->activeConfiguration().has_value());
    EXPECT_TRUE(waitForSessionEnd());
    EXPECT_EQ(trail.modes, (QList<Mode>{Mode::launching, Mode::playing, Mode::stopping, Mode::ready}));
}

TEST_F(SessionTest, EverySelectionIsIgnoredDuringASession)
{
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing));
    // Brings the settings and their file into step before the keys are noted.
    defaults->sync();
    // Comparing the keys catches a refused choice that was stored all the same, while the tuples
    // catch one that changed the selection in memory.
    const QStringList savedKeys = defaults->allKeys();
    const auto before = std::make_tuple(model->selectedEdition().id(), model->selectedProfileID(),
                                        model->selectedEffectsQualityID(), model->selectedLanguageID(),
                                        model->selectedMemoryMB(), model->selectedCPUCores(),
                                        model->selectedUIScalePercent(), model->selectedRuntimeKind().id());
    model->selectEdition(GameEdition::taiwan);
    model->selectProfile("other");
    model->selectEffectsQuality("high");
    model->selectLanguage("ja-JP");
    model->selectMemoryMB(4096);
    model->selectCPUCores(2);
    model->selectUIScalePercent(150);
    model->applyRecommendedResources();
    model->selectRuntime(GameRuntimeKind::nativeIPadExperimental);
    // Installing and resetting are refused as well; the mode must still be `playing` at the end.
    model->install(true);
    model->reset();
    const auto after = std::make_tuple(model->selectedEdition().id(), model->selectedProfileID(),
                                       model->selectedEffectsQualityID(), model->selectedLanguageID(),
                                       model->selectedMemoryMB(), model->selectedCPUCores(),
                                       model->selectedUIScalePercent(), model->selectedRuntimeKind().id());
    EXPECT_EQ(before, after);
    EXPECT_EQ(defaults->allKeys(), savedKeys);
    EXPECT_EQ(model->mode(), Mode::playing);
}

TEST_F(SessionTest, AGameThatClosesByItselfReturnsToReady)
{
    qputenv("MODEL_SESSION", "exit");
    ModeTrail trail(*model);
    model->play();
    // The trail is searched instead of the current mode, because the model was already `ready`
    // before play(). The trail begins with `launching`, so a `ready` in it must come from the end
    // of this session.
    ASSERT_TRUE(waitUntil([&] { return trail.modes.contains(Mode::ready); }, 20s));
    EXPECT_EQ(trail.modes, (QList<Mode>{Mode::launching, Mode::playing, Mode::stopping, Mode::ready}));
    EXPECT_EQ(model->status(), "Emulator closed");
}

TEST_F(SessionTest, AnErrorBeforeTheGameStartedFailsTheLaunchWithTheToolsLastErrorLine)
{
    qputenv("MODEL_SESSION", "error");
    model->play();
    ASSERT_TRUE(waitForMode(Mode::failed));
    ASSERT_TRUE(model->failure().has_value());
    // The failure's details join two lines: the summary and the last error line the tool printed.
    EXPECT_EQ(*model->failure(), (LauncherFailure{LauncherFailureOrigin::launch,
                                                  "Android Emulator exited while starting\n"
                                                  "PANIC: Unknown AVD name [TFT_Android], use -list-avds to see valid list."}));
    EXPECT_EQ(model->failure()->recoveryAction(), LauncherRecoveryAction::tryLaunchAgain);
    ASSERT_TRUE(waitForSessionEnd());
    // Delivers events still queued from the ended session, so the check below sees their effect.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->mode(), Mode::failed) << "the stopped event that follows keeps the failure";
}

TEST_F(SessionTest, ARuntimeErrorFailsTheSessionAndRecoveryRestartsTheGame)
{
    qputenv("MODEL_SESSION", "crash");
    model->play();
    ASSERT_TRUE(waitForMode(Mode::failed));
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(*model->failure(), (LauncherFailure{LauncherFailureOrigin::runtime, "The emulator crashed"}));
    // The game had started, so the offered recovery is a restart and not another launch attempt as
    // in the test above.
    EXPECT_EQ(model->failure()->recoveryAction(), LauncherRecoveryAction::restartGame);
    ASSERT_TRUE(waitForSessionEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(model->mode(), Mode::failed) << "the stopped event that follows keeps the failure";
    EXPECT_EQ(model->detail(), "The emulator crashed");

    // Cleared first, or the session started by the recovery would crash like the last one.
    qunsetenv("MODEL_SESSION");
    // Recovery starts the new session by itself, with no call of play().
    model->recoverFromFailure();
    EXPECT_EQ(model->mode(), Mode::launching) << model->detail().toStdString();
    ASSERT_TRUE(waitForMode(Mode::playing));
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));
}

TEST_F(SessionTest, ASessionStartedBeforeTheFailedOnesStoppedEventArrivedKeepsItsOwnState)
{
    qputenv("MODEL_SESSION", "crash");
    model->play();
    ASSERT_TRUE(waitForMode(Mode::failed));
    // The script has exited, but its `stopped` is still queued for this thread: nothing here
    // runs the event loop until the next session has started.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Sleeps instead of using a helper that might run the event loop and deliver the queued event
    // too early. isGameRunning() turns false without the loop, and the deadline keeps a stuck
    // script from hanging the test.
    while (model->isGameRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(model->isGameRunning());
    qunsetenv("MODEL_SESSION");
    model->recoverFromFailure();
    ASSERT_EQ(model->mode(), Mode::launching) << model->detail().toStdString();
    // The old session's `stopped` arrives now, while the new one is launching. Taken for the new
    // session's own, it would send the model back to `ready`.
    QCoreApplication::processEvents();
    EXPECT_NE(model->mode(), Mode::ready) << "the last session's stopped event ended this one";
    ASSERT_TRUE(waitForMode(Mode::playing));
    EXPECT_TRUE(model->isGameRunning());
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));
}

TEST_F(SessionTest, ALaunchThatCannotStartFailsAndTryingAgainLaunches)
{
    // With the helper renamed there is nothing to start, so play() fails before it returns and no
    // wait is needed.
    QFile::rename(model->paths().runtimeHelper(), model->paths().runtimeHelper() + ".away");
    model->play();
    EXPECT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->origin, LauncherFailureOrigin::launch);
    EXPECT_FALSE(model->detail().isEmpty());
    EXPECT_FALSE(model->isGameRunning());

    QFile::rename(model->paths().runtimeHelper() + ".away", model->paths().runtimeHelper());
    // With the helper back, recovering from a launch failure launches again, so the test waits for
    // `playing` directly.
    model->recoverFromFailure();
    ASSERT_TRUE(waitForMode(Mode::playing));
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));
}

TEST_F(SessionTest, AnOfferedUpdateBlocksPlayUntilItIsInstalled)
{
    publishHostedRelease(GameEdition::global, 1606000);
    model->refreshGameUpdateAvailability();
    // The check runs in the background, and its answer can be read once it has finished.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
    ASSERT_TRUE(model->isGameUpdateAvailable());
    model->play();
    // The mode stays `ready`: play() is turned away without being treated as a failure.
    EXPECT_EQ(model->mode(), Mode::ready);
    model->updateGame();
    // Waits for the installation to end either way; the assertion that follows tells success from
    // failure and prints the detail.
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing));
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));
}

TEST_F(SessionTest, ShutdownEndsARunningSession)
{
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing));
    model->shutdown();
    // Just the end of the session is checked, not the mode the model is left in.
    EXPECT_TRUE(waitForSessionEnd());
}
