/*
 * Checks the X11 desktop host against a running X server, using test windows and input sent with
 * xdotool. The host is asked about windows, the front application, the mouse, window pixels and
 * key labels, and its event tap is placed in front of a window. A callback decides on each event
 * while the tap runs on its own thread, and the test window records what reaches it, so comparing
 * the two shows what was withheld. A tap is created, enabled and only then run; afterwards it is
 * stopped, joined and destroyed.
 */
#include "X11DesktopHost.h"
#include "XSession.h"

#include "TestSupport.h"

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {
using X11DesktopHostTest = X11DesktopTest;

// Events the tap saw, in order.
struct SeenEvents {
    // The callback adds events on the tap's thread while the test reads them on its own, so both
    // sides take this lock.
    QMutex mutex;
    std::vector<HostTapEvent> events;
    void add(const HostTapEvent &event)
    {
        QMutexLocker lock(&mutex);
        events.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can go through it while more events
    // arrive.
    std::vector<HostTapEvent> all()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
};

// Runs a tap on its own thread, as the input bridge does.
class RunningTap {
public:
    // Takes over a tap that has already been enabled and starts its loop at once. The thread holds
    // a pointer to this object, which must therefore stay where it is.
    RunningTap(std::unique_ptr<HostEventTap> tap) : m_tap(std::move(tap))
    {
        m_thread = std::thread([this] { m_tap->run(); });
    }
    ~RunningTap()
    {
        // The order matters: stop makes run return, join waits until it has, and only then is the
        // tap destroyed, since the thread uses it up to that point.
        m_tap->stop();
        m_thread.join();
        m_tap.reset();
    }

private:
    std::unique_ptr<HostEventTap> m_tap;
    std::thread m_thread;
};

// Key and button lines without the modifier state: "press 40", "button-press 1".
QStringList keyLines(const QStringList &recorded)
{
    QStringList keys;
    // Keeps the first two words, so "press 40 4" becomes "press 40". Lines of other kinds are
    // dropped.
    for (const QString &line : recorded)
        if (line.startsWith(QStringLiteral("press")) || line.startsWith(QStringLiteral("release"))
            || line.startsWith(QStringLiteral("button")))
            keys << line.section(QLatin1Char(' '), 0, 1);
    return keys;
}
}

TEST_F(X11DesktopHostTest, ReadsWindowsFrontmostApplicationAndMouse)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0,
                            {"--display-size", "1600x900", "--width", "800", "--position", "100,120", "--title", "Tft"});
    ASSERT_TRUE(emulator.waitUntilActive());
    // The window was created with 0 as its process id argument and is expected to report the
    // program's own id.
    EXPECT_EQ(host->frontmostApplication(), (HostApplication{emulator.pid(), std::nullopt}));

    auto windows = host->onScreenWindows();
    ASSERT_TRUE(windows.has_value());
    // Points into the list held by windows and must not be used once windows is assigned again
    // below.
    const HostWindow *found = nullptr;
    for (const HostWindow &window : *windows)
        if (window.ownerPID == emulator.pid())
            found = &window;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->layer, 0);
    EXPECT_EQ(found->title, QStringLiteral("Tft"));
    // The content keeps the display's aspect ratio; the window manager's title bar sits above it.
    EXPECT_EQ(found->bounds.width, 800);
    // 1600x900 scaled to a width of 800 gives a height of 450. Whatever the bounds have beyond
    // that belongs to the title bar.
    double titleBar = found->bounds.height - 450;
    EXPECT_GT(titleBar, 0);
    // The exact height is up to the window manager, so only a generous upper limit is checked.
    EXPECT_LE(titleBar, 80);

    // Another application in front.
    EmulatorWindow other(*session, record("other.txt"), 4242, {"--position", "500,400", "--title", "Other"});
    // This window claims process id 4242, which lets a second test program stand for a different
    // application.
    ASSERT_TRUE(other.waitUntilActive());
    EXPECT_EQ(host->frontmostApplication(), (HostApplication{4242, std::nullopt}));
    windows = host->onScreenWindows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_GE(windows->size(), 2);
    EXPECT_EQ(windows->first().ownerPID, 4242) << "front to back";

    // With --sync the tool waits until the pointer has moved, so the position can be read straight
    // away. The button state has no such wait and is polled.
    session->xdotool({"mousemove", "--sync", "321", "234"});
    EXPECT_EQ(host->mouseLocation(), (HostPoint{321, 234}));
    EXPECT_FALSE(host->isLeftMouseButtonDown());
    session->xdotool({"mousedown", "1"});
    EXPECT_TRUE(testsupport::waitUntil([&] { return host->isLeftMouseButtonDown(); }));
    session->xdotool({"mouseup", "1"});
    EXPECT_TRUE(testsupport::waitUntil([&] { return !host->isLeftMouseButtonDown(); }));

    double before = host->uptimeSeconds();
    QThread::msleep(20);
    EXPECT_GT(host->uptimeSeconds(), before);
}

