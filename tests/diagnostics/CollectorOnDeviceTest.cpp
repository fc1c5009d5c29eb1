// The performance collector against the simulated device with a real game process: the
// timestats it reads are built from the frames the game really presents, the scenes from
// the log it really writes, the cache exposure from its real memory map.
#include "GameLogObservation.h"
#include "PerformanceCollector.h"
#include "SimulatedGameDevice.h"
#include "AndroidDevice.h"
#include "SurfaceFlingerTimeStats.h"
#include "TestSupport.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// An immediate first tick and no second one.
const CollectorCadence oneTick{0, 0, 3600, 3600, 0.1};

std::uint64_t monotonicNanoseconds()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

qint64 framesBetween(const QList<std::uint64_t> &presents, std::uint64_t from, std::uint64_t to)
{
    return std::count_if(presents.begin(), presents.end(), [&](std::uint64_t at) { return at > from && at <= to; });
}

// Of the game's own frames presented in (from, to], those that came within a millisecond
// of `period` after the frame before: the game's rate as it really kept it.
qint64 framesNearPeriod(const QList<std::uint64_t> &presents, std::uint64_t from, std::uint64_t to, double period)
{
    qint64 near = 0;
    for (qsizetype i = 1; i < presents.size(); ++i)
        near += presents[i - 1] > from && presents[i] <= to &&
                std::abs(double(presents[i] - presents[i - 1]) - period) < 1e6;
    return near;
}

// "16ms=58 17ms=61 ..." of the buckets that hold frames, for failure messages.
std::string occupiedBuckets(const std::vector<qint64> &histogram)
{
    std::string text;
    for (size_t i = 0; i < histogram.size(); ++i)
        if (histogram[i])
            text += std::to_string(SurfaceFlingerTimeStats::buckets()[i]) + "ms=" + std::to_string(histogram[i]) + " ";
    return text;
}

class CollectorOnDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The stand-ins the collector runs are checked for leaks by the simulator's own suites.
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_device = std::make_unique<SimulatedGameDevice>(m_folder.path());
    }

    // Starts the game and waits until the game log read the collector makes sees `context`.
    void startGameIn(const QString &scene, const QString &context)
    {
        m_device->setGameScene(scene);
        m_gamePID = m_device->startGame();
        ASSERT_GT(m_gamePID, 0);
        // Lines count from a second after the process started, and the device clock reads
        // whole seconds: the log has lines the read can see once the game is 3 seconds old.
        std::this_thread::sleep_for(3200ms);
        const QString script = *GameLogObservation::command(m_device->package());
        GameLogObservation observed;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto output = m_device->shell(script);
                observed = GameLogObservation::decode(output.succeeded ? std::optional(output.output) : std::nullopt);
                return observed.outcome == "observed" && observed.context == context;
            },
            15s))
            << observed.outcome.toStdString() << " " << observed.context.toStdString();
    }

    std::unique_ptr<PerformanceCollector> collector()
    {
        CollectorHost host;
        host.frontmostApplicationPID = [this]() -> std::optional<qint64> {
            {
                QMutexLocker lock(&m_lock);
                m_checks.append(monotonicNanoseconds());
                if (m_checks.size() == m_stallAtCheck && m_stall > 0ms && !m_staller.joinable())
                    m_staller = std::thread([pid = m_gamePID, stall = m_stall] {
                        ::kill(pid_t(pid), SIGSTOP);
                        std::this_thread::sleep_for(stall);
                        ::kill(pid_t(pid), SIGCONT);
                    });
                if (m_checks.size() == m_holdAtCheck) {
                    m_held.release();
                    lock.unlock();
                    m_resume.acquire();
                }
            }
            return m_frontmost.load();
        };
        host.onScreenWindows = [this]() -> std::optional<QList<OnScreenWindow>> {
            return QList<OnScreenWindow>{{m_device->emulatorPID(), 0}};
        };
        host.thermalState = [] { return ThermalState::nominal; };
        m_frontmost = m_device->emulatorPID();
        return std::make_unique<PerformanceCollector>(
            m_device->adb(), m_device->package(), qint32(m_device->emulatorPID()),
            [this](const PerformanceSample &sample) {
                QMutexLocker lock(&m_lock);
                m_samples << sample;
            },
            host, ToolPaths(), oneTick);
    }

    QList<PerformanceSample> samples()
    {
        QMutexLocker lock(&m_lock);
        return m_samples;
    }
    QList<std::uint64_t> checks()
    {
        QMutexLocker lock(&m_lock);
        return m_checks;
    }
    int deviceCalls(const QString &command, const QString &lastArgument)
    {
        int count = 0;
        for (const QStringList &call : m_device->home().deviceJournal())
            count += call.value(0) == command && call.last() == lastArgument;
        return count;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<SimulatedGameDevice> m_device;
    std::atomic<qint64> m_frontmost{0};
    QMutex m_lock;
    QList<PerformanceSample> m_samples;
    QList<std::uint64_t> m_checks; // when each foreground test ran
    qsizetype m_holdAtCheck = -1;  // the collector waits inside this foreground test
    QSemaphore m_held, m_resume;
    qint64 m_gamePID = 0;
    // From this foreground test on, the game gets no processor for `m_stall`, as on a
    // loaded machine: the collector must count the frames it did present, not its rate.
    qsizetype m_stallAtCheck = -1;
    std::chrono::milliseconds m_stall{0};
    std::thread m_staller;
};

}

