// The launcher window over a real model: the simulator's SDK server, emulator and adb
// stand-ins behind it, real mouse and keyboard events offscreen.
#include "AnnouncementPictures.h"
#include "FileOperations.h"
#include "IPadBundleFixture.h"
#include "KestrelynIdentity.h"
#include "LauncherAnnouncementImage.h"
#include "LauncherL10n.h"
#include "LauncherModel.h"
#include "LauncherViewSupport.h"
#include "LauncherWindow.h"
#include "ModelFixture.h"
#include "NativeIPadRuntimeController.h"
#include "SimulatedMac.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "quicktesting.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>

// The fixture's namespace brings the test support, the time literals and the window's names.
using namespace windowtest;

namespace {

// Runs a function each time the deck shows another mode's view.
class DeckModeSpy : public QObject {
    Q_OBJECT
public:
    // The parent owns the spy. The one use below passes the window as parent, so the spy and the
    // callback it holds go away with the window and need no delete.
    DeckModeSpy(std::function<void()> onChange, QObject *parent) : QObject(parent), m_onChange(std::move(onChange)) {}
public slots:
    // The deck is held as a plain QQuickItem, so its modeChanged signal can only be connected by
    // name with SIGNAL and SLOT. That form needs a declared slot in a Q_OBJECT class and cannot
    // take a lambda. It is also why the moc output is included at the end of the file.
    void changed() { m_onChange(); }
private:
    // Called inside the signal's emission, so it sees the deck as it is at that moment and not an
    // event loop turn later.
    std::function<void()> m_onChange;
};



// The largest picture an announcement may carry, in colour bands so scaling shows.
AnnouncementPicture largestAllowedPicture()
{
    // RGB32 takes four bytes a pixel: 4096 × 3906 × 4 is 63,995,904 bytes, just under 64 million.
    QImage picture(4096, 3906, QImage::Format_RGB32);
    QPainter painter(&picture);
    // Integer division makes each band start at band * 3906 / 8, for example 0, 488, 976 and
    // finally 3417. A height of 488 + 1 covers the row that rounding would leave unpainted between
    // bands, and the last band ends exactly at 3417 + 489 = 3906.
    for (int band = 0; band < 8; ++band)
        painter.fillRect(0, band * 3906 / 8, 4096, 3906 / 8 + 1, QColor::fromHsv(band * 40, 160, 200));
    // Painting has to be finished before the image is handed on, so the painter is ended here and
    // not left to its destructor, which would run only after the return value is built.
    painter.end();
    return AnnouncementPictures::fromImage(picture);
}

// Exactly `bytes` bytes of UTF-8 prose with line breaks, as a long message would be.
QString textOfBytes(int bytes)
{
    // The text is built past the wanted size and then cut. The sentence is 76 bytes and each sixth
    // piece is a blank line, so a round adds 5 × 76 + 2 = 382 bytes. For 4000 bytes that is ten
    // rounds (3820), two whole sentences (3972) and 28 bytes of a third.
    QByteArray text;
    const QByteArray sentence = "The new set arrives with fresh traits, a reworked shop and balance changes. ";
    for (int i = 0; text.size() < bytes; ++i)
        text += (i % 6 == 5) ? QByteArray("\n\n") : sentence;
    // All the text is ASCII, so a cut at any byte cannot split a character and the result has as
    // many characters as bytes. A sentence with accented letters would break both.
    return QString::fromUtf8(text.left(bytes));
}


// The window with the experimental native iPad runtime switched on and selected, the
// simulator's iPad tools (open, lipo, codesign) behind the model, and a folder of
// applications holding a copy of the simulator's fixture game beside an ordinary folder.
class NativeWindowTest : public WindowTest {
protected:
    // The switch and the application folder are prepared before the base SetUp, because the model
    // and window that the tests find ready afterwards come up with them. Moving the base call to
    // the top would start the model without the runtime enabled.
    void SetUp() override
    {
        qputenv("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME", "1");
        applicationFolder = work.filePath("Applications");
        fixtureBundle = applicationFolder + "/Fixture Game.app";
        // Makes the application folder and, inside it, the ordinary folder that the panel steps
        // into and out of.
        ASSERT_TRUE(QDir().mkpath(applicationFolder + "/Documents"));
        FileOperations::copyItem(buildDir() + "/tools/simulator/ipad/Fixture Game.app", fixtureBundle);
        WindowTest::SetUp();
    }

    // The window and the model are taken down while the variable is still set. It is then removed
    // because the environment belongs to the whole process and would otherwise switch the runtime
    // on for the tests that follow.
    void TearDown() override
    {
        WindowTest::TearDown();
        qunsetenv("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME");
    }

    // Also called by the tests themselves to imitate a restart: it reuses the same data root and
    // the same defaults, so a second model finds what the first one saved. The runtime choice is
    // written before the model is constructed, since the model is given the defaults ready to
    // read.
    std::unique_ptr<LauncherModel> createModel() override
    {
        defaults->setValue("selectedGameRuntime", "nativeIPadExperimental");
        LauncherModelEnvironment environment;
        environment.dataRoot = root;
        environment.resources = shared->resources;
        environment.defaults = defaults.get();
        environment.host.facts = std::make_shared<SimulatedMac>();
        environment.host.tools = ipadfixture::tools();
        // Addresses the model wants opened are only recorded in `opened` and reported as handled,
        // so no browser is started.
        environment.openURL = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        return std::make_unique<LauncherModel>(std::move(environment));
    }

    // The fixture's running instances at the copied location, as the host's workspace sees them.
    QList<qint32> runningFixture() const
    {
        // Matching goes by identifier first and by location second. The identifier alone would
        // also count an instance started from another copy of the fixture, such as the one in the
        // build folder, and an instance that has already ended is left out.
        QList<qint32> pids;
        // The workspace is made anew for each call and does not come from the model, so the answer
        // is an independent check on what the model claims.
        const auto workspace = NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools());
        // The expected path is made canonical before comparing, because a temporary folder may be
        // reached through a symbolic link. canonicalFilePath() gives an empty string for a path
        // that does not exist, so after the bundle is renamed nothing would match here.
        for (const WorkspaceApplication &application : workspace->runningApplications("com.kestrelyn.fixture.ipadgame"))
            if (!application->isTerminated()
                && application->bundleURL() == QUrl::fromLocalFile(QFileInfo(fixtureBundle).canonicalFilePath()))
                pids << application->processIdentifier();
        return pids;
    }

    // Chooses the fixture as a user would, passing through an ordinary folder on the way. It uses
    // fatal assertions, which leave only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It returns right after the last click; a caller that needs the
    // panel gone has to wait for that itself.
    void chooseFixtureInThePanel()
    {
        click("nativeChooseButton");
        ASSERT_TRUE(waitForItem("applicationChooser", 5s));
        ASSERT_TRUE(waitForItem("chooserEntry:Documents", 5s));
        QTest::qWait(50); // the first layout of the sheet settles
        EXPECT_EQ(item("chooserFolder")->property("text").toString(), applicationFolder);
        // Nothing is selected yet, so there is nothing to choose.
        EXPECT_FALSE(isEnabled("chooserChooseButton"));
        // An ordinary folder opens instead of being chosen.
        click("chooserEntry:Documents");
        ASSERT_TRUE(waitUntil([&] { return item("chooserFolder")->property("text").toString() == applicationFolder + "/Documents"; }, 5s));
        EXPECT_FALSE(isEnabled("chooserChooseButton"));
        // Up leads back to the folder the panel opened with. The entry is waited for because the
        // click must find the listing already rebuilt.
        click("chooserUpButton");
        ASSERT_TRUE(waitForItem("chooserEntry:Fixture Game.app", 5s));
        click("chooserEntry:Fixture Game.app");
        // An application bundle is a directory on disk too, yet clicking it selects it, where
        // clicking Documents opened it.
        EXPECT_TRUE(isEnabled("chooserChooseButton"));
        screenshot("native-chooser");
        click("chooserChooseButton");
    }

    // Path of the copy inside the application folder, not of the built original. One test renames
    // this copy, which is why each test gets its own.
    QString fixtureBundle;
};