TEST_F(X11DesktopHostTest, WindowContentsAreTheWindowsOwnPixelsWithoutTheFrame)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0,
                            {"--display-size", "1600x900", "--width", "800", "--position", "100,120", "--title", "Tft"});
    ASSERT_TRUE(emulator.waitUntilActive());
    // A window that draws nothing shows its black background, at its content's size.
    const std::optional<HostImage> contents = host->windowContents(emulator.pid());
    ASSERT_TRUE(contents.has_value());
    // This is the size of the content alone, while the window bounds in the test above also
    // include the title bar.
    EXPECT_EQ(contents->width, 800);
    EXPECT_EQ(contents->height, 450);
    // Three bytes for each pixel and no padding at the end of a row: 800 * 450 * 3 = 1080000.
    ASSERT_EQ(contents->rgb.size(), 800 * 450 * 3);
    // Every byte must be zero, so a single pixel of the frame or of another window would show.
    EXPECT_EQ(contents->rgb.count('\0'), contents->rgb.size());
    EXPECT_FALSE(host->windowContents(4243).has_value()) << "no window of that process";
}

TEST_F(X11DesktopHostTest, TapSwallowsOrLetsThroughEachKeyOfTheTargetWindow)
{
    EmulatorWindow emulator(*session, record("emulator.txt"), 0, {"--position", "100,120"});
    ASSERT_TRUE(emulator.waitUntilActive());
    SeenEvents seen;
    // Swallow D (host code 2) and right clicks, let everything else through.
    auto tap = host->createEventTap(emulator.pid(), [&](const HostTapEvent &event) {
        seen.add(event);
        // Only a plain D is withheld. With Control held the same key passes, which shows that the
        // verdict is asked for each event and not fixed for each key.
        bool d = event.keyCode == std::uint16_t(2) && !(event.modifierFlags & HostModifier::control);
        bool right = event.type == HostTapEventType::rightMouseDown || event.type == HostTapEventType::rightMouseUp;
        return d || right ? HostTapVerdict::swallow : HostTapVerdict::letThrough;
    });
    ASSERT_NE(tap, nullptr);
    ASSERT_TRUE(tap->setEnabled(true));
    {
        // The inner scope ends the tap before the records are compared and before the last key is
        // sent.
        RunningTap running(std::move(tap));
        session->xdotool({"key", "d", "e", "ctrl+d", "shift+e"});
        session->xdotool({"mousemove", "--sync", "300", "300", "click", "3", "click", "1"});
        session->xdotool({"key", "q"});
        // Q is typed last and appears nowhere else. Once its release is recorded, the input before
        // it has been decided.
        ASSERT_TRUE(testsupport::waitUntil([&] { return emulator.recorded().contains("release 24 0"); }));
    }
    // D never reached the window; E, Control+D, Shift+E, the left click and Q did.
    EXPECT_EQ(keyLines(emulator.recorded()),
              QStringList({"press 26", "release 26", "press 37", "press 40", "release 37", "release 40", "press 50",
                           "press 26", "release 50", "release 26", "button-press 1", "button-release 1", "press 24",
                           "release 24"}));
    // The last number is the X modifier state: 4 stands for Control and 1 for Shift. A key that is
    // let through must arrive with the state it was typed with.
    EXPECT_TRUE(emulator.recorded().contains("press 40 4")) << "D arrived with Control held";
    EXPECT_TRUE(emulator.recorded().contains("press 26 1")) << "E arrived with Shift held";
    auto events = seen.all();
    ASSERT_GE(events.size(), 4u);
    // The callback sees the withheld D as well, as a press and a release, although the window
    // recorded neither.
    EXPECT_EQ(events[0].type, HostTapEventType::keyDown);
    EXPECT_EQ(events[0].keyCode, std::uint16_t(2));
    EXPECT_FALSE(events[0].autorepeat);
    EXPECT_EQ(events[1].type, HostTapEventType::keyUp);
    EXPECT_EQ(events[1].keyCode, std::uint16_t(2));
    bool controlD = false, shiftE = false, rightDown = false;
    for (const HostTapEvent &event : events) {
        // The flags must be equal, not just contain the bit, so no stray modifier may be reported
        // along with the key.
        controlD |= event.keyCode == std::uint16_t(2) && event.modifierFlags == HostModifier::control;
        shiftE |= event.keyCode == std::uint16_t(14) && event.modifierFlags == HostModifier::shift;
        if (event.type == HostTapEventType::rightMouseDown) {
            rightDown = true;
            // Matches the position the pointer was moved to before the click.
            EXPECT_EQ(event.location, (HostPoint{300, 300}));
        }
    }
    EXPECT_TRUE(controlD);
    EXPECT_TRUE(shiftE);
    EXPECT_TRUE(rightDown);

    // Once the tap is gone every key arrives untouched.
    session->xdotool({"key", "d"});
    EXPECT_TRUE(testsupport::waitUntil([&] { return emulator.recorded().contains("release 40 0"); }));
}