TEST_F(CollectorOnDevice, ForegroundTickCountsThePresentedFramesInTheLoggedScene)
{
    const QString layerFolder = QStringLiteral(KESTRELYN_GUEST_LAYER_DIR);
    struct Case {
        double framesPerSecond;
        bool layerOn;
        QString scene, context, cacheState;
        size_t frameBucket; // where most frame times fall: 16 ms, or 33 ms
        std::chrono::milliseconds stall; // the game stopped this long inside the window
    } cases[] = {
        {60, true, "matchmaking", "matchmaking", "enabled", 16, 0ms},
        {30, false, "match", "match_activity", "disabled", 33, 400ms},
    };
    m_device->pushVulkanLayer(layerFolder + "/libVkLayer_Kestrelyn_buffer_view_cache.so",
                              layerFolder + "/VkLayer_Kestrelyn_buffer_view_cache.json");
    ASSERT_TRUE(m_device->adb({"root"}).succeeded);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scene.toStdString());
        ASSERT_TRUE(m_device->shell("setprop debug.kestrelyn.vk_view_cache " + QString(c.layerOn ? "1" : "0")).succeeded);
        m_device->setGameFramesPerSecond(c.framesPerSecond);
        startGameIn(c.scene, c.context);
        {
            QMutexLocker lock(&m_lock);
            m_samples.clear();
            m_checks.clear();
            m_stallAtCheck = 8; // the window's sixth
            m_stall = c.stall;
        }
        const auto joinStaller = qScopeGuard([this] {
            if (m_staller.joinable())
                m_staller.join();
        });
        const int enabled = deviceCalls("dumpsys", "-enable");
        const int dumps = deviceCalls("dumpsys", "-dump");
        const int disabled = deviceCalls("dumpsys", "-disable");
        auto sampler = collector();
        sampler->start();
        ASSERT_TRUE(waitUntil([&] { return !samples().isEmpty(); }, 60s));
        // The window enabled the statistics, dumped them twice and disabled them.
        EXPECT_EQ(deviceCalls("dumpsys", "-enable"), enabled + 1);
        EXPECT_EQ(deviceCalls("dumpsys", "-dump"), dumps + 2);
        EXPECT_EQ(deviceCalls("dumpsys", "-disable"), disabled + 1);
        sampler.reset();
        const PerformanceSample sample = samples().value(0);
        ASSERT_TRUE(sample.histogram) << sample.missingReason.toStdString();
        EXPECT_FALSE(sample.background);
        EXPECT_EQ(sample.scene.scene, c.context) << sample.logBefore.context.toStdString() << " then "
                                                 << sample.gameLog.context.toStdString() << " "
                                                 << sample.gameLog.lifecycle.toStdString() << " "
                                                 << sample.gameLog.lifecycleAge.toStdString();
        EXPECT_EQ(sample.contextReason, c.context);
        EXPECT_EQ(sample.cacheState, c.cacheState);
        EXPECT_GT(sample.residentMB, 0); // the emulator process, through ps

        // The before dump read the frames just before the second foreground test, the after
        // dump between the last test of the window and the one after it.
        const QList<std::uint64_t> checks = this->checks();
        ASSERT_GE(checks.size(), 23);
        const QList<std::uint64_t> presents = m_device->presentedFrames();
        const qint64 atLeast = framesBetween(presents, checks[1], checks[21]);
        const qint64 atMost = framesBetween(presents, checks[1] - 100000000, checks[22]);
        const qint64 counted = std::accumulate(sample.histogram->begin(), sample.histogram->end(), qint64(0));
        // The game's own presents, not its nominal rate times the wall clock: a game the
        // machine starves presents fewer frames, and the counts must follow what it did.
        EXPECT_GE(counted, atLeast - 2);
        EXPECT_LE(counted, atMost + 2);
        EXPECT_GT(atLeast, 0);
        // Frame times where the game kept its period: within a millisecond of it.
        const auto &histogram = *sample.histogram;
        const qint64 nearPeriod = framesNearPeriod(presents, checks[1], checks[21], 1e9 / c.framesPerSecond);
        EXPECT_GE(histogram[c.frameBucket - 1] + histogram[c.frameBucket] + histogram[c.frameBucket + 1], nearPeriod - 2)
            << occupiedBuckets(histogram);
        EXPECT_GT(nearPeriod, 0);
    }
}