// Goes from an empty machine to a playable game through the window alone. The agreement gates both
// the button and the Return key, and the views replace each other as the model's mode moves from
// needsInstall through installing to ready.
TEST_F(WindowTest, FreshMachineAcceptsTheAgreementAndInstallsWithReturn)
{
    ASSERT_EQ(model->mode(), Mode::needsInstall);
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    EXPECT_FALSE(isEnabled("installButton"));
    EXPECT_TRUE(item("simulatedDeviceLabel")->isVisible());
    screenshot("install");

    QTest::keyClick(window(), Qt::Key_Return); // nothing: the agreement is not accepted
    EXPECT_EQ(model->mode(), Mode::needsInstall);

    // Three clicks in all: accept, withdraw, accept again. The last one matters for what follows,
    // because Return starts the installation only with the agreement accepted.
    click("licenseCheckBox");
    EXPECT_TRUE(model->licenseAccepted());
    EXPECT_TRUE(isEnabled("installButton"));
    click("licenseCheckBox");
    EXPECT_FALSE(model->licenseAccepted());
    EXPECT_FALSE(isEnabled("installButton"));
    click("licenseCheckBox");

    QTest::keyClick(window(), Qt::Key_Return);
    // Checked without waiting: the mode has to change within the handling of the key press itself.
    ASSERT_EQ(model->mode(), Mode::installing);
    ASSERT_TRUE(waitForItem("pauseButton"));
    EXPECT_TRUE(isEnabled("pauseButton"));
    EXPECT_TRUE(isEnabled("cancelButton"));
    EXPECT_TRUE(item("installProgress")->isVisible());
    // The views sit behind loaders, and only the one for the current mode is active. This shows
    // the install view was unloaded and not merely covered.
    EXPECT_TRUE(item("installingLoader")->property("active").toBool());
    EXPECT_FALSE(item("installLoader")->property("active").toBool());
    screenshot("installing");

    ASSERT_TRUE(waitForMode(Mode::ready)) << model->detail().toStdString();
    ASSERT_TRUE(waitForItem("playButton"));
    // The ready view starts an update check of its own, and Play is examined only once that is
    // over. Without the wait the result would depend on how fast the check answers.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    EXPECT_TRUE(isEnabled("playButton"));
    EXPECT_EQ(item("licenseCheckBox"), nullptr); // the install view is gone
    screenshot("ready");
}

