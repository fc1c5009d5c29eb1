/*
 * Tests where the FPS badge goes and how the service shows, moves and hides it. A table test calls
 * fpsBadgeOrigin directly. The other test runs an FPSOverlayService whose windows and frontmost
 * application come from a FakeDesktop and whose frame data comes from an AdbStandIn, both filled
 * before start. After start the test changes only the desktop and waits for the panel to react,
 * then checks that stop is final.
 */
#include "AdbStandIn.h"
#include "FPSOverlayService.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");
}

TEST(FPSBadgePlacement, Table)
{
    const QList<QRect> twoScreens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 800)};
    struct Case {
        const char *name;
        QRectF window;
        QList<QRect> screens;
        std::optional<QPoint> origin;
    };
    // The badge's left edge is 72 from the window's right edge: its width of 62 plus a 10 inset.
    // The first window gives x = 100 + 1280 - 72 = 1308 and y = 80 + 5 = 85. The straddling one
    // spans x 1700 to 2700, so 220 of its width is on the first screen and 780 on the second.
    const QList<Case> cases = {
        {"top-right corner, 10 in and 5 down", QRectF(100, 80, 1280, 720), twoScreens, QPoint(100 + 1280 - 72, 85)},
        {"straddling, mostly on the second screen", QRectF(1700, 100, 1000, 600), twoScreens, QPoint(1700 + 1000 - 72, 105)},
        {"on no screen", QRectF(5000, 5000, 800, 450), twoScreens, std::nullopt},
        {"no screens", QRectF(0, 0, 800, 450), {}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fpsBadgeOrigin(c.window, c.screens), c.origin) << c.name;
}

TEST(FPSOverlayService, BadgeFollowsTheEmulatorWhileItIsActive)
{
    const qint32 emulator = 6262;
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->setWindows({{emulator, 0, {40, 30, 640, 400}, QStringLiteral("Android Emulator")}});
    desktop->setFrontmost(HostApplication{emulator, std::nullopt});

    AdbStandIn adb;
    adb.write(QStringLiteral("layers"), "SurfaceView[" + package.toUtf8() + "/com.epicgames.unreal.GameActivity](BLAST)#3\n");
    // Nanoseconds per frame: 1000000000 / 16666667 is about 60, the rate expected below.
    adb.write(QStringLiteral("frame-interval"), "16666667");

    FPSOverlayService service(desktop);
    auto &panel = service.panel();
    EXPECT_TRUE(panel.flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel.flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel.size(), QSize(62, 20));

    service.start(emulator, adb.path(), package);
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }, 6s));
    EXPECT_EQ(panel.position(), QPoint(40 + 640 - 72, 35));
    // Takes the text before the first space; text that is not a number becomes 0 and fails the
    // next check.
    const int fps = panel.value().section(QLatin1Char(' '), 0, 0).toInt();
    EXPECT_NEAR(fps, 60, 1) << panel.value().toStdString();
    EXPECT_TRUE(panel.value().endsWith(QStringLiteral(" FPS")));

    // The window moves: the badge follows at the next update.
    desktop->setWindows({{emulator, 0, {100, 60, 640, 400}, QStringLiteral("Android Emulator")}});
    ASSERT_TRUE(waitUntil([&] { return panel.position() == QPoint(100 + 640 - 72, 65); }, 5s));

    // Another application in front: hidden; back again: shown.
    desktop->setFrontmost(HostApplication{1, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return !panel.isVisible(); }, 5s));
    desktop->setFrontmost(HostApplication{emulator, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }, 5s));

    service.stop();
    // Checked without a wait, so stop itself has to hide the panel.
    EXPECT_FALSE(panel.isVisible());
    // Late updates of the stopped session are ignored.
    QThread::msleep(300);
    // Delivers what was queued during the sleep; without it a late update could not show up in the
    // last check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.isVisible());
}

int main(int argc, char **argv)
{
    // The badge needs no real display; test discovery runs this without one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable has to be set before it.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