TEST_F(X11DesktopHostTest, FastBurstsOnABusyMachineDeliverExactlyTheLetThroughKeys)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    // As the input bridge decides in a game: keys with Control pass, every other key (Control
    // itself included) is withheld.
    auto tap = host->createEventTap(emulator.pid(), [](const HostTapEvent &event) {
        // A press of Control itself does not carry the Control flag yet, so it is withheld like a
        // plain key.
        return event.modifierFlags & HostModifier::control ? HostTapVerdict::letThrough : HostTapVerdict::swallow;
    });
    ASSERT_NE(tap, nullptr);
    ASSERT_TRUE(tap->setEnabled(true));
    QStringList expected;
    {
        RunningTap running(std::move(tap));
        // Keeps the processor busy so that verdicts come late, which is when keys could be lost,
        // doubled or put in the wrong order.
        CpuBurner busy;
        // Withheld keys right after let-through ones, with no pause between keys; Control+V
        // last, so once it arrives everything typed before it has been decided.
        QStringList burst{"key", "--delay", "0"};
        for (int round = 0; round < 8; ++round) {
            burst << "ctrl+d" << "q" << "ctrl+e" << "space" << "d" << "ctrl+q" << "e" << "Tab" << "ctrl+d" << "d";
            // Of the ten entries in a round only the four with Control pass: D, E, Q and D again.
            // Eight rounds and the final V make 8 * 4 + 1 = 33 presses.
            expected << "press 40 4" << "press 26 4" << "press 24 4" << "press 40 4";
        }
        burst << "ctrl+v";
        expected << "press 55 4";
        session->xdotool(burst);
        // Waits longer than usual because the machine is kept busy on purpose.
        EXPECT_TRUE(testsupport::waitUntil([&] { return emulator.recorded().contains("press 55 4"); }, 20s));
    }
    // Comparing the full list finds missing, repeated, misplaced and wrongly passed presses alike.
    EXPECT_EQ(recordedPresses(emulator.recorded()), expected);
}

TEST_F(X11DesktopHostTest, HeldKeyRepeatsReachTheTapAsRepeats)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    SeenEvents seen;
    auto tap = host->createEventTap(emulator.pid(), [&](const HostTapEvent &event) {
        seen.add(event);
        return HostTapVerdict::swallow;
    });
    ASSERT_NE(tap, nullptr);
    ASSERT_TRUE(tap->setEnabled(true));
    {
        RunningTap running(std::move(tap));
        // Holds the key down for a second, long enough for the server's key repeat to set in.
        session->xdotool({"keydown", "d", "sleep", "1", "keyup", "d"});
        // The callback runs on the other thread, so the test waits until the release is the last
        // event seen.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            auto events = seen.all();
            return !events.empty() && events.back().type == HostTapEventType::keyUp;
        }));
    }
    auto events = seen.all();
    int firstPresses = 0, repeats = 0, releases = 0;
    for (const HostTapEvent &event : events) {
        if (event.type == HostTapEventType::keyDown)
            (event.autorepeat ? repeats : firstPresses)++;
        if (event.type == HostTapEventType::keyUp)
            releases++;
    }
    EXPECT_EQ(firstPresses, 1);
    // The delay and rate of the repeat are server settings, so only a low minimum is required.
    EXPECT_GT(repeats, 3) << "the server repeats a key held for a second";
    // X11 normally reports a repeat as a release followed by a press. One release in total shows
    // that the tap does not pass those pairs on as real releases.
    EXPECT_EQ(releases, 1);
    // The repeats are withheld too, not just the first press.
    EXPECT_TRUE(keyLines(emulator.recorded()).isEmpty());
}