// Compares the settings sheet before and during a session, then follows the session to its end.
// The launching and stopping views can be very short, so they are observed from inside the deck's
// change signal, while the steps in between are driven by keys and clicks.
TEST_F(WindowTest, SettingsFollowTheSessionLocksAndPlayingShowsTheLaunchSummary)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    // The ready view checks for a game update each time it shows; maintenance waits for it.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));

    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    // The unlocked state is established first. Without it, the disabled controls found later in
    // the session would prove nothing about the lock.
    for (const char *control : {"editionChoice", "resolutionChoice", "languageChoice", "effectsChoice", "scaleChoice",
                                "memoryChoice", "coresChoice", "resetButton", "repairButton"})
        EXPECT_TRUE(isEnabled(control)) << control;
    screenshot("settings");
    click("closeSettingsButton");
    // The sheet has to be gone before the session starts, since Return is meant for the Play
    // button below it.
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    ASSERT_TRUE(waitUntil([&] { return isEnabled("playButton"); }, 20s));
    // The simulated device boots fast: the launching view is checked the moment it shows.
    // So is the stopping view: the stand-in emulator can be gone before the click returns,
    // which the model's own passage through `stopping` shows either way.
    bool sawLaunchingView = false;
    // Two flags for one view: whether the deck showed it at all, and whether it was complete when
    // it did. The last check of the test compares them.
    bool deckShowedStopping = false;
    bool sawStoppingView = false;
    QQuickItem *deck = item("stateDeck");
    // Runs on each mode change of the deck. It reads the deck's own mode and not the model's,
    // because the deck may still be showing one view while the model has moved on.
    auto onDeckMode = [&] {
        const QString shown = deck->property("mode").toString();
        if (shown == "launching") {
            // Both parts must exist at the same moment. A later change of mode does not overwrite
            // the result, since this branch runs only for the launching view.
            sawLaunchingView = item("stopButton") != nullptr && item("launchSummary") != nullptr;
            screenshot("launching");
        } else if (shown == "stopping") {
            deckShowedStopping = true;
            sawStoppingView = isShown("viewLogButton");
            screenshot("stopping");
        }
    };
    // Once true it stays true, so a passage through stopping is remembered even when the model has
    // reached ready by the time it is read.
    bool passedThroughStopping = false;
    QObject::connect(model.get(), &LauncherModel::modeChanged, window(),
                     [&] { passedThroughStopping = passedThroughStopping || model->mode() == Mode::stopping; });
    // Connected before Return is pressed, since a connection made afterwards could miss the
    // launching view.
    QObject::connect(deck, SIGNAL(modeChanged()), new DeckModeSpy(onDeckMode, window()), SLOT(changed()));
    QTest::keyClick(window(), Qt::Key_Return);
    // Only leaving ready is required here. Naming launching would fail on a start so quick that
    // the model is already further on.
    ASSERT_NE(model->mode(), Mode::ready);
    EXPECT_TRUE(waitUntil([&] { return sawLaunchingView; }, 10s));
    ASSERT_TRUE(model->settingsLocked());

    QTest::keyClick(window(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(waitForItem("settingsSheet"));
    // The controls below are expected to be locked because of a running game, so that condition is
    // confirmed first.
    ASSERT_TRUE(model->isGameRunning());
    // The same controls as before the session plus the button that applies recommended settings,
    // whose unlocked state is not checked above.
    for (const char *control : {"editionChoice", "resolutionChoice", "languageChoice", "effectsChoice", "scaleChoice",
                                "memoryChoice", "coresChoice", "applyRecommendedButton", "resetButton", "repairButton"})
        EXPECT_FALSE(isEnabled(control)) << control;
    // The search starts at the game section's header and looks for the description inside it, so
    // the text read is the one that belongs to that section.
    EXPECT_EQ(findItem(item("gameSectionHeader"), "sectionDescription")->property("text").toString(),
              "These settings can be changed when the game is not running.");
    EXPECT_TRUE(isEnabled("viewLogButton")); // the log is always there
    screenshot("settings-locked");
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();
    ASSERT_TRUE(waitForItem("stopGameButton"));
    // The summary is compared with the configuration the session was started with, not with the
    // current selection in the settings.
    EXPECT_EQ(item("launchSummary")->property("text").toString(), model->activeConfiguration()->fullSummary());
    screenshot("playing");

    click("stopGameButton");
    // Read directly after the click with no wait: stopping must have been entered by the time the
    // click returns, even if it is over again already.
    EXPECT_TRUE(passedThroughStopping);
    ASSERT_TRUE(waitForMode(Mode::ready, 30s));
    // The deck skips a mode that is over before its turn comes; when it shows it, it is whole.
    EXPECT_EQ(sawStoppingView, deckShowedStopping);
}

// Exercises the hotkey rows in one sequence, each step building on the one before: a refused key,
// an accepted one, a key already taken, a cancelled change, a key turned off, and the defaults
// restored. The shown texts are compared as well as the keymap in the model.
TEST_F(WindowTest, TheKeyboardSectionRebindsTurnsOffAndRestoresTheHotkeys)
{
    // A key as the X server reports it: its X keycode is the kernel's scan code plus 8.
    const auto press = [&](Qt::Key key, quint32 x11Keycode, const QString &text) {
        // The event is built by hand because it has to carry the native scan code, which
        // QTest::keyClick gives no way to set. The first number after the modifiers is that code;
        // the two zeros are the native virtual key and native modifiers.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, x11Keycode, 0, 0, text);
        QCoreApplication::sendEvent(window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, x11Keycode, 0, 0, text);
        QCoreApplication::sendEvent(window(), &up);
    };
    // A missing item gives a marker text instead of a null access, so a failed comparison says
    // what was wrong and the test can go on.
    const auto keyShown = [&](const QString &action) {
        QQuickItem *text = item("hotkeyKeyText_" + action);
        return text ? text->property("text").toString() : QStringLiteral("(no key text)");
    };
    // Invokes the button's click directly, which works for rows scrolled out of sight where a
    // mouse click would have no place to land. The enabled check stands in for what a real click
    // would respect. The assertions leave only the lambda, hence the wrapper at each call.
    const auto pressButton = [&](const QString &name) {
        QQuickItem *button = item(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QMetaObject::invokeMethod(button, "click");
    };
    // With the offset of 8 these are 27 for R, 9 for Escape and 50 for Shift.
    const quint32 keycodeR = 19 + 8, keycodeEscape = 1 + 8, keycodeShift = 42 + 8;

    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    ASSERT_TRUE(waitForItem("hotkeyRow_reroll"));
    EXPECT_EQ(keyShown("reroll"), "D");

    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyChange_reroll"));
    EXPECT_EQ(keyShown("reroll"), "Press a key (Escape cancels)");
    // A modifier on its own is refused with a reason. Each attempt in this sequence begins with
    // its own press of the change button, including the one after this refusal.
    press(Qt::Key_Shift, keycodeShift, QString());
    EXPECT_EQ(item("hotkeyRefusal")->property("text").toString(),
              "Shift is kept for the window and the system; choose another key.");
    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyChange_reroll"));
    press(Qt::Key_R, keycodeR, "r");
    EXPECT_EQ(keyShown("reroll"), "R");
    EXPECT_EQ(window()->activeFocusItem(), item("hotkeyChange_reroll")) << "the keyboard is back where it was";
    EXPECT_FALSE(isShown("hotkeyRefusal"));
    // The row's text could change without the setting being stored, so the model's keymap is asked
    // as well.
    EXPECT_EQ(model->hotkeyKeymap().action(0x0F), BridgeAction::reroll);

    // Taken keys are refused; Escape cancels the listening and leaves the sheet open.
    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyChange_buyXP"));
    // R was given to reroll just above, so it is no longer free. A refusal must leave the row at
    // its previous key and not empty it.
    press(Qt::Key_R, keycodeR, "r");
    EXPECT_EQ(item("hotkeyRefusal")->property("text").toString(), "R already triggers reroll.");
    EXPECT_EQ(keyShown("buyXP"), "F");
    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyChange_buyXP"));
    // While a row is listening, Escape belongs to it. If the key went on to the sheet, the sheet
    // would close, which the check of settingsSheet would catch.
    press(Qt::Key_Escape, keycodeEscape, QString());
    EXPECT_EQ(keyShown("buyXP"), "F");
    EXPECT_TRUE(isShown("settingsSheet"));

    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyTurnOff_togglePlayersAndDamage"));
    EXPECT_EQ(keyShown("togglePlayersAndDamage"), "Off");
    // An action that is already off has nothing left to turn off.
    EXPECT_FALSE(isEnabled("hotkeyTurnOff_togglePlayersAndDamage"));
    QQuickItem *scroller = item("settingsScroller");
    QQuickItem *section = item("keyboardSection");
    // The section's position is mapped into the scroller's content item, whose coordinates are
    // those of contentY. Setting contentY to it brings the top of the section to the top of the
    // visible area for the screenshot.
    scroller->setProperty("contentY", section->mapToItem(scroller->property("contentItem").value<QQuickItem *>(),
                                                         QPointF(0, 0)).y());
    screenshot("settings-hotkeys");

    // Undoes two different kinds of change at once, a moved key and one turned off. isDefault()
    // covers the remaining actions that are not read one by one.
    ASSERT_NO_FATAL_FAILURE(pressButton("hotkeyRestoreDefaults"));
    EXPECT_EQ(keyShown("reroll"), "D");
    EXPECT_EQ(keyShown("togglePlayersAndDamage"), "V");
    EXPECT_TRUE(model->hotkeyKeymap().isDefault());
}

// Runs the entry function itself on a model that is already playing, and expects the session to be
// over by the time the function returns.
TEST_F(WindowTest, ClosingTheWindowDuringASessionStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    launcher.reset(); // the window under test is the one the entry function opens
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();

    // Scheduled before the call below, because that call runs the event loop and does not return
    // until the window is closed. The window is found by its object name among the visible
    // top-level ones, since the entry function hands out no pointer to it.
    QTimer::singleShot(300, [] {
        for (QWindow *open : QGuiApplication::topLevelWindows())
            if (open->isVisible() && open->objectName() == "launcherWindow")
                open->close();
    });
    // The game state is read straight afterwards without a wait, so stopping has to be finished
    // inside the call and not merely requested.
    EXPECT_EQ(kestrelyn::ui::runLauncherWindow(*model), 0);
    EXPECT_FALSE(model->isGameRunning());
}

// A start is made to fail by moving the runtime helper out of the way, and made to succeed by
// putting it back. The same model and window are used throughout, so recovery needs no restart of
// the launcher.
TEST_F(WindowTest, ALaunchFailureOffersTryAgainAndRepairInTheWarningTint)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    const QString helper = model->paths().runtimeHelper();
    ASSERT_TRUE(QFile::rename(helper, helper + ".away"));
    model->play();
    // No waiting here: with the helper gone, play() has to end in failure before it returns.
    ASSERT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(waitForItem("recoverButton"));
    EXPECT_EQ(item("recoverButton")->property("text").toString(), "Try Again");
    EXPECT_TRUE(item("repairButton")->isVisible());
    EXPECT_COLOR_NEAR(item("failureTint")->property("color").value<QColor>(), kestrelyn::ui::testing::token::warning, 2);
    click("technicalDetailsToggle");
    // The details are closed at first and the text is looked up only after the toggle has opened
    // them.
    ASSERT_TRUE(waitForItem("technicalDetails"));
    EXPECT_EQ(item("technicalDetails")->property("text").toString(), model->failure()->technicalDetails);
    screenshot("failed");

    // The helper must be back before Return is pressed, or the second attempt would fail as the
    // first did.
    ASSERT_TRUE(QFile::rename(helper + ".away", helper));
    QTest::keyClick(window(), Qt::Key_Return); // the primary action is the default
    ASSERT_TRUE(waitForMode(Mode::playing, 30s)) << model->detail().toStdString();
}

TEST_F(WindowTest, AnEmulatorThatExitsWhileStartingIsAFailedStartWithTheToolsLastErrorLine)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 20s));
    // Makes the simulated session end with an error. The setting lives in the process environment,
    // so it is removed again at the end for the tests that follow.
    qputenv("MODEL_SESSION", "error");
    model->play();
    ASSERT_TRUE(waitForItem("recoverButton"));
    EXPECT_EQ(findItem(item("statusHeader"), "statusTitle")->property("text").toString(), "The game didn't start");
    EXPECT_EQ(item("recoverButton")->property("text").toString(), "Try Again");
    // Looked up inside the toggle, because the chevron is that button's own symbol item. The
    // pointer is kept to compare its rotation before and after the click.
    QQuickItem *chevron = findItem(item("technicalDetailsToggle"), "buttonSymbol");
    EXPECT_DOUBLE_EQ(chevron->rotation(), -90); // closed: it points at its label
    EXPECT_FALSE(isShown("technicalDetails"));
    click("technicalDetailsToggle");
    ASSERT_TRUE(waitForItem("technicalDetails"));
    // Waited for and not read at once, so a turn that takes some time is accepted as long as it
    // ends at zero.
    EXPECT_TRUE(waitUntil([&] { return chevron->rotation() == 0; }, 5s)) << "open: it points down";
    // Two lines are expected: the launcher's own summary, then the line the tool printed last.
    EXPECT_EQ(item("technicalDetails")->property("text").toString(),
              "Android Emulator exited while starting\n"
              "PANIC: Unknown AVD name [TFT_Android], use -list-avds to see valid list.");
    screenshot("failed-start");
    // The variable is cleared only after the session has ended, so it stays in place for the whole
    // of the failed start.
    ASSERT_TRUE(waitUntil([&] { return !model->isGameRunning(); }, 20s));
    qunsetenv("MODEL_SESSION");
}

// Shows that the details are created on first opening. Looking for the item alone would not tell a
// hidden view from one never made, so the test gathers the texts of all items, visible or not, and
// checks when a known one appears.
TEST_F(WindowTest, TheInstallViewMakesWhatIsInstalledOnlyWhenItIsOpened)
{
    ASSERT_TRUE(waitForItem("installDetailsToggle"));
    // The texts in the window's items, visible or not.
    const auto texts = [&] {
        // Walks the visual tree depth first from the window's content item. The visitor is a
        // std::function because it calls itself, which a lambda held in auto cannot do by name.
        QStringList found;
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *at) {
            // QQuickText is a private Qt class, so the item is recognised by its class name.
            // inherits() also accepts types derived from it, as QML components based on Text are.
            if (at->inherits("QQuickText"))
                found << at->property("text").toString();
            for (QQuickItem *child : at->childItems())
                visit(child);
        };
        visit(window()->contentItem());
        return found;
    };
    const QString cleanProfile = QStringLiteral("A clean device profile used only by Kestrelyn");
    EXPECT_FALSE(texts().contains(cleanProfile)); // closed at start, and not made
    click("installDetailsToggle");
    ASSERT_TRUE(waitUntil([&] { return texts().contains(cleanProfile); }, 5s));
    EXPECT_TRUE(item("installDetails")->isVisible());
    EXPECT_TRUE(texts().contains(model->androidSystemSummary()));
    screenshot("install-details");
    click("installDetailsToggle");
    // Closing hides the details but keeps them: the item is still found here, only no longer
    // visible.
    EXPECT_FALSE(item("installDetails")->isVisible());
    EXPECT_TRUE(isEnabled("licenseCheckBox")); // the view below keeps working
}