TEST_F(CollectorOnDevice, AnotherApplicationInFrontGivesABackgroundSample)
{
    ASSERT_GT(m_device->startGame(), 0);
    const QStringList adbShell{"-P", "5038", "-s", "emulator-5582", "shell"};
    const int shellCalls = m_device->home().journalCount("adb", adbShell);
    auto sampler = collector();
    m_frontmost = 1;
    sampler->start();
    ASSERT_TRUE(waitUntil([&] { return !samples().isEmpty(); }, 60s));
    // Nothing was asked of the device (until the stop makes sure the statistics are off).
    EXPECT_EQ(m_device->home().journalCount("adb", adbShell), shellCalls);
    sampler.reset();
    const PerformanceSample sample = samples().value(0);
    EXPECT_TRUE(sample.background);
    EXPECT_FALSE(sample.histogram);
    EXPECT_EQ(sample.durationMS, 0);
    EXPECT_EQ(deviceCalls("dumpsys", "-enable"), 0);
}

TEST_F(CollectorOnDevice, StopDuringTheWindowPublishesNothingAndDisablesOnce)
{
    startGameIn("lobby", "lobby");
    m_holdAtCheck = 6; // inside the window
    auto sampler = collector();
    sampler->start();
    ASSERT_TRUE(m_held.tryAcquire(1, 60000));
    EXPECT_EQ(deviceCalls("dumpsys", "-enable"), 1);
    EXPECT_EQ(deviceCalls("dumpsys", "-disable"), 0);
    sampler->stop();
    m_resume.release();
    sampler.reset(); // waits for the tick and the stop's own clean-up
    EXPECT_TRUE(samples().isEmpty());
    EXPECT_EQ(deviceCalls("dumpsys", "-disable"), 1);
    // The device was left with its statistics off: a dump now shows nothing new.
    const auto first = m_device->shell("dumpsys SurfaceFlinger --timestats -dump");
    std::this_thread::sleep_for(200ms);
    const auto second = m_device->shell("dumpsys SurfaceFlinger --timestats -dump");
    ASSERT_TRUE(first.succeeded && second.succeeded);
    const auto before = SurfaceFlingerTimeStats::parse(QString::fromUtf8(first.output), m_device->package());
    const auto after = SurfaceFlingerTimeStats::parse(QString::fromUtf8(second.output), m_device->package());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->histogram, after->histogram);
}

TEST_F(CollectorOnDevice, TimeStatsCountFramesOnlyWhileEnabledSinceTheLastClear)
{
    ASSERT_GT(m_device->startGame(), 0);
    const auto histogram = [&](const QString &flags) -> std::optional<std::vector<qint64>> {
        const auto dump = m_device->shell("dumpsys SurfaceFlinger --timestats " + flags);
        EXPECT_TRUE(dump.succeeded);
        const auto layer = SurfaceFlingerTimeStats::parse(QString::fromUtf8(dump.output), m_device->package());
        return layer ? std::optional(layer->histogram) : std::nullopt;
    };
    const auto sum = [](const std::vector<qint64> &counts) { return std::accumulate(counts.begin(), counts.end(), qint64(0)); };

    // Never enabled: the game's layer has no statistics.
    EXPECT_FALSE(histogram("-dump"));
    const std::uint64_t beforeEnable = monotonicNanoseconds();
    EXPECT_EQ(m_device->shell("dumpsys SurfaceFlinger --timestats -clear -enable").output, "");
    const std::uint64_t afterEnable = monotonicNanoseconds();
    std::this_thread::sleep_for(500ms);
    const std::uint64_t beforeDisable = monotonicNanoseconds();
    const auto frozen = histogram("-disable -dump");
    const std::uint64_t afterDisable = monotonicNanoseconds();
    ASSERT_TRUE(frozen);
    // Every frame presented while enabled, but the first, has its time from the one before.
    const QList<std::uint64_t> presents = m_device->presentedFrames();
    EXPECT_GE(sum(*frozen), framesBetween(presents, afterEnable, beforeDisable) - 1);
    EXPECT_LE(sum(*frozen), framesBetween(presents, beforeEnable, afterDisable) - 1);
    EXPECT_GE(sum(*frozen), 20);

    // Disabled, nothing more counts; -maxlayers 0 leaves every layer out.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(histogram("-dump"), frozen);
    EXPECT_FALSE(histogram("-dump -maxlayers 0"));
    // Enabled again without a clear, the counts go on from where they were.
    m_device->shell("dumpsys SurfaceFlinger --timestats -enable");
    std::this_thread::sleep_for(300ms);
    const auto resumed = histogram("-dump");
    ASSERT_TRUE(resumed);
    EXPECT_GT(sum(*resumed), sum(*frozen));
    // A clear starts over; until the game presents again its layer has no statistics at all.
    const auto cleared = histogram("-dump -clear");
    ASSERT_TRUE(cleared);
    const auto afterClear = histogram("-dump");
    EXPECT_LT(afterClear ? sum(*afterClear) : 0, sum(*cleared));
    m_device->shell("dumpsys SurfaceFlinger --timestats -disable");
}

