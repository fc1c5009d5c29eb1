// The launcher's assistance services against the simulated device and its running game, on a
// private X display with a real window manager and an emulator window owned by the device's
// emulator process: the badge appears over the emulator window
// with the game's frame rate, the hotkey tap goes on, the device is asked what each service
// needs, and one stop leaves no badge, no tap and no adb behind.
#include "ActiveSessionAssistance.h"
#include "FPSOverlayPanel.h"
#include "SimulatedGameDevice.h"
#include "TestSupport.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
XSession *xsession = nullptr;

// The badge windows of this process that are showing.
QList<FPSOverlayPanel *> visibleBadges()
{
    QList<FPSOverlayPanel *> badges;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (auto *badge = dynamic_cast<FPSOverlayPanel *>(window); badge && badge->isVisible())
            badges << badge;
    return badges;
}

// Processes running `program` (by their executable's path).
QStringList processesRunning(const QString &program)
{
    QStringList found;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        const QByteArray commandLine = readFile("/proc/" + pid + "/cmdline");
        const QString first = QString::fromLocal8Bit(commandLine.left(commandLine.indexOf('\0')));
        if (!first.isEmpty() && QFileInfo(first).canonicalFilePath() == wanted)
            found << pid + ": " + QString::fromLocal8Bit(commandLine).replace(QChar('\0'), ' ');
    }
    return found;
}

struct Status {
    bool active = false;
    bool failed = false;
};
}

TEST(AssistanceOnDevice, TheGameUpGetsTheBadgeHotkeysAndDeviceQueriesAndOneStopEndsThemAll)
{
    ASSERT_TRUE(xsession && xsession->ready()) << "Xvfb with openbox did not start";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SimulatedGameDevice device(folder.path());
    ASSERT_GT(device.startGame(), 0);
    const qint64 emulator = device.emulatorPID();
    // The device's emulator runs without a window; this one stands for it, owned by its pid,
    // and draws what the game shows, under the badge.
    EmulatorWindow window(*xsession, folder.filePath("keys"), emulator, {"--home", device.home().path()});
    ASSERT_TRUE(window.waitUntilActive()) << "the emulator window did not become active";

    const std::shared_ptr<DesktopHost> desktop = makeX11DesktopHost(xsession->display());
    ActiveSessionAssistance assistance(
        ActiveSessionAssistance::launcherServices(desktop, ActiveSessionAssistance::Badge::shown));
    QList<Status> reports;
    assistance.observeStatus([&](bool active, bool failed) { reports << Status{active, failed}; });

    const QString log = folder.filePath("launcher.log");
    SessionAssistance::Target target{device.adb(), log, device.package(), qint32(emulator), 1600, 900};
    assistance.start(target);

    // The tap is on over the emulator window: on X11 the display is the permission.
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty() && reports.last().active; }, 20s));
    EXPECT_FALSE(reports.last().failed);
    EXPECT_TRUE(assistance.permissionFacts(true, false).accessibilityTrusted);

    // The badge shows the game's rate at the emulator window's top-right corner.
    ASSERT_TRUE(waitUntil([&] { return !visibleBadges().isEmpty() && visibleBadges().first()->value() != "\u2014 FPS"; }, 30s))
        << "no badge with a rate";
    FPSOverlayPanel *badge = visibleBadges().first();
    const int fps = badge->value().section(' ', 0, 0).toInt();
    EXPECT_NEAR(fps, 60, 1) << badge->value().toStdString();
    std::optional<HostRect> emulatorWindow;
    for (const HostWindow &window : desktop->onScreenWindows().value_or(QList<HostWindow>()))
        if (window.ownerPID == emulator && window.layer == 0)
            emulatorWindow = window.bounds;
    ASSERT_TRUE(emulatorWindow);
    EXPECT_EQ(badge->position(), QPoint(int(emulatorWindow->x + emulatorWindow->width) - FPSOverlayPanel::width - 10,
                                        int(emulatorWindow->y) + 5));

    // Each service asked the device what it needs: the compositor's layers (badge), the log
    // (audio recovery), the activity in front (hotkeys, sign-in repair).
    const QStringList device5038{"-P", "5038", "-s", "emulator-5582"};
    ASSERT_TRUE(waitUntil([&] {
        return device.home().journalCount("adb", device5038 + QStringList{"logcat"}) > 0
            && device.home().journalCount("adb", device5038 + QStringList{"shell", "dumpsys SurfaceFlinger --list"}) > 0
            && device.home().journalCount("adb", {"-s", "emulator-5582", "shell", "dumpsys", "activity"}) > 0;
    }, 20s)) << [&] {
        QStringList lines;
        for (const QStringList &call : device.home().journal())
            lines << call.join(' ');
        return lines.join('\n').toStdString();
    }();

    // One stop ends everything: no badge, the tap off, and no adb of the session left running.
    const qsizetype reportsBefore = reports.size();
    assistance.stopAll();
    EXPECT_TRUE(visibleBadges().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return reports.size() > reportsBefore; }, 10s));
    EXPECT_FALSE(reports.last().active);
    EXPECT_TRUE(waitUntil([&] { return processesRunning(device.adb()).isEmpty(); }, 15s))
        << processesRunning(device.adb()).join('\n').toStdString();

    // With the services stopped, the device hears nothing more from them.
    const int calls = int(device.home().journal().size());
    waitUntil([] { return false; }, 3s);
    EXPECT_EQ(device.home().journal().size(), calls);
    EXPECT_TRUE(visibleBadges().isEmpty());
}

// The badge is a real window on the test's display, so the application connects there.
int main(int argc, char **argv)
{
    restartForQtsXcbPlugin(argv);
    // The simulator's processes are checked for leaks by its own suites.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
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
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    xsession = nullptr;
    return result;
}