// Reads tooltips by hovering with real mouse moves, in the main view first and then in the open
// sheet.
TEST_F(WindowTest, TooltipsNameTheSettingsButtonTheEditionMenuAndTheSheetsCloseButton)
{
    ASSERT_TRUE(waitForItem("settingsButton"));
    const auto toolTipOver = [&](const QString &name) {
        QQuickItem *target = item(name);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // Two moves, ending at the centre, guarantee a change of position over the target even
        // when the pointer was there already. A single move to the same point might not count as
        // hovering.
        QTest::mouseMove(window(), centre - QPoint(1, 1));
        QTest::mouseMove(window(), centre);
        QString shown;
        // A tooltip may come with a delay, so the tree is searched again until a visible one turns
        // up. Hidden ones are passed over, because they may still hold an earlier text. After five
        // seconds without one the result is empty and the comparison fails.
        waitUntil([&] {
            const std::function<bool(QQuickItem *)> find = [&](QQuickItem *at) {
                if (at->objectName() == "toolTip" && at->isVisible()) {
                    shown = at->property("text").toString();
                    return true;
                }
                for (QQuickItem *child : at->childItems())
                    if (find(child))
                        return true;
                return false;
            };
            return find(window()->contentItem());
        }, 5s);
        return shown;
    };
    EXPECT_EQ(toolTipOver("settingsButton"), "Open settings");
    EXPECT_EQ(toolTipOver("editionMenu"), "Choose the game edition");
    screenshot("tooltip");
    click("settingsButton");
    ASSERT_TRUE(waitForItem("closeSettingsButton"));
    EXPECT_EQ(toolTipOver("closeSettingsButton"), "Close");
}

// Pauses a slow download in the middle and compares the view before and after. Sizes are recorded
// while the download runs, because the label changes from Pause to Resume on the same button and
// must not move its neighbour.
TEST_F(WindowTest, InstallingKeepsPauseAndResumeOneWidthSaysPausedOnceAndShowsTheBytes)
{
    shared->server->start("2m"); // slow enough to pause
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    click("licenseCheckBox");
    click("installButton");
    // The phase alone is not enough: the byte text may still be empty just after downloading
    // begins, and the comparisons below need it.
    ASSERT_TRUE(waitUntil([&] { return model->installerPhase() == InstallerProgress::Phase::downloading
                                       && !model->progressBytes().isEmpty(); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return isShown("installBytes"); }, 5s));
    EXPECT_EQ(item("installBytes")->property("text").toString(), model->progressBytes());
    EXPECT_TRUE(model->progressBytes().contains(" of ")) << model->progressBytes().toStdString();
    EXPECT_TRUE(isShown("installStatus"));
    const qreal pauseWidth = item("pauseButton")->width();
    const qreal cancelX = sceneRect(item("cancelButton")).x();
    screenshot("installing-running");

    click("pauseButton");
    // The model reaches the paused phase first and the button's label follows, so the two are
    // waited for separately.
    ASSERT_TRUE(waitUntil([&] { return model->installerPhase() == InstallerProgress::Phase::paused; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return item("pauseButton")->property("text").toString() == "Resume"; }, 5s));
    EXPECT_DOUBLE_EQ(item("pauseButton")->width(), pauseWidth);
    EXPECT_DOUBLE_EQ(sceneRect(item("cancelButton")).x(), cancelX); // Cancel stays under the pointer
    EXPECT_EQ(findItem(item("statusHeader"), "statusDescription")->property("text").toString(),
              LauncherL10n::text("installing.phase.paused"));
    EXPECT_FALSE(isShown("installStatus")) << "the header says it is paused; the status line does not repeat it";
    EXPECT_TRUE(isShown("installBytes"));
    screenshot("installing-paused");

    // Ends the paused installation, so the test finishes with no work left behind and the launcher
    // back at its first view.
    click("cancelButton");
    ASSERT_TRUE(waitForMode(Mode::needsInstall, 60s));
}

// Measures the indicator at both ends of the scroll range, in scene coordinates so that it can be
// compared with the edges of the scroller.
TEST_F(WindowTest, TheSettingsSheetShowsItsScrollIndicatorAndItFollowsTheScroll)
{
    ASSERT_TRUE(waitForItem("settingsButton"));
    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    QQuickItem *sections = item("settingsScroller");
    QQuickItem *indicator = item("settingsScrollIndicator");
    // A precondition for the rest: if everything fitted, there would be nothing to scroll and no
    // indicator to measure.
    ASSERT_GT(sections->property("contentHeight").toDouble(), sections->height());
    EXPECT_TRUE(indicator->isVisible());
    const QRectF atTop = sceneRect(indicator);
    EXPECT_NEAR(atTop.top(), sceneRect(sections).top(), 1);
    screenshot("settings-top");

    // The largest valid contentY is the content height less the visible height. Anything beyond it
    // would push the end of the content above the bottom edge.
    sections->setProperty("contentY", sections->property("contentHeight").toDouble() - sections->height());
    QTest::qWait(20);
    const QRectF atBottom = sceneRect(indicator);
    EXPECT_NEAR(atBottom.bottom(), sceneRect(sections).bottom(), 1);
    // The indicator's length stands for the share of the content in view, which scrolling does not
    // change; only its position may differ.
    EXPECT_DOUBLE_EQ(atBottom.height(), atTop.height());
    screenshot("settings-scrolled");
}

// A model whose consent notice is due, as on a first start.
class NoticeDueMeasurement final : public InactiveSessionMeasurement {
public:
    bool shouldShowNotice() const override { return m_due; }
    // The answer itself is ignored: consent and refusal both settle the notice, and it is not due
    // again for this object.
    void completeNotice(bool) override { m_due = false; }

private:
    // Starts as due and can only go to false, so the notice shows once for each model made with
    // it.
    bool m_due = true;
};

class NoticeWindowTest : public WindowTest {
protected:
    // Replaces only the measurement, which is what decides whether the notice is due.
    std::unique_ptr<LauncherModel> createModel() override
    {
        return makeModel(std::nullopt, std::make_unique<NoticeDueMeasurement>());
    }
};

// Compares positions in the scene, then shows that neither default key answers for the user. Only
// a click on one of the two buttons settles the notice.
TEST_F(NoticeWindowTest, TheConsentNoticesButtonsShareABaselineAndItsLinkStartsWithTheText)
{
    ASSERT_TRUE(waitForItem("telemetrySend"));
    const QRectF send = sceneRect(item("telemetrySend"));
    const QRectF dontSend = sceneRect(item("telemetryDontSend"));
    EXPECT_DOUBLE_EQ(send.height(), dontSend.height());
    // Equal heights together with equal vertical centres put the two labels on one line.
    EXPECT_DOUBLE_EQ(send.center().y(), dontSend.center().y());
    // The link is a button and its frame may be wider than its text, so the label inside it is
    // what has to line up with the body text.
    const QRectF linkLabel = sceneRect(findItem(item("privacyPolicyLink"), "buttonLabel"));
    EXPECT_NEAR(linkLabel.left(), sceneRect(item("telemetryNoticeBody")).left(), 0.5);
    screenshot("consent-notice");

    QTest::keyClick(window(), Qt::Key_Return); // nothing but its buttons answers it
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(model->shouldShowTelemetryNotice());
    click("telemetryDontSend");
    // The model knows the answer at once, while the notice itself may take a moment to leave the
    // scene, so only that is waited for.
    EXPECT_FALSE(model->shouldShowTelemetryNotice());
    ASSERT_TRUE(waitUntil([&] { return item("telemetrySend") == nullptr; }, 5s));
}

