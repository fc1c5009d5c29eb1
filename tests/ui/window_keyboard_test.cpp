// The window's keys as a person types them: the launcher window on a private X display with
// a real window manager (Xvfb with openbox), keys typed through XTest (xdotool). While a
// sheet or an alert is shown, Return and Escape are its own: they never start a session.
#include "ActiveSessionAssistance.h"
#include "FileOperations.h"
#include "SimulatedSdk.h"
#include "WindowFixture.h"
#include "XSession.h"

#include <QFileInfo>
#include <QSGRendererInterface>

#include <memory>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace windowtest;

namespace {
XSession *xsession = nullptr;

// The bundle's own runtime scripts and the built game host, so that a session that starts
// is a real one on the simulated device (its journal shows the game's `am start`).
class WindowKeyboardTest : public AnnouncementWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xsession && xsession->ready()) << "Xvfb with openbox did not start";
        AnnouncementWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        const QString contents = shared->resources + "/..";
        const QString host = contents + "/Helpers/Kestrelyn Game Host.app";
        QDir(host).removeRecursively();
        FileOperations::copyItem(buildDir() + "/Kestrelyn.app/Contents/Helpers/Kestrelyn Game Host.app", host);
        for (const char *script : {"launcher-runtime.command", "RuntimeTemplate/run-tft-angle-opengl.command"}) {
            QFile::remove(shared->resources + "/" + script);
            FileOperations::copyItem(sourceDir() + "/resources/" + script, shared->resources + "/" + script);
        }
        QObject::connect(model.get(), &LauncherModel::modeChanged, window(), [this] { modes << model->mode(); });
    }

    // The X window of a Qt window of this process, active.
    void activate(QWindow *target)
    {
        xsession->activate(uint32_t(target->winId()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(target));
    }

    // Types keys into the active window; they arrive in order, so an effect waited for after
    // the last key means every key before it was handled.
    void type(const QStringList &keys)
    {
        QStringList arguments{"key", "--clearmodifiers"};
        xsession->xdotool(arguments + keys);
    }

    // A session began (the model left `ready` for `launching`), or the device was asked to
    // start the game.
    bool sessionStarted() const { return modes.contains(Mode::launching) || model->isGameRunning() || gameStarts() > 0; }
    qsizetype gameStarts() const
    {
        qsizetype starts = 0;
        for (const QStringList &command : SimulatorHome::forSdk(model->paths().sdk()).deviceJournal())
            starts += command.size() >= 2 && command[0] == "am" && command[1] == "start";
        return starts;
    }

    QList<Mode> modes;
};