TEST_F(X11DesktopHostTest, RefusedGrabsAndMissingWindowsGiveNoTap)
{
    EmulatorWindow emulator(*session, record("emulator.txt"));
    ASSERT_TRUE(emulator.waitUntilActive());
    // No window belongs to this process id, so there is nothing to attach a tap to.
    EXPECT_EQ(host->createEventTap(999999, [](const HostTapEvent &) { return HostTapVerdict::swallow; }), nullptr);
    EXPECT_TRUE(host->isInputTrusted(false));

    // Another client holding the same grab makes the server refuse ours.
    xcb_connection_t *blocker = xcb_connect(session->display().toLocal8Bit().constData(), nullptr);
    // A separate connection is needed because the server keeps grabs by client; a grab from the
    // same client would not conflict.
    ASSERT_FALSE(xcb_connection_has_error(blocker));
    xcb_window_t target = session->windowOfPID(emulator.pid());
    ASSERT_NE(target, XCB_NONE);
    // The checked request waits for the server's answer, so the other grab is in place before the
    // tap tries its own.
    xcb_generic_error_t *error = xcb_request_check(
        blocker, xcb_grab_key_checked(blocker, 1, target, XCB_MOD_MASK_ANY, XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC,
                                      XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    auto tap = host->createEventTap(emulator.pid(), [](const HostTapEvent &) { return HostTapVerdict::swallow; });
    // Creating the tap succeeds even now. The conflict shows only when it is enabled and the keys
    // are grabbed.
    ASSERT_NE(tap, nullptr);
    EXPECT_FALSE(tap->setEnabled(true));
    EXPECT_FALSE(tap->isEnabled());

    xcb_disconnect(blocker); // its grabs go with it
    // A refusal is not final: the same tap can be enabled once the other grab is gone.
    EXPECT_TRUE(tap->setEnabled(true));

    // When the display cannot be reached, the host still exists and answers with false or with no
    // value.
    EXPECT_FALSE(makeX11DesktopHost(QStringLiteral(":4093"))->isInputTrusted(false));
    EXPECT_EQ(makeX11DesktopHost(QStringLiteral(":4093"))->frontmostApplication(), std::nullopt);
    EXPECT_EQ(makeX11DesktopHost(QStringLiteral(":4093"))->onScreenWindows(), std::nullopt);
}

TEST_F(X11DesktopHostTest, KeyLabelsFollowTheDisplaysKeyboardLayout)
{
    // An assertion that fails in here leaves only the lambda. The calls are therefore wrapped in
    // ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    const auto setLayout = [&](const QString &layout) {
        QProcess process;
        process.start("setxkbmap", {"-display", session->display(), layout});
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    // One host is used across all layout changes, so it has to notice a new layout and may not
    // keep labels from its start.
    const auto host = makeX11DesktopHost(session->display());
    // These codes name positions on the keyboard, not letters. The names follow the US layout, so
    // usA is the key that types A there.
    const std::uint16_t usA = 0x00, usQ = 0x0C, space = 0x31, f5 = 0x60, one = 0x12;
    ASSERT_NO_FATAL_FAILURE(setLayout("us"));
    EXPECT_EQ(host->keyLabel(usA), "A");
    EXPECT_EQ(host->keyLabel(usQ), "Q");
    EXPECT_EQ(host->keyLabel(one), "1");
    EXPECT_EQ(host->keyLabel(space), std::nullopt) << "typed, but nothing to show";
    EXPECT_EQ(host->keyLabel(f5), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(setLayout("fr"));
    // The French layout swaps A and Q, so the same two positions exchange their labels.
    EXPECT_EQ(host->keyLabel(usA), "Q");
    EXPECT_EQ(host->keyLabel(usQ), "A");
    // On the French layout the key for 1 types an ampersand unless Shift is held; the label shows
    // the character without Shift.
    EXPECT_EQ(host->keyLabel(one), "&");
    // With the US layout back, this key has a label on the test display again, so the missing
    // label below is due to the other display alone.
    ASSERT_NO_FATAL_FAILURE(setLayout("us"));
    EXPECT_EQ(makeX11DesktopHost(":65000")->keyLabel(usA), std::nullopt) << "no display, no label";
}