// Publishes a newer release after the first check has come back empty, then opens a second window
// on the same model to have it noticed.
TEST_F(WindowTest, TheReadyViewOffersAnAvailableUpdateAndReturnStartsIt)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    // The check of the first ready view must be finished before the release is published, so that
    // it cannot be the one to find it.
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
    publishHostedRelease(GameEdition::global, 1606000);
    // The ready view checks for an update each time it shows: a new window shows it anew.
    launcher.reset();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(waitForItem("updateButton", 60s));
    ASSERT_TRUE(model->isGameUpdateAvailable());
    // Update takes the place of Play and is not offered beside it, which also leaves Return with a
    // single meaning.
    EXPECT_EQ(item("playButton"), nullptr);
    EXPECT_EQ(item("updateButton")->property("text").toString(), "Update Game");
    screenshot("ready-update");

    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(model->mode(), Mode::installing);
    // Waits for the installation to end in whatever way it does and judges the outcome afterwards.
    // A failed update is then reported with its detail at once and does not use up the two
    // minutes.
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    EXPECT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
}

// Checks both sides of the height limit, 720 and 719, along with a larger and a smaller window.
// The last case leaves the window at 660, which the scrolling check and the compact ready view
// further down depend on.
TEST_F(WindowTest, TheLayoutIsCompactBelow720PointsAndTheContentScrolls)
{
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    // One row gives the window height and the hero height, title size and compact flag expected
    // for it.
    struct Case { int height; qreal hero; qreal title; bool compact; };
    // The Android runtime is not ready here (nothing installed): the smaller heroes.
    for (const Case &c : {Case{800, 196, 44, false}, Case{720, 196, 44, false}, Case{719, 144, 32, true}, Case{660, 144, 32, true}}) {
        window()->resize(1180, c.height);
        // The window takes its new size before the view inside it does, so both are waited for
        // ahead of any measurement.
        ASSERT_TRUE(waitUntil([&] { return window()->height() == c.height && item("launcherView")->height() == c.height; }, 5s));
        QTest::qWait(20);
        EXPECT_EQ(item("launcherView")->property("compact").toBool(), c.compact) << c.height;
        EXPECT_DOUBLE_EQ(item("hero")->height(), c.hero) << c.height;
        EXPECT_DOUBLE_EQ(item("heroTitle")->property("font").value<QFont>().pixelSize(), c.title) << c.height;
    }
    // At the smallest size everything is still reachable: the content scrolls to the footer.
    auto *scroller = item("contentScroller");
    EXPECT_GT(scroller->property("contentHeight").toDouble(), scroller->height());
    screenshot("compact");
    // Goes to the very end of the content, where the footer must lie fully inside the window.
    scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
    QTest::qWait(20);
    EXPECT_LE(sceneRect(item("footer")).bottom(), window()->height());
    // Compared with the model and not with a fixed value: the layout must not alter whether the
    // button can be used.
    EXPECT_TRUE(isEnabled("installButton") == model->licenseAccepted());

    // Installed and ready, the compact hero grows to 176 and its title to 38.
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    // The window is still at 660 here. The hero changes once the runtime is ready, so its new
    // height is waited for.
    ASSERT_TRUE(waitUntil([&] { return item("hero")->height() == 176; }, 5s));
    EXPECT_EQ(item("heroTitle")->property("font").value<QFont>().pixelSize(), 38);
    screenshot("compact-ready");
    // Leaving the compact range brings the full ready hero of 296 back, without a new window.
    window()->resize(1180, 800);
    ASSERT_TRUE(waitUntil([&] { return item("hero")->height() == 296; }, 5s));
}

TEST_F(WindowTest, TheFirstScreenShowsWholeAtTheDefaultSizeAndALargeWindowCentresIt)
{
    // Used for the install view and again for the ready view. Three conditions together mean
    // nothing is cut off: the view is not scrolled, the footer ends inside the window, and the
    // content is no taller than the window.
    const auto wholeOnScreen = [&] {
        QTest::qWait(20); // the layout settles
        EXPECT_DOUBLE_EQ(item("contentScroller")->property("contentY").toDouble(), 0);
        EXPECT_LE(sceneRect(item("footer")).bottom(), window()->height());
        EXPECT_LE(item("contentScroller")->property("contentHeight").toDouble(), window()->height());
    };
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    EXPECT_EQ(window()->size(), QSize(1180, 800));
    wholeOnScreen();
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    // The ready hero is taller than the one for installing, so this is the harder case and is
    // measured only after the change.
    ASSERT_TRUE(waitUntil([&] { return item("hero")->height() == 296; }, 5s));
    wholeOnScreen();
    // Status 1 is Ready for a QML Image. The picture may load after the view appears, hence the
    // wait.
    EXPECT_TRUE(waitUntil([&] { return item("heroImage")->property("status").toInt() == 1; }, 10s)) << "the hero is shown";
    screenshot("ready-hero");

    // A tall window: the content sits in the middle, with the margin under it.
    window()->resize(1600, 1200);
    ASSERT_TRUE(waitUntil([&] { return item("launcherView")->height() == 1200; }, 5s));
    QTest::qWait(20);
    const QRectF content = sceneRect(item("content"));
    const qreal margin = item("launcherView")->property("gap").toDouble();
    // The space below the content is larger than the space above it by one gap. With a gap of 24
    // and content 800 high in a window of 1200, for example, the top would be at 188 and the
    // bottom at 988, leaving 212, which is 188 + 24.
    EXPECT_NEAR(content.top() + margin, window()->height() - content.bottom(), 1.0);
    EXPECT_GT(content.top(), 100);
    EXPECT_DOUBLE_EQ(sceneRect(item("headerBar")).top(), content.top());
    EXPECT_LE(item("contentScroller")->property("contentHeight").toDouble(), window()->height()); // nothing scrolls
    screenshot("large");
    window()->resize(1180, 800);
}

// Produces a reset that really fails on disk, to see how a failure without a way forward is
// presented. It needs the right and a file system that allow immutable files, and is skipped
// elsewhere.
TEST_F(WindowTest, AResetThatCannotDeleteTheDataShowsTheDangerTintAndNoPrimaryAction)
{
    // An immutable file is one even root cannot delete.
    const QString stubborn = root + "/stubborn";
    // Nothing has been installed, so the data root may not exist yet.
    ASSERT_TRUE(QDir().mkpath(root));
    writeFile(stubborn, "keep");
    // Any result but zero leads to the skip, including the negative values QProcess::execute gives
    // when the program cannot be started.
    if (QProcess::execute("chattr", {"+i", stubborn}) != 0)
        GTEST_SKIP() << "chattr +i is not allowed here";
    // The flag has to come off on every way out, failed assertions included, or the temporary
    // folder could not be deleted. The guard is made only after the flag was set.
    auto release = qScopeGuard([&] { QProcess::execute("chattr", {"-i", stubborn}); });

    ASSERT_TRUE(waitForItem("settingsButton"));
    click("settingsButton");
    ASSERT_TRUE(waitForItem("resetButton"));
    QQuickItem *sections = item("settingsScroller"); // the reset row is at the bottom of the sheet
    // The click needs the button to be on screen, so the sheet is first scrolled to its end.
    sections->setProperty("contentY", sections->property("contentHeight").toDouble() - sections->height());
    QTest::qWait(20);
    click("resetButton");
    ASSERT_TRUE(waitForItem("resetConfirmButton", 5s));
    click("resetConfirmButton");
    ASSERT_EQ(model->mode(), Mode::failed);
    EXPECT_TRUE(model->failure()->technicalDetails.startsWith("Could not delete data: "));
    click("closeSettingsButton");
    ASSERT_TRUE(waitForItem("failureTint"));
    EXPECT_COLOR_NEAR(item("failureTint")->property("color").value<QColor>(), kestrelyn::ui::testing::token::danger, 2);
    QQuickItem *primary = item("recoverButton");
    // Either form is accepted: the button may not exist or may exist hidden.
    EXPECT_TRUE(primary == nullptr || !primary->isVisible());
    QTest::keyClick(window(), Qt::Key_Return); // no default action either
    EXPECT_EQ(model->mode(), Mode::failed);
    screenshot("failed-reset");
}