TEST_F(WindowKeyboardTest, ReturnAndEscapeBelongToTheSheetOrAlertOnScreenAndNeverStartASession)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitForItem("playButton"));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate() && isEnabled("playButton"); }, 20s));
    ASSERT_NO_FATAL_FAILURE(activate(window()));
    modes.clear();

    // The settings sheet: Return does nothing, Escape closes it.
    type({"ctrl+comma"});
    ASSERT_TRUE(waitForItem("settingsSheet", 5s));
    type({"Return", "KP_Enter"});
    // Tab goes round the sheet's own controls, never to the view under it.
    QQuickItem *sheet = item("settingsLoader")->childItems().value(0);
    QStringList outside;
    int moves = 0;
    const auto watch = QObject::connect(window(), &QQuickWindow::activeFocusItemChanged, window(), [&] {
        QQuickItem *focused = window()->activeFocusItem();
        ++moves;
        bool inside = false;
        for (QQuickItem *at = focused; at && !inside; at = at->parentItem())
            inside = at == sheet;
        if (!inside)
            outside << (focused ? focused->objectName() + "/" + focused->metaObject()->className() : "nothing");
    });
    type(QStringList(30, "Tab") + QStringList(5, "shift+Tab"));
    EXPECT_TRUE(waitUntil([&] { return moves >= 35; }, 5s)) << moves; // each key moved the focus
    QObject::disconnect(watch);
    EXPECT_TRUE(outside.isEmpty()) << qPrintable(outside.join(", "));
    // A menu opened in the sheet keeps the keys while it is open: Return chooses an option.
    const QString language = model->selectedLanguageID();
    click("languageChoice");
    ASSERT_TRUE(waitUntil([&] { return window()->activeFocusItem() && window()->activeFocusItem() != item("languageChoice"); }, 5s));
    type({"Down", "Return"});
    ASSERT_TRUE(waitUntil([&] { return model->selectedLanguageID() != language; }, 5s));
    EXPECT_TRUE(isShown("settingsSheet"));
    type({"Escape"});
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));
    EXPECT_FALSE(sessionStarted());

    // The reset confirmation over it: Return presses Cancel (resetting is destructive), and
    // Escape, after it, closes the sheet; Escape on a second confirmation closes only it.
    type({"ctrl+comma"});
    ASSERT_TRUE(waitForItem("settingsSheet", 5s));
    item("launcherView")->setProperty("showResetConfirmation", true);
    ASSERT_TRUE(waitForItem("resetConfirmButton", 5s));
    screenshot("reset-confirmation");
    type({"Return"});
    ASSERT_TRUE(waitUntil([&] { return !isShown("resetConfirmation"); }, 5s));
    EXPECT_TRUE(isShown("settingsSheet"));
    EXPECT_EQ(model->mode(), Mode::ready) << "nothing was reset";
    item("launcherView")->setProperty("showResetConfirmation", true);
    ASSERT_TRUE(waitForItem("resetConfirmButton", 5s));
    type({"Escape"});
    ASSERT_TRUE(waitUntil([&] { return !isShown("resetConfirmation"); }, 5s));
    EXPECT_TRUE(isShown("settingsSheet"));
    type({"Return", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));
    EXPECT_FALSE(sessionStarted());
    EXPECT_TRUE(QFileInfo::exists(model->paths().stateFile()));

    // An announcement: Escape leaves it up, Return presses its Close.
    measurement->deliver({"set-launch", "A new set is live", "Jump in and try the new traits.", {}});
    ASSERT_TRUE(waitForItem("announcementSheet", 5s));
    type({"Escape", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !model->announcement().has_value(); }, 5s));
    EXPECT_FALSE(sessionStarted());

    // The update check's result (the web API cannot be reached here): Return closes it, and
    // so does Escape.
    for (const char *key : {"Return", "Escape"}) {
        launcher->updateController().checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return isShown("updateResult"); }, 10s)) << key;
        type({key});
        ASSERT_TRUE(waitUntil([&] { return !isShown("updateResult"); }, 5s)) << key;
    }
    EXPECT_FALSE(sessionStarted());

    // The About window: Return and Escape close it, and the main window does not hear them.
    for (const char *key : {"Return", "Escape"}) {
        QQuickWindow *about = launcher->showAbout();
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        ASSERT_NO_FATAL_FAILURE(activate(about));
        type({key});
        ASSERT_TRUE(waitUntil([&] { return !about->isVisible(); }, 5s)) << key;
        ASSERT_NO_FATAL_FAILURE(activate(window()));
    }
    EXPECT_FALSE(sessionStarted());
    EXPECT_EQ(model->mode(), Mode::ready);

    EXPECT_EQ(gameStarts(), 0);

    // With nothing over the view, Return is Play's again: the device starts the game.
    type({"Return"});
    ASSERT_TRUE(waitUntil([&] { return modes.contains(Mode::launching); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return model->mode() == Mode::playing; }, 60s)) << model->detail().toStdString();
    EXPECT_EQ(gameStarts(), 1);
}

// The same window with the launcher's own in-game services: the hotkey bridge taps the keys
// typed over the emulator's window on this display.
class WindowHotkeyTest : public WindowKeyboardTest {
protected:
    std::unique_ptr<LauncherModel> createModel() override
    {
        auto owned = std::make_unique<AnnouncingMeasurement>();
        measurement = owned.get();
        return makeModel(std::nullopt, std::move(owned),
                         ActiveSessionAssistance::forLauncher(ActiveSessionAssistance::Badge::none));
    }

