// The FPS session against the simulated device with a real game process: the rate it shows
// is measured from the frames the game really presents, through the device's compositor.
#include "AdbStandIn.h"
#include "FPSOverlaySession.h"
#include "SimulatedGameDevice.h"
#include "SurfaceFlingerFPS.h"
#include "TestSupport.h"

#include <QMutex>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

class FPSOverlayOnDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The stand-ins the session runs are checked for leaks by the simulator's own suites.
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_device = std::make_unique<SimulatedGameDevice>(m_folder.path());
        m_desktop = std::make_shared<FakeDesktop>();
        m_window = HostRect{100, 80, 1280, 752};
        m_desktop->setWindows({{m_device->emulatorPID(), 0, m_window, QStringLiteral("Android Emulator")}});
    }

    std::unique_ptr<FPSOverlaySession> session()
    {
        FPSOverlayConfiguration configuration{m_device->package(), qint32(m_device->emulatorPID()), m_device->adb()};
        return std::make_unique<FPSOverlaySession>(configuration, m_desktop, [this](const FPSOverlayUpdate &update) {
            QMutexLocker lock(&m_lock);
            m_updates << update;
        });
    }
    QList<FPSOverlayUpdate> updates()
    {
        QMutexLocker lock(&m_lock);
        return m_updates;
    }
    // The rates of the updates that carried one, from the `from`-th update on.
    QList<int> rates(qsizetype from = 0)
    {
        QList<int> rates;
        for (const auto &update : updates().mid(from))
            if (update.fps)
                rates << *update.fps;
        return rates;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SimulatedGameDevice> m_device;
    std::shared_ptr<FakeDesktop> m_desktop;
    HostRect m_window;
    QMutex m_lock;
    QList<FPSOverlayUpdate> m_updates;
};

}

TEST_F(FPSOverlayOnDevice, ShowsTheGamesFrameRateAndFollowsARestartAtAnotherRate)
{
    ASSERT_GT(m_device->startGame(), 0);
    // The first estimate is over the last 1.25 s, the next over the frames since it.
    std::this_thread::sleep_for(1300ms);
    auto fps = session();
    fps->start();
    ASSERT_TRUE(waitUntil([&] { return rates().size() >= 2; }, 30s));
    for (int rate : rates())
        EXPECT_NEAR(rate, 60, 1);
    const auto shown = updates();
    EXPECT_EQ(shown.last().emulatorWindow, std::optional(m_window));

    // A new game process has a new surface: the session finds it again and measures 30.
    m_device->setGameFramesPerSecond(30);
    const qsizetype before = updates().size();
    ASSERT_GT(m_device->startGame(), 0);
    ASSERT_TRUE(waitUntil([&] { return rates(before).contains(30) && rates(before).size() >= 2 && rates(before).last() <= 31; }, 30s))
        << rates(before).size();
    EXPECT_NEAR(rates(before).last(), 30, 1);
    fps->stop();
    // The layer list was read once per surface, the latency once per tick with a surface.
    const QStringList shell{"-P", "5038", "-s", "emulator-5582", "shell"};
    EXPECT_EQ(m_device->home().journalCount("adb", shell + QStringList{"dumpsys SurfaceFlinger --list"}), 2);
}

TEST_F(FPSOverlayOnDevice, LayerNamesWithQuotesAndSpacesRoundTripThroughTheShell)
{
    const QString title = QStringLiteral("Kestrelyn's \"test\" window / ünïcode");
    writeFile(m_device->home().path() + "/config/game-window-title", title.toUtf8());
    ASSERT_GT(m_device->startGame(), 0);
    ASSERT_TRUE(waitUntil([&] { return m_device->presentedFrames().size() >= 130; }, 20s));

    const auto list = m_device->shell(QStringLiteral("dumpsys SurfaceFlinger --list"));
    ASSERT_TRUE(list.succeeded);
    QString layer;
    // Android 15 and later list RequestedLayerStates: "RequestedLayerState{<name>#<id> parentId=<id>}".
    const QString prefix = "RequestedLayerState{SurfaceView[" + title + "](BLAST)#";
    for (const QString &line : QString::fromUtf8(list.output).split('\n'))
        if (line.startsWith(prefix))
            layer = line.mid(QStringLiteral("RequestedLayerState{").size()).section(QStringLiteral(" parentId="), 0, 0);
    EXPECT_TRUE(list.output.contains(("RequestedLayerState{Background for SurfaceView[" + title + "]#").toUtf8()));
    ASSERT_FALSE(layer.isEmpty()) << list.output.toStdString();
    // Only the game's own activity title names the surface the session looks for.
    EXPECT_FALSE(SurfaceFlingerFPS::gameLayer(list.output.toStdString(), m_device->package().toStdString()));

    const auto latency = m_device->shell("dumpsys SurfaceFlinger --latency " +
                                         QString::fromStdString(SurfaceFlingerFPS::shellQuoted(layer.toStdString())));
    ASSERT_TRUE(latency.succeeded);
    const QList<QByteArray> lines = latency.output.split('\n');
    EXPECT_EQ(lines.value(0), "16666666");
    EXPECT_EQ(lines.size(), 1 + 127 + 2); // the period, 127 rows, the blank line, the final line feed
    EXPECT_TRUE(latency.output.endsWith("\n\n"));
    // Frames shown within the last refresh period still wait for their present fences: the
    // newest rows, as many as the device presented in that time (more than one when the dump
    // ran late on a loaded machine), and none of them counts.
    const auto times = SurfaceFlingerFPS::presentationTimestamps(latency.output.toStdString());
    const qsizetype pending = latency.output.count("\t9223372036854775807\t");
    EXPECT_EQ(qsizetype(times.size()) + pending, 127);
    ASSERT_GE(times.size(), 100u) << "most of the game's frames have been shown";
    bool pendingSeen = false;
    for (int row = 1; row <= 127; ++row) {
        const bool isPending = lines.value(row).contains("\t9223372036854775807\t");
        EXPECT_TRUE(isPending || !pendingSeen) << "a shown frame after a pending one, row " << row;
        pendingSeen = pendingSeen || isPending;
    }
    // The rows are the game's newest presents, as it recorded them.
    const QList<std::uint64_t> presents = m_device->presentedFrames();
    const qsizetype at = presents.indexOf(times.front());
    ASSERT_GE(at, 0);
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], presents.value(at + qsizetype(i))) << i;
    const auto estimate = SurfaceFlingerFPS::estimate(times, std::nullopt);
    ASSERT_TRUE(estimate);
    // A game starved long enough to drop frames (a stall of a quarter second or more on a
    // loaded machine) presented fewer: the estimate follows what it presented.
    std::uint64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    if (longest < 250'000'000)
        EXPECT_NEAR(estimate->framesPerSecond, 60, 1);
    else
        EXPECT_LT(estimate->framesPerSecond, 60) << "the game stalled for " << longest / 1'000'000 << " ms";

    // A name the compositor does not have answers with the period alone.
    const auto unknown = m_device->shell("dumpsys SurfaceFlinger --latency " +
                                         QString::fromStdString(SurfaceFlingerFPS::shellQuoted(layer.toStdString() + " ")));
    EXPECT_EQ(unknown.output, "16666666\n");
}