// Settings a user (or another version) left behind with the wrong types and unknown values.
class DamagedSettingsWindowTest : public WindowTest {
protected:
    // The values are stored before the base class makes the model, so it meets them at
    // construction as it would at a real start. Some have the wrong type, such as a list for the
    // profile; others have the right type but an impossible value, such as -4 cores or a scale of
    // 10000 percent.
    std::unique_ptr<LauncherModel> createModel() override
    {
        defaults->setValue("gameEdition", "mars");
        defaults->setValue("launchProfile", QVariantList{1, 2, 3});
        defaults->setValue("effectsQuality", 17);
        defaults->setValue("gameLanguage", QVariantMap{{"xx", true}});
        defaults->setValue("androidMemoryMB", "lots");
        defaults->setValue("androidCPUCores", -4);
        defaults->setValue("uiScalePercent", 10000);
        defaults->setValue("selectedGameRuntime", 3.5);
        defaults->setValue("updates.automaticChecks", QVariantList{});
        return WindowTest::createModel();
    }
};

TEST_F(DamagedSettingsWindowTest, FallBackToTheDefaultsAndTheSheetStillWorks)
{
    ASSERT_TRUE(waitForItem("licenseCheckBox"));
    EXPECT_EQ(model->selectedEdition(), GameEdition::global);
    EXPECT_EQ(model->selectedProfileID(), "balanced");
    EXPECT_FALSE(model->isNativeIPadRuntimeSelected());
    // For memory, cores and scale no particular number is expected, since the options on offer may
    // depend on the machine. The selection only has to be one of them.
    EXPECT_TRUE(model->availableMemoryMB().contains(model->selectedMemoryMB()));
    EXPECT_TRUE(model->availableCPUCores().contains(model->selectedCPUCores()));
    EXPECT_TRUE(model->availableUIScalePercents().contains(model->selectedUIScalePercent()));
    EXPECT_TRUE(launcher->updateController().automaticallyChecksForUpdates());

    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    // Each control must show something, which would fail if a selection matched none of its
    // options.
    for (const char *choice : {"editionChoice", "resolutionChoice", "languageChoice", "effectsChoice", "scaleChoice",
                               "memoryChoice", "coresChoice"})
        EXPECT_FALSE(item(choice)->property("value").toString().isEmpty()) << choice;
    screenshot("settings-damaged");
}

// Runs the window on a string table with two entries taken out. The table is shared by the whole
// process, so the complete one is put back at the end.
TEST_F(WindowTest, AMissingStringShowsItsKeyAndTheWindowKeepsWorking)
{
    QJsonObject table = QJsonDocument::fromJson(readFile(sourceDir() + "/resources/Localizable/en.json")).object();
    table.remove("install.required.title"); // a text the theme's gallery shows too
    table.remove("header.subtitle");
    const QString trimmed = work.filePath("en-trimmed.json");
    writeFile(trimmed, QJsonDocument(table).toJson());
    LauncherL10n::useStringTable(trimmed);
    // Restored by a guard and not by a last statement, because a fatal assertion leaves the test
    // early.
    auto restore = qScopeGuard([] { LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json"); });

    // The window from SetUp was built with the complete table. A new one is opened so that its
    // texts are looked up in the trimmed table.
    launcher.reset();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(waitForItem("installButton"));
    EXPECT_EQ(findItem(item("statusHeader"), "statusTitle")->property("text").toString(), "install.required.title");
    EXPECT_EQ(item("headerSubtitle")->property("text").toString(), "header.subtitle");
    click("licenseCheckBox");
    EXPECT_TRUE(isEnabled("installButton")); // still a working view
    screenshot("missing-strings");
}

// Checks the panel's fixed size, its texts and their fonts, and the links in order. Everything is
// looked up under the About window's own content item, not in the main window.
TEST_F(WindowTest, TheAboutWindowIsAFixedPanelWithTheMarkVersionTwoLinesAndFourLinksAndEscapeClosesIt)
{
    QQuickWindow *about = launcher->showAbout();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // The window must be active as well as visible, as Escape is sent to it at the end.
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));
    EXPECT_EQ(about->size(), QSize(560, 360));
    // Minimum, maximum and actual size are the same, which is what keeps the user from resizing
    // the panel.
    EXPECT_EQ(about->minimumSize(), QSize(560, 360));
    EXPECT_EQ(about->maximumSize(), QSize(560, 360));
    QQuickItem *content = about->contentItem();
    const auto text = [&](const char *name) { return findItem(content, name)->property("text").toString(); };
    const auto font = [&](const char *name) { return findItem(content, name)->property("font").value<QFont>(); };

    const QRectF mark = sceneRect(findItem(content, "aboutMark"));
    EXPECT_EQ(mark.size(), QSizeF(88, 88));
    EXPECT_EQ(text("aboutName"), "Kestrelyn");
    EXPECT_EQ(font("aboutName").pixelSize(), 28);
    EXPECT_EQ(font("aboutName").weight(), QFont::Bold);
    EXPECT_EQ(text("aboutDescriptor"), LauncherL10n::text("about.descriptor"));
    EXPECT_EQ(font("aboutDescriptor").pixelSize(), 14);
    // The test program is no bundle: no version keys.
    EXPECT_EQ(text("aboutVersion"), "Version dev (local)");
    EXPECT_EQ(font("aboutVersion").pixelSize(), 12);
    QStringList lines;
    QStringList links;
    QList<QUrl> addresses;
    // Lines and links share one object name each, so a lookup by name would not give them all.
    // Walking the children depth first gathers them in the order of the item tree, and the lists
    // are compared in that order.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *at) {
        if (at->objectName() == "aboutLine")
            lines << at->property("text").toString();
        if (at->objectName() == "aboutLink") {
            links << at->property("text").toString();
            addresses << at->property("url").toUrl();
            EXPECT_EQ(findItem(at, "buttonLabel")->property("font").value<QFont>().pixelSize(), 12);
        }
        for (QQuickItem *child : at->childItems())
            collect(child);
    };
    collect(content);
    EXPECT_EQ(lines, (QStringList{"Free and open source.", "Built for two tacticians. Shared with everyone."}));
    EXPECT_EQ(links, (QStringList{"Website", "GitHub", "Technical story", "Report an issue"}));
    // Text and address are appended together, so equal positions in the two lists belong to the
    // same link. Swapped targets would therefore be noticed.
    EXPECT_EQ(addresses, (QList<QUrl>{KestrelynIdentity::websiteURL(), KestrelynIdentity::sourceURL(),
                                      KestrelynIdentity::technicalStoryURL(), KestrelynIdentity::issueURL()}));
    // Everything fits inside the panel.
    EXPECT_TRUE(QRectF(0, 0, 560, 360).contains(sceneRect(findItem(content, "aboutContent"))));
    screenshot(about, "about");

    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !about->isVisible(); }, 5s));
}

TEST(AboutVersion, NamesTheShortVersionAndTheBuildOrDevAndLocal)
{
    // There is no fixture here to choose a string table, so the test loads the one it needs.
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    using kestrelyn::ui::LauncherViewSupport;
    EXPECT_EQ(LauncherViewSupport::aboutVersion({{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "142"}}),
              "Version 1.4.0 (142)");
    // Each half of the text falls back on its own: a missing short version becomes dev and a
    // missing build number becomes local.
    EXPECT_EQ(LauncherViewSupport::aboutVersion({{"CFBundleVersion", "142"}}), "Version dev (142)");
    EXPECT_EQ(LauncherViewSupport::aboutVersion({}), "Version dev (local)");
}

