/*
 * Checks the emulator's window on an X display from outside, through the same DesktopHost
 * interface that lists windows by owning process. Each test opens its own XSession and passes the
 * session's environment to the emulator, so that the window appears on the display the test is
 * looking at. The window and the emulator are tied both ways: the window goes when the emulator
 * ends or is killed, and closing the window ends the emulator. Without a usable display, or with
 * -no-window, the device must boot all the same.
 */
#include "AndroidSimulatorFixture.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include "TestSupport.h"

#include <QFileInfo>

#include <csignal>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
class EmulatorWindowTest : public AndroidSimulator {
protected:
    // The launcher's own launch (it shows the window), with a 1600 × 900 skin.
    static QStringList windowedArguments()
    {
        QStringList arguments = emulatorArguments(false);
        arguments.removeAll(QStringLiteral("-no-window"));
        // The size is the argument after -skin, so -skin must be in the list: if it were absent,
        // indexOf would give -1 and argument 0 would be replaced.
        arguments[arguments.indexOf(QStringLiteral("-skin")) + 1] = QStringLiteral("1600x900");
        return arguments;
    }
    std::string log() const { return emulatorLog().toStdString(); }
};

// Returns the first listed window of the process. A list that could not be read counts as empty,
// so callers get nullopt and waitUntil simply asks again.
std::optional<HostWindow> windowOwnedBy(DesktopHost &host, qint64 pid)
{
    for (const HostWindow &window : host.onScreenWindows().value_or(QList<HostWindow>()))
        if (window.ownerPID == pid)
            return window;
    return std::nullopt;
}
}

TEST_F(EmulatorWindowTest, TheEmulatorShowsItsWindowOnTheDisplayAndTakesItAwayWhenItEnds)
{
    XSession session;
    ASSERT_TRUE(session.ready());
    const auto host = makeX11DesktopHost(session.display());
    startEmulator(true, windowedArguments(), session.environment());
    ASSERT_TRUE(waitForState(true));
    const qint64 emulator = m_emulator->pid();

    // Found the way the launcher finds it: a window of the emulator's process.
    std::optional<HostWindow> window;
    // The assignment inside the condition keeps the window that ended the wait for the checks
    // below.
    ASSERT_TRUE(waitUntil([&] { return (window = windowOwnedBy(*host, emulator)).has_value(); }, 10s)) << log();
    EXPECT_EQ(window->title, QStringLiteral("Android Emulator - Tft:5582"));
    EXPECT_EQ(window->layer, 0);
    // Half the skin's width, its aspect ratio, and a title bar above the content.
    EXPECT_EQ(window->bounds.width, 800);
    // The 1600 × 900 skin at half size is 800 × 450, so whatever exceeds 450 is the title bar.
    const double titleBar = window->bounds.height - 450;
    EXPECT_GE(titleBar, 0);
    EXPECT_LE(titleBar, 80);
    // The window has to be active before its process can be expected as the frontmost application.
    session.activate(session.windowOfPID(emulator));
    EXPECT_EQ(host->frontmostApplication(), (HostApplication{emulator, std::nullopt}));

    killEmulator();
    EXPECT_TRUE(waitUntil([&] { return !windowOwnedBy(*host, emulator); }, 5s));

    // A killed emulator cannot close it; the window notices and goes too.
    startEmulator(false, windowedArguments(), session.environment());
    ASSERT_TRUE(waitForState(true));
    // The process ID is kept because the window is still looked up by it after the process is
    // dead.
    const qint64 second = m_emulator->pid();
    ASSERT_TRUE(waitUntil([&] { return windowOwnedBy(*host, second).has_value(); }, 10s)) << log();
    ::kill(pid_t(second), SIGKILL);
    m_emulator->wait();
    EXPECT_TRUE(waitUntil([&] { return !windowOwnedBy(*host, second); }, 5s));
}

TEST_F(EmulatorWindowTest, ClosingTheEmulatorWindowQuitsTheEmulator)
{
    XSession session;
    ASSERT_TRUE(session.ready());
    startEmulator(true, windowedArguments(), session.environment());
    ASSERT_TRUE(waitForState(true));
    uint32_t window = 0;
    // windowOfPID gives 0 while the process has no window.
    ASSERT_TRUE(waitUntil([&] { return (window = session.windowOfPID(m_emulator->pid())) != 0; }, 10s));
    session.xdotool({"windowclose", QString::number(window)});
    // windowclose destroys the window; the window program ends and the emulator with it.
    EXPECT_TRUE(m_emulator->waitFor(10s)) << log();
    EXPECT_TRUE(emulatorLog().contains("The emulator window was closed")) << log();
    EXPECT_FALSE(m_home->isEmulatorRunning());
}

TEST_F(EmulatorWindowTest, WithoutAReachableDisplayTheEmulatorRunsWithoutAWindow)
{
    XSession session;
    ASSERT_TRUE(session.ready());
    struct Case {
        const char *name;
        QMap<QString, QString> environment;
        QStringList arguments;
    };
    // The first two cases ask for a window but have no display to show it on; the third has a
    // working display and declines the window.
    const Case cases[] = {
        {"no DISPLAY", {{"DISPLAY", ""}}, windowedArguments()},
        {"a display nobody serves", {{"DISPLAY", ":4093"}}, windowedArguments()},
        {"-no-window", session.environment(), emulatorArguments(false)},
    };
    const auto host = makeX11DesktopHost(session.display());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startEmulator(true, c.arguments, c.environment);
        ASSERT_TRUE(waitForState(true));
        EXPECT_TRUE(adb({"shell", "getprop", "sys.boot_completed"}).out.startsWith("1"));
        EXPECT_FALSE(windowOwnedBy(*host, m_emulator->pid()));
        EXPECT_FALSE(emulatorLog().contains("Showing the emulator window")) << log();
        EXPECT_FALSE(QFileInfo::exists(m_home->path() + QStringLiteral("/emulator-window.log")));
        // The next case starts on the same port, so this emulator must be gone first.
        killEmulator();
    }
}