// The player switches the game mode during a window: SurfaceFlinger keeps a block per mode
// for the game's layer, and the two count as the layer's one histogram.
TEST_F(CollectorOnDevice, AGameModeSwitchSplitsTheGamesStatisticsIntoBlocksThatCountAsOne)
{
    ASSERT_GT(m_device->startGame(), 0);
    m_device->shell("dumpsys SurfaceFlinger --timestats -clear -enable");
    const std::uint64_t enabled = monotonicNanoseconds();
    std::this_thread::sleep_for(300ms);
    m_device->home().setGameMode("Performance");
    std::this_thread::sleep_for(300ms);
    const std::uint64_t beforeDisable = monotonicNanoseconds();
    const auto dump = m_device->shell("dumpsys SurfaceFlinger --timestats -disable -dump");
    ASSERT_TRUE(dump.succeeded);
    const QByteArray layerLine = "layerName = " + AndroidDevice::gameLayer(m_device->package()).toUtf8() + "#";
    EXPECT_EQ(dump.output.count(layerLine), 2) << dump.output.toStdString();
    EXPECT_TRUE(dump.output.contains("\ngameMode = Standard\n"));
    EXPECT_TRUE(dump.output.contains("\ngameMode = Performance\n"));
    EXPECT_TRUE(dump.output.contains("\npresentToPresent histogram is as below:\n"));
    const auto layer = SurfaceFlingerTimeStats::parse(QString::fromUtf8(dump.output), m_device->package());
    ASSERT_TRUE(layer) << dump.output.toStdString();
    const qint64 frames = std::accumulate(layer->histogram.begin(), layer->histogram.end(), qint64(0));
    EXPECT_GE(frames, framesBetween(m_device->presentedFrames(), enabled, beforeDisable) - 1);
    EXPECT_GE(frames, 20);
}

TEST_F(CollectorOnDevice, CacheExposureFollowsWhatTheGameLoadedAtItsStart)
{
    const QString layerFolder = QStringLiteral(KESTRELYN_GUEST_LAYER_DIR);
    const QString exposure = PerformanceCollector::cacheExposureCommand(m_device->package());
    ASSERT_TRUE(m_device->adb({"root"}).succeeded);
    // No game in the guest yet: the script fails.
    EXPECT_FALSE(m_device->shell(exposure).succeeded);
    struct Case {
        bool pushed;
        QString property;
        QByteArray answer;
    } cases[] = {
        {false, "1", "unknown\n"}, // switched on, but the game found no layer to load
        {true, "1", "enabled\n"},
        {true, "0", "disabled\n"},
    };
    for (const auto &c : cases) {
        if (c.pushed)
            m_device->pushVulkanLayer(layerFolder + "/libVkLayer_Kestrelyn_buffer_view_cache.so",
                                      layerFolder + "/VkLayer_Kestrelyn_buffer_view_cache.json");
        ASSERT_TRUE(m_device->shell("setprop debug.kestrelyn.vk_view_cache " + c.property).succeeded);
        ASSERT_GT(m_device->startGame(), 0);
        EXPECT_EQ(m_device->shell(exposure).output, c.answer) << c.pushed << " " << c.property.toStdString();
        // The game's log tells what became of its Vulkan instance.
        const QByteArray log = readFile(m_device->home().gameLog(m_device->package()));
        EXPECT_EQ(log.contains("LogVulkanRHI: Display: Enabled instance layer VK_LAYER_KESTRELYN_buffer_view_cache"),
                  c.answer == "enabled\n");
        EXPECT_EQ(log.contains("LogVulkanRHI: Error"), c.answer == "unknown\n");
        // Switching the property while the game runs changes the answer, not the mapping.
        if (c.answer == "enabled\n") {
            ASSERT_TRUE(m_device->shell("setprop debug.kestrelyn.vk_view_cache 0").succeeded);
            EXPECT_EQ(m_device->shell(exposure).output, "unknown\n");
        }
    }
}