// Takes the fixture from choice to running process and back. What the window and model say is
// checked against the processes found by runningFixture().
TEST_F(NativeWindowTest, ChoosesTheFixturePlaysItAndStopsIt)
{
    ASSERT_EQ(model->mode(), Mode::needsInstall);
    ASSERT_TRUE(waitForItem("nativeChooseButton"));
    EXPECT_EQ(item("licenseCheckBox"), nullptr); // not the Android install view
    EXPECT_EQ(item("nativeForgetButton")->isVisible(), false); // nothing saved yet
    screenshot("native-required");

    ASSERT_NO_FATAL_FAILURE(chooseFixtureInThePanel());
    // The panel has to close before the ready view can receive clicks.
    ASSERT_TRUE(waitUntil([&] { return item("applicationChooser") == nullptr; }, 5s));
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    ASSERT_TRUE(model->nativeIPadDescriptor().has_value());
    EXPECT_EQ(model->nativeIPadDescriptor()->bundleIdentifier, "com.kestrelyn.fixture.ipadgame");
    // The choice is written to disk at once, which is what allows a later start to restore it.
    EXPECT_TRUE(QFileInfo::exists(model->paths().nativeIPadStateFile()));
    ASSERT_TRUE(waitForItem("playButton"));
    EXPECT_TRUE(isEnabled("playButton"));
    EXPECT_TRUE(findItem(item("nativeDetails"), "nativeApplicationName")->property("value").toString() == "Fixture Game");
    EXPECT_TRUE(item("nativeLastValidated")->isVisible());
    screenshot("native-ready");

    // The settings show only the experimental, updates and maintenance sections.
    click("settingsButton");
    ASSERT_TRUE(waitForItem("settingsSheet"));
    EXPECT_DOUBLE_EQ(item("settingsSheet")->height(), 660);
    EXPECT_TRUE(item("settingsNativeDetails")->isVisible());
    EXPECT_FALSE(item("gameSection")->isVisible());
    EXPECT_FALSE(item("repairButton")->isVisible());
    EXPECT_TRUE(item("settingsNativeForgetButton")->isVisible());
    screenshot("settings-native");
    click("closeSettingsButton");
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    QTest::keyClick(window(), Qt::Key_Return); // Play is the default action
    ASSERT_TRUE(waitForMode(Mode::playing, 20s)) << model->detail().toStdString();
    ASSERT_TRUE(waitForItem("stopGameButton"));
    EXPECT_EQ(item("nativeApplicationLabel")->property("text").toString(), "Fixture Game");
    EXPECT_FALSE(item("launchSummary")->isVisible()); // no Android launch settings here
    QList<qint32> running;
    // The condition stores the list as it tests it, so the identifier examined afterwards comes
    // from the same reading that ended the wait.
    ASSERT_TRUE(waitUntil([&] { running = runningFixture(); return running.size() == 1; }, 10s));
    EXPECT_GT(running.first(), 0);
    screenshot("native-playing");

    click("stopGameButton");
    ASSERT_TRUE(waitForMode(Mode::ready, 20s)) << model->detail().toStdString();
    // Asked without waiting: once the model is ready again, the process must already be gone.
    EXPECT_TRUE(runningFixture().isEmpty());
    EXPECT_FALSE(model->isGameRunning());
    ASSERT_TRUE(waitForItem("playButton"));
}

// Imitates a restart by replacing both the window and the model, then removes the saved choice.
// Cancelling is tried first to show that the question alone changes nothing on disk.
TEST_F(NativeWindowTest, TheChoiceIsRestoredAtTheNextStartAndForgottenAfterConfirming)
{
    ASSERT_TRUE(waitForItem("nativeChooseButton"));
    ASSERT_NO_FATAL_FAILURE(chooseFixtureInThePanel());
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();

    // The window goes before the model because it was opened on it and must not outlive it. The
    // new model then works on the same data root and defaults, which is how it finds the saved
    // choice.
    launcher.reset();
    model.reset();
    model = createModel();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(model->mode(), Mode::ready);
    ASSERT_TRUE(waitForItem("nativeForgetButton"));

    click("nativeForgetButton");
    ASSERT_TRUE(waitForItem("nativeForgetConfirmation", 5s));
    screenshot("native-forget");
    click("nativeForgetCancelButton");
    EXPECT_TRUE(QFileInfo::exists(model->paths().nativeIPadStateFile())); // nothing forgotten yet
    click("nativeForgetButton");
    ASSERT_TRUE(waitForItem("nativeForgetConfirmButton", 5s));
    click("nativeForgetConfirmButton");
    // Forgetting takes effect within the click, in the mode as well as in the file.
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_FALSE(QFileInfo::exists(model->paths().nativeIPadStateFile()));
    ASSERT_TRUE(waitForItem("nativeChooseButton"));
}

// The saved choice points to a place where the application no longer is. The launcher must explain
// this, keep the way to forget it open, and let the user change to the other runtime.
TEST_F(NativeWindowTest, AMovedApplicationIsReportedAndAndroidIsOneClickAway)
{
    ASSERT_TRUE(waitForItem("nativeChooseButton"));
    ASSERT_NO_FATAL_FAILURE(chooseFixtureInThePanel());
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    launcher.reset();
    model.reset();
    // Renamed while no model exists, so the move is discovered only when the next one is created.
    ASSERT_TRUE(QDir().rename(fixtureBundle, applicationFolder + "/Moved Game.app"));

    model = createModel();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    ASSERT_TRUE(waitForItem("nativeValidationError"));
    EXPECT_FALSE(item("nativeValidationError")->property("text").toString().isEmpty());
    EXPECT_TRUE(item("nativeForgetButton")->isVisible()); // the saved state can be forgotten
    screenshot("native-moved");

    click("useAndroidButton");
    EXPECT_FALSE(model->isNativeIPadRuntimeSelected());
    ASSERT_TRUE(waitForItem("licenseCheckBox")); // the Android install view at once
}

// Shows the order of events at start: no request when the model is made, and a single one after
// the window is up. Each request records whether the window was on screen when it was made.
TEST_F(AnnouncementWindowTest, TheStartupAnnouncementIsAskedForOnceTheWindowIsOnScreen)
{
    EXPECT_EQ(requestsWhenModelWasMade, 0);
    ASSERT_TRUE(waitUntil([&] { return !measurement->requests.isEmpty(); }, 5s));
    ASSERT_EQ(measurement->requests.size(), 1);
    EXPECT_EQ(measurement->requests[0].trigger, LauncherMessageTrigger::launcherStarted);
    EXPECT_TRUE(measurement->requests[0].windowOnScreen);
}

// Delivers two announcements at once and sees them one after the other. The second waits until the
// first is closed, so the order of the two deliver calls decides which view is checked first.
TEST_F(AnnouncementWindowTest, ALongTextScrollsAndTheLargestPictureIsScaledToFit)
{
    const QString longText = textOfBytes(4000);
    // Confirms the helper's size, since the layout checks below rely on a text this long.
    ASSERT_EQ(longText.toUtf8().size(), 4000);
    measurement->deliver({"patch-notes", "Patch notes", longText, {}});
    measurement->deliver({"set-launch", "A new set is live", "Jump in and try the new traits.", largestAllowedPicture()});
    ASSERT_TRUE(waitForItem("announcementSheet", 5s));

    // The long text keeps its full length but scrolls inside its 240-point frame.
    QQuickItem *scroller = item("announcementTextScroller");
    EXPECT_EQ(item("announcementText")->property("text").toString(), longText);
    EXPECT_DOUBLE_EQ(scroller->height(), 240);
    EXPECT_GT(scroller->property("contentHeight").toDouble(), 240);
    EXPECT_TRUE(item("announcementScrollIndicator")->isVisible());
    EXPECT_FALSE(item("announcementPictureFrame")->isVisible());
    EXPECT_TRUE(sceneRect(item("announcementSheet")).height() <= window()->height());
    screenshot("announcement-long-text");

    // Only Close dismisses it: Escape and a click outside leave it up.
    QTest::keyClick(window(), Qt::Key_Escape);
    QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(model->announcement()->id, "patch-notes");
    QTest::keyClick(window(), Qt::Key_Return); // Close is the default action
    // Between the two announcements there may be a moment with none, so the optional is tested
    // before it is read.
    ASSERT_TRUE(waitUntil([&] { return model->announcement() && model->announcement()->id == "set-launch"; }, 5s));

    // The item is looked up again on each attempt, because the sheet may be rebuilt for the second
    // announcement and an earlier pointer would then be stale.
    ASSERT_TRUE(waitUntil([&] { QQuickItem *frame = item("announcementPictureFrame"); return frame && frame->isVisible(); }, 5s));
    QQuickItem *picture = item("announcementPicture");
    const QRectF shown = sceneRect(picture);
    // The picture has to fit 544 by 300 points. Its shape is nearly square, so the height is the
    // tighter limit: 300 × 4096 / 3906 gives a width of about 315. The half point allows for
    // rounding.
    EXPECT_LE(shown.height(), 300.5);
    EXPECT_LE(shown.width(), 544.5);
    EXPECT_NEAR(shown.width() / shown.height(), 4096.0 / 3906.0, 0.02);
    // What reached the scene is the scaled picture, not the 64 MB original.
    const QSize served = picture->property("sourceSize").toSize();
    // Allows for the screen's pixel ratio: at a ratio of 2, up to 1088 pixels in width may be
    // served for a frame of 544 points, plus one for rounding.
    EXPECT_LE(picture->property("implicitWidth").toDouble(), 544 * window()->devicePixelRatio() + 1);
    EXPECT_GT(served.width(), 0);
    EXPECT_TRUE(sceneRect(item("announcementSheet")).height() <= window()->height());
    screenshot("announcement-picture");

    click("announcementCloseButton");
    EXPECT_FALSE(model->announcement().has_value());
    ASSERT_TRUE(waitUntil([&] { return item("announcementSheet") == nullptr; }, 5s));
}