    // Presses a control of the settings sheet the way a click does.
    void press(const QString &name)
    {
        QQuickItem *control = item(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(control->isEnabled()) << name.toStdString();
        QMetaObject::invokeMethod(control, "click");
    }

    // Plays with Return and types `keys` over the emulator's window once the bridge taps them;
    // returns the touches the device received, after the game is stopped again.
    QStringList touchesFor(const QStringList &keys)
    {
        SimulatorHome home = SimulatorHome::forSdk(model->paths().sdk());
        const qsizetype before = touches(home).size();
        type({"Return"});
        if (!waitUntil([&] { return model->mode() == Mode::playing; }, 60s))
            return {"(the game did not start: " + model->detail() + ")"};
        const QList<qint64> emulators = emulatorProcessIDs(root);
        uint32_t emulatorWindow = 0;
        waitUntil([&] { return emulators.size() == 1 && (emulatorWindow = xsession->windowOfPID(emulators[0])) != 0; }, 20s);
        if (!emulatorWindow)
            return {"(no emulator window)"};
        xsession->activate(emulatorWindow);
        if (!waitUntil([&] { return model->hotkeyStatus() == LauncherHotkeyStatus::active; }, 20s))
            return {"(the hotkeys never became active)"};
        // A fresh activity answer says the game is in front before the first key.
        QTest::qWait(1500);
        xsession->xdotool(QStringList{"key", "--delay", "150"} + keys);
        QTest::qWait(2000);
        const QStringList seen = touches(home).mid(before);
        model->stopGame();
        waitUntil([&] { return model->mode() == Mode::ready && !model->isGameRunning(); }, 30s);
        activate(window());
        return seen;
    }
    static QStringList touches(SimulatorHome &home)
    {
        QStringList lines;
        for (const QStringList &command : home.deviceJournal())
            if (command.value(0) == "input")
                lines << command.join(' ');
        return lines;
    }
};

TEST_F(WindowHotkeyTest, KeysChosenInTheSettingsSheetAreTheOnesThatTapDuringPlay)
{
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate() && isEnabled("playButton"); }, 20s));
    ASSERT_NO_FATAL_FAILURE(activate(window()));

    // Reroll moves from D to R, typed on the keyboard; the players/damage toggle goes off.
    type({"ctrl+comma"});
    ASSERT_TRUE(waitForItem("settingsSheet", 5s));
    ASSERT_TRUE(waitForItem("hotkeyChange_reroll", 5s));
    ASSERT_NO_FATAL_FAILURE(press("hotkeyChange_reroll"));
    type({"r"});
    ASSERT_TRUE(waitUntil([&] { return model->hotkeyKeymap().action(0x0F) == BridgeAction::reroll; }, 5s));
    ASSERT_NO_FATAL_FAILURE(press("hotkeyTurnOff_togglePlayersAndDamage"));
    EXPECT_EQ(model->hotkeyKeymap().key(BridgeAction::togglePlayersAndDamage), std::nullopt);
    QQuickItem *scroller = item("settingsScroller");
    scroller->setProperty("contentY", item("keyboardSection")->mapToItem(
                                          scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y());
    screenshot("settings-hotkeys-changed");
    type({"Escape"});
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));

    // D and V are ordinary keys now: withheld, no touch.
    const int width = model->selectedProfile().width, height = model->selectedProfile().height;
    const QString reroll = QString::fromStdString(BridgeTapCommand::tap(BridgeHotkeyTarget::reroll, width, height)).trimmed();
    const QString shop = QString::fromStdString(BridgeTapCommand::tap(BridgeHotkeyTarget::shop, width, height)).trimmed();
    EXPECT_EQ(touchesFor({"d", "v", "space", "r"}), QStringList({shop, reroll}));

    type({"ctrl+comma"});
    ASSERT_TRUE(waitForItem("hotkeyRestoreDefaults", 5s));
    ASSERT_NO_FATAL_FAILURE(press("hotkeyRestoreDefaults"));
    type({"Escape"});
    ASSERT_TRUE(waitUntil([&] { return item("settingsSheet") == nullptr; }, 5s));
    EXPECT_TRUE(model->hotkeyKeymap().isDefault());
    const QString damage = QString::fromStdString(BridgeTapCommand::tap(BridgeHotkeyTarget::damage, width, height)).trimmed();
    EXPECT_EQ(touchesFor({"r", "v", "d"}), QStringList({damage, reroll}));
}

} // namespace

int main(int argc, char **argv)
{
    restartForQtsXcbPlugin(argv);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display and no application.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XSession session;
    xsession = &session;
    if (session.ready()) {
        qputenv("DISPLAY", session.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Leaks are looked for while the application still holds its caches: Qt lets some of
    // them go unfreed when the application object ends, which is not the window's doing.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    // The application ends before the display does.
    app.reset();
    xsession = nullptr;
    return result;
}