// A launcher update document signed with this build's development key.
QByteArray updateDocument(const QString &version, const QString &page = "https://kestrelyn.app/download",
                          int schema = 1, const QString &privateKey = QString())
{
    // The placeholders are filled in the order of their numbers: page, schema, version. Each arg()
    // call works on the result of the one before, so a page containing a percent sign followed by
    // a digit would be altered by the later calls.
    const QByteArray payload = QStringLiteral(R"({"downloadPage":"%1","publishedAt":"2026-12-14T17:00:00Z","schemaVersion":%2,"version":"%3"})")
                                   .arg(page).arg(schema).arg(version).toUtf8();
    return feedEnvelope(payload, privateKey);
}

// The window's update checks against a local web API serving `document` (empty: 204).
class UpdateWindowTest : public WindowTest {
protected:
    // The handler runs for every request and reads `document` at that time, so a test can change
    // the answer between two checks by assigning to it. The path is recorded first, which counts
    // requests that get an empty answer too.
    UpdateWindowTest()
        : api([this](const QByteArray &path, const QByteArray &) {
              requests << path;
              if (document.isEmpty())
                  return TestHttpServer::json({}, 204);
              return TestHttpServer::json(document);
          })
    {
    }

    // Keeps the base options and changes only where the web API is found. The port is asked from
    // the running server, so it need not be a fixed one.
    kestrelyn::ui::LauncherWindowOptions windowOptions() override
    {
        auto options = WindowTest::windowOptions();
        options.updates->apiBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/kestrelyn/api/").arg(api.port()));
        return options;
    }

    QByteArray document;
    QList<QByteArray> requests;
    // Declared after the two members its handler uses. Members are constructed in order and
    // destroyed in reverse, so both exist for as long as the server does.
    TestHttpServer api;
};

// Follows a check through the menu to the download page and then a second check with nothing
// newer. The count of requests tells the silent check at start from the one the user asked for.
TEST_F(UpdateWindowTest, CheckForUpdatesOffersTheNewerVersionsDownloadPage)
{
    // The silent check at start found nothing (204) and says nothing.
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1 && launcher->updateController().canCheckForUpdates(); }, 10s));
    EXPECT_EQ(requests.first(), "/kestrelyn/api/v1/launcher/update");
    EXPECT_FALSE(isShown("updateResult"));

    document = updateDocument("1.5.0", "https://kestrelyn.app/download/1.5.0");
    click("appMenu");
    ASSERT_TRUE(waitForItem("checkForUpdatesMenuItem", 5s));
    EXPECT_TRUE(isEnabled("checkForUpdatesMenuItem"));
    click("checkForUpdatesMenuItem");
    ASSERT_TRUE(waitUntil([&] { return isShown("updateResult"); }, 10s));
    // One request at start and one for the menu item, so the click caused exactly one check.
    EXPECT_EQ(requests.size(), 2);
    EXPECT_EQ(launcher->updateController().availableVersion(), "1.5.0");
    EXPECT_TRUE(isShown("updateDownloadButton"));
    screenshot("update-available");

    click("updateDownloadButton");
    // The address comes from the served document, not from a page built into the launcher.
    EXPECT_EQ(opened.last(), QUrl("https://kestrelyn.app/download/1.5.0"));
    EXPECT_FALSE(isShown("updateResult"));

    // Up to date: said so, with no download button.
    document = updateDocument("1.4.0");
    // Called on the controller directly, as the way through the menu has been covered above. An
    // announced 1.4.0 counts as nothing newer, and since the user asked, that result is shown as
    // well.
    launcher->updateController().checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return isShown("updateResult"); }, 10s));
    EXPECT_EQ(launcher->updateController().result(), "upToDate");
    EXPECT_FALSE(isShown("updateDownloadButton"));
    click("updateResultCloseButton");
    EXPECT_FALSE(isShown("updateResult"));
}

TEST_F(UpdateWindowTest, TheSilentCheckAtStartSpeaksOnlyOfANewerVersionAndFollowsTheSetting)
{
    // The window from SetUp made its check while there was no document. It is closed and a new one
    // opened, so that the silent check at start meets a newer version.
    launcher.reset();
    document = updateDocument("2.0.0");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(waitUntil([&] { return isShown("updateResult"); }, 10s));
    EXPECT_EQ(launcher->updateController().result(), "available");

    // The setting must outlast the window it was made in, since the next window is expected to
    // obey it.
    launcher->updateController().setAutomaticallyChecksForUpdates(false);
    launcher.reset();
    // Counted after the window is gone and before the next one opens, so any increase belongs to
    // the new window.
    const qsizetype before = requests.size();
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // The condition is never true, so this just lets events run for 300 milliseconds and gives an
    // unwanted check the time to show itself.
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(requests.size(), before); // no check without the setting
    EXPECT_FALSE(isShown("updateResult"));
    EXPECT_TRUE(launcher->updateController().canCheckForUpdates());
}

TEST_F(UpdateWindowTest, TheSilentCheckWaitsForTheWindowsFirstFrame)
{
    // The first window's own silent check is done before this one opens.
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1 && launcher->updateController().canCheckForUpdates(); }, 10s));
    launcher.reset();

    // Loaded but not shown: no network yet, though the user could already ask for a check.
    launcher = std::make_unique<LauncherWindow>(*model, windowOptions());
    ASSERT_NE(launcher->window(), nullptr);
    std::atomic<bool> framed = false; // the threaded render loop reports from its own thread
    // Connected directly, so the flag is set in the emitting thread at the moment of the swap. A
    // queued call would wait for this thread's event loop and could come after the request, making
    // the order look wrong.
    QObject::connect(launcher->window(), &QQuickWindow::frameSwapped, launcher->window(), [&] { framed = true; },
                     Qt::DirectConnection);
    // Half a second of running events with the window still hidden, in which a check not tied to
    // the first frame would be sent.
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(launcher->updateController().canCheckForUpdates());

    // Shown: the check comes, and only after a frame was on screen.
    launcher->show();
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 2; }, 10s));
    EXPECT_TRUE(framed);
    // The request has arrived but its answer may not have. Only when another check is possible is
    // this one over, and only then does the absence of a result mean something.
    ASSERT_TRUE(waitUntil([&] { return launcher->updateController().canCheckForUpdates(); }, 10s));
    EXPECT_FALSE(isShown("updateResult")); // nothing newer (204): the silent check says nothing
}

// Calls the provider's scaling function directly, without a window, for a picture that is too
// large, one that is small enough, and none at all.
TEST(AnnouncementPicture, IsScaledDownToFitWithRoundedCornersAndNeverScaledUp)
{
    using kestrelyn::ui::LauncherAnnouncementImageProvider;
    QImage opaque(4096, 3906, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    // The scale is the smaller of 544 / 4096 (about 0.133) and 300 / 3906 (about 0.077), so the
    // height becomes 300 and the width follows at about 314.6. The tolerance of one accepts it
    // rounded either way. The last argument is the corner radius.
    const QImage fitted = LauncherAnnouncementImageProvider::fitted(opaque, QSize(544, 300), 12);
    EXPECT_EQ(fitted.height(), 300);
    EXPECT_NEAR(fitted.width(), 300 * 4096 / 3906, 1);
    EXPECT_EQ(qAlpha(fitted.pixel(0, 0)), 0);                                         // the corner is cut
    EXPECT_EQ(qAlpha(fitted.pixel(fitted.width() / 2, fitted.height() / 2)), 255);   // the middle is not
    EXPECT_EQ(qAlpha(fitted.pixel(fitted.width() / 2, 0)), 255);                     // nor the top edge

    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    // 40 by 20 already fits, so the size stays as it is; enlarging would only blur the picture.
    EXPECT_EQ(LauncherAnnouncementImageProvider::fitted(small, QSize(544, 300), 4).size(), QSize(40, 20));
    // A null picture gives a null result, so a caller can pass on a picture that was never there.
    EXPECT_TRUE(LauncherAnnouncementImageProvider::fitted(QImage(), QSize(544, 300), 12).isNull());
}

} // namespace

#include "window_test.moc"
