#include "PerformanceCollector.h"
#include "SimulatedAdb.h"
#include "TestSupport.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {
const QString game = QStringLiteral("com.riotgames.league.teamfighttactics");
const QString viewCacheProperty = QStringLiteral("debug.kestrelyn.vk_view_cache");

// Makes a histogram of 85 buckets that is empty except at indexes 16 and 33. Device counters are
// cumulative, so tests pass two of these as dumps and expect their difference.
std::vector<qint64> frames(qint64 at16ms, qint64 at33ms = 0)
{
    std::vector<qint64> histogram(85, 0);
    histogram[16] = at16ms;
    histogram[33] = at33ms;
    return histogram;
}

qint64 total(const PerformanceTimings::Histogram &histogram)
{
    return std::accumulate(histogram.begin(), histogram.end(), qint64(0));
}

// Resident memory of this process in MiB, as the kernel reports it.
qint64 ownResidentMB()
{
    // The kernel gives the value in kB behind a label and padding; the first word after trimming
    // is the number, so 204800 kB gives 200.
    for (const QByteArray &line : readFile("/proc/self/status").split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// Whether the journal's `kinds` are `steps` in order. A step of several kinds is commands the
// collector runs side by side (the exposure check with the first game log read, the disable
// command with the last), which the device may receive in either order.
::testing::AssertionResult inSteps(const QStringList &kinds, const QList<QStringList> &steps)
{
    // `at` marks the first command not yet matched. Both sides of a step are sorted before
    // comparing, so "gamelog, exposure" equals "exposure, gamelog", while the order between steps
    // still counts. If the journal ends early, mid() returns a shorter list and the step fails.
    qsizetype at = 0;
    for (QStringList step : steps) {
        QStringList received = kinds.mid(at, step.size());
        received.sort();
        step.sort();
        if (received != step)
            return ::testing::AssertionFailure() << "received " << kinds.join(' ').toStdString();
        at += step.size();
    }
    // Commands left over after the last step are a failure too, so an extra disable or dump cannot
    // go unnoticed.
    if (at != kinds.size())
        return ::testing::AssertionFailure() << "received " << kinds.join(' ').toStdString();
    return ::testing::AssertionSuccess();
}

// An immediate first tick and no second one.
const CollectorCadence oneTick{0, 0, 3600, 3600, 0.1};
// Ticks right after each other, for tests that follow a value across ticks.
const CollectorCadence backToBack{0, 0, 0.05, 0.05, 0};
}

// The collector against the stand-in adb, with the test's own process as the emulator
// (its memory is what ps reads) and sleeping processes as the game.
class PerformanceCollectorTest : public ::testing::Test {
protected:
    // The game processes are shared by all tests of the suite, which lets the game's age build up
    // once instead of in each test. The name "Game) (Thread" puts parentheses into a stat line
    // that the collector's log reads have to parse. s_started is taken after both have been
    // created, so waiting from it never underestimates their age.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        s_game = new GameProcess(s_folder->filePath("game"), "Game) (Thread", false);
        s_gameWithLayer = new GameProcess(s_folder->filePath("layered"), "UnrealMain", true);
        s_started = std::chrono::steady_clock::now();
    }
    static void TearDownTestSuite()
    {
        // The folder goes last because both games were created with paths inside it.
        delete s_game;
        delete s_gameWithLayer;
        delete s_folder;
    }

    // Sets the state for a good foreground tick: the test process in front, a running game, and
    // dumps whose difference is 118 and 2 frames. One test also calls this by hand between its
    // cases, so it must stay repeatable.
    void SetUp() override
    {
        m_frontmost = getpid();
        m_adb.setGame(s_game->pid());
        m_adb.setDump(1, timeStatsDump(frames(1000, 10)));
        m_adb.setDump(2, timeStatsDump(frames(1118, 12)));
    }

    // Log lines are stamped in whole seconds and must come after the game's start plus
    // one second, so the game must be a few seconds old before the first is written.
    void writeLobbyLine()
    {
        // A stamp one second back, cut to whole seconds, can lie almost 2 s in the past; after 3.5
        // s it is still more than one second past the game's start. Once that time has passed,
        // sleep_until returns at once.
        std::this_thread::sleep_until(s_started + 3500ms);
        // The first line of a tail is never read, so a throwaway line goes ahead of the real one,
        // which needs its closing newline to count as finished.
        m_adb.appendLog("cut off\n" + unrealStamp(1) + "[ 12]LogLobby: Display: {\"gameflowPhase\":\"LOBBY\",\"queue\":1090}\n");
    }

    // Builds a collector without starting it. Its callbacks use the fixture's members, so it must
    // be destroyed before the fixture, as it is when a test keeps it in a local variable.
    std::unique_ptr<PerformanceCollector> collector(const CollectorCadence &cadence = oneTick,
                                                    ToolPaths tools = ToolPaths(),
                                                    const QString &package = game)
    {
        CollectorHost host;
        host.frontmostApplicationPID = [this]() -> std::optional<qint64> {
            if (++m_foregroundChecks == m_holdAtCheck) {
                m_held.release();
                m_resume.acquire();
            }
            // Read only after a hold has ended, so a test that changes m_frontmost while the
            // collector waits decides the answer of that very check. Zero stands for no frontmost
            // application.
            const qint64 pid = m_frontmost;
            return pid ? std::optional(pid) : std::nullopt;
        };
        host.onScreenWindows = [this]() -> std::optional<QList<OnScreenWindow>> {
            if (!m_windowListAvailable)
                return std::nullopt;
            // The first window belongs to process 1 on the normal layer, so setting m_frontmost to
            // 1 really puts another application in front.
            return QList<OnScreenWindow>{{1, 0}, {getpid(), m_windowLayer}};
        };
        host.thermalState = [] { return ThermalState::serious; };
        return std::make_unique<PerformanceCollector>(
            m_adb.adb(), package, qint32(getpid()),
            [this](const PerformanceSample &sample) {
                // The lock stays held while m_onSample runs. The hook may therefore read m_samples
                // directly but must not call samples(), which would lock the same non-recursive
                // mutex again. It also means that waitForSamples() cannot see a sample before its
                // hook has finished.
                QMutexLocker lock(&m_lock);
                m_samples << sample;
                if (m_onSample)
                    m_onSample(sample);
            },
            host, tools, cadence);
    }

    bool waitForSamples(qsizetype count, std::chrono::milliseconds timeout = 60s)
    {
        return waitUntil([&] { return samples().size() >= count; }, timeout);
    }
    QList<PerformanceSample> samples()
    {
        QMutexLocker lock(&m_lock);
        return m_samples;
    }

    static QTemporaryDir *s_folder;
    static GameProcess *s_game;
    static GameProcess *s_gameWithLayer;
    static std::chrono::steady_clock::time_point s_started;

    SimulatedAdb m_adb;
    // Atomic because the test writes these while the collector's thread reads them in the
    // callbacks.
    std::atomic<qint64> m_frontmost{0};
    std::atomic<int> m_windowLayer{0};
    std::atomic<bool> m_windowListAvailable{true};
    std::atomic<int> m_foregroundChecks{0};
    // The collector waits inside this foreground check (1: the tick's first; 5: the third
    // inside the window) until the test resumes it.
    std::atomic<int> m_holdAtCheck{-1};
    // m_held tells the test that the collector has arrived at the chosen check, and m_resume lets
    // it go on. The count starts at 1, so the default of -1 never holds. The count is not reset
    // between collectors within one test.
    QSemaphore m_held, m_resume;
    // Gives up after 60 s, so a collector that never gets to the check fails the test instead of
    // hanging it.
    bool waitUntilHeld() { return m_held.tryAcquire(1, 60000); }
    QMutex m_lock;
    QList<PerformanceSample> m_samples;
    std::function<void(const PerformanceSample &)> m_onSample;
};

QTemporaryDir *PerformanceCollectorTest::s_folder = nullptr;
GameProcess *PerformanceCollectorTest::s_game = nullptr;
GameProcess *PerformanceCollectorTest::s_gameWithLayer = nullptr;
std::chrono::steady_clock::time_point PerformanceCollectorTest::s_started;

// The game must own the frontmost process and also a window on layer 0. A floating window on layer
// 3 is not enough, and missing information counts as not in front. The game's window does not have
// to be the first in the list.
TEST(PerformanceCollectorRules, ForegroundNeedsTheFrontmostProcessAndANormalWindow)
{
    const QList<OnScreenWindow> windows{{7, 0}, {42, 0}};
    struct Case {
        const char *name;
        std::optional<qint64> frontmost;
        std::optional<QList<OnScreenWindow>> windows;
        bool inFront;
    } cases[] = {
        {"game in front with its window", 42, windows, true},
        {"another application in front", 7, windows, false},
        {"no frontmost application", std::nullopt, windows, false},
        {"window list unavailable", 42, std::nullopt, false},
        {"only a floating window", 42, QList<OnScreenWindow>{{42, 3}, {7, 0}}, false},
        {"no window at all", 42, QList<OnScreenWindow>{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isInFront(42, c.frontmost, c.windows), c.inFront) << c.name;
}

// The delay is the larger of the interval and 100 times the collector's own cost, which keeps that
// cost near 1 % of the time. A cost of 8000 ms asks for 800 s and beats 60; 400 ms asks for 40 s
// and loses to 52. At 600 ms both are 60 s, which is not yet a backoff. Background ticks wait just
// as long but do not report one.
TEST(PerformanceCollectorRules, NextTickBacksOffWhenTheTickWasExpensive)
{
    struct Case {
        qint64 collectorMS;
        double interval;
        bool background;
        double delay;
        bool backoff;
    } cases[] = {
        {8000, 60, false, 800, true}, {3000, 75, false, 300, true},  {400, 52, false, 52, false},
        {600, 60, false, 60, false},  {8000, 60, true, 800, false}, {0, 45, false, 45, false},
    };
    for (const auto &c : cases) {
        const auto next = PerformanceCollector::nextTick(c.collectorMS, c.interval, c.background);
        EXPECT_DOUBLE_EQ(next.delaySeconds, c.delay) << c.collectorMS;
        EXPECT_EQ(next.backoff, c.backoff) << c.collectorMS;
    }
}

// ps reports KiB and the result is whole MiB rounded down, so 2047 gives 1. Anything that is not a
// single non-negative number gives 0, including one too large for 64 bits, while a number that
// parses but is absurdly large is capped at 1048576.
TEST(PerformanceCollectorRules, ResidentMemoryFromPsOutput)
{
    // The literal with invalid bytes is written in two parts because a hex escape would otherwise
    // take the digits of 1024 as its own.
    struct Case {
        std::optional<QByteArray> output;
        qint64 megabytes;
    } cases[] = {
        {QByteArray(" 3145728\n"), 3072},   {QByteArray("1023"), 0},       {QByteArray("2047\n"), 1},
        {std::nullopt, 0},                  {QByteArray(), 0},             {QByteArray("garbage\n"), 0},
        {QByteArray("12 34"), 0},           {QByteArray("-4096"), 0},      {QByteArray("99999999999999"), 1048576},
        {QByteArray("\xff\xfe" "1024"), 0}, {QByteArray("99999999999999999999999"), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PerformanceCollector::residentMegabytes(c.output), c.megabytes) << c.output.value_or("<none>").toStdString();
}

// The script answers enabled only if the layer is mapped into the game and the property is 1, and
// disabled only if neither holds. When the two disagree it answers unknown, and without a readable
// game process it fails instead of answering.
TEST(PerformanceCollectorRules, CacheExposureScript)
{
    EXPECT_EQ(PerformanceCollector::cacheExposureCommand(game),
              "p=$(pidof com.riotgames.league.teamfighttactics); [ -n \"$p\" ] && [ -r /proc/$p/maps ] || exit 1; "
              "v=$(getprop debug.kestrelyn.vk_view_cache); if grep -q libVkLayer_Kestrelyn_buffer_view_cache.so /proc/$p/maps; "
              "then [ \"$v\" = 1 ] && echo enabled || echo unknown; elif [ \"$v\" != 1 ]; then echo disabled; else echo unknown; fi");
}

TEST_F(PerformanceCollectorTest, CacheExposureScriptOnTheDeviceShell)
{
    struct Case {
        bool layerLoaded;
        QString property;
        std::optional<QByteArray> answer;
    } cases[] = {
        {true, "1", QByteArray("enabled\n")},
        {true, "0", QByteArray("unknown\n")},
        {false, "1", QByteArray("unknown\n")},
        {false, "", QByteArray("disabled\n")},
    };
    BoundedCommandRunner runner;
    for (const auto &c : cases) {
        m_adb.setGame(c.layerLoaded ? s_gameWithLayer->pid() : s_game->pid());
        m_adb.setProperty(viewCacheProperty, c.property);
        const auto output = runner.run(m_adb.adb(),
                                       {"-P", "5038", "-s", "emulator-5582", "shell", PerformanceCollector::cacheExposureCommand(game)},
                                       2097152, false, 10);
        EXPECT_EQ(output, c.answer) << c.layerLoaded << c.property.toStdString();
    }
    // The game not running: the script fails.
    m_adb.setGame(999999999);
    // This pid is above the highest one Linux can assign, 4194304, so no process can match it. A
    // failed script comes back as nullopt, which differs from the script's own answer "unknown".
    EXPECT_EQ(runner.run(m_adb.adb(), {"-P", "5038", "-s", "emulator-5582", "shell", PerformanceCollector::cacheExposureCommand(game)},
                         2097152, false, 10),
              std::nullopt);
}

TEST_F(PerformanceCollectorTest, ForegroundTickMeasuresTheWindowInTheScenesOfTheGameLog)
{
    // The line must be in the log before the collector starts, because the first log read belongs
    // to the beginning of the tick.
    writeLobbyLine();
    auto sampler = collector();
    sampler->start();
    ASSERT_TRUE(waitForSamples(1));
    // Destroying the collector first makes the journal final: the last disable in the expected
    // steps comes from stopping, not from the tick.
    sampler.reset();

    const auto samples = this->samples();
    ASSERT_EQ(samples.size(), 1);
    const PerformanceSample &sample = samples[0];
    EXPECT_FALSE(sample.background);
    ASSERT_TRUE(sample.histogram) << sample.missingReason.toStdString();
    // The difference of the two cumulative dumps: 1118 - 1000 and 12 - 10.
    EXPECT_EQ(*sample.histogram, frames(118, 2));
    EXPECT_GE(sample.durationMS, 2000);
    EXPECT_LT(sample.durationMS, 10000);
    EXPECT_EQ(sample.scene.scene, "lobby");
    EXPECT_EQ(sample.contextReason, "lobby");
    EXPECT_EQ(sample.logBefore.outcome, "observed");
    EXPECT_EQ(sample.gameLog.outcome, "observed");
    EXPECT_EQ(sample.gameLog.lifecycle, "gameflow_lobby");
    // Both log reads must name the same process and file, or the window would get no scene.
    EXPECT_EQ(sample.gameLog.identity, sample.logBefore.identity);
    EXPECT_TRUE(sample.gameLog.identity->startsWith(QString::number(s_game->pid()) + ":"));
    EXPECT_EQ(sample.cacheState, "disabled");
    EXPECT_EQ(sample.thermalState, 2);
    const qint64 resident = ownResidentMB();
    // The collector and the test measure memory at different moments, so a quarter of the value is
    // allowed as difference, and at least 16 MiB for a small process.
    EXPECT_NEAR(double(sample.residentMB), double(resident), std::max(16.0, resident * 0.25));
    EXPECT_GT(sample.residentMB, 0);
    EXPECT_GE(sample.collectorMS, 0);
    EXPECT_FALSE(sample.backoff);
    // An interval needs a previous tick, so the first sample has none.
    EXPECT_FALSE(sample.timings.contains("interval"));
    EXPECT_EQ(total(sample.timings.value("game_log")), 2);
    // One enable, two dumps and one disable. The disable sent on stopping comes after the sample
    // was published and is not counted in it.
    EXPECT_EQ(total(sample.timings.value("timestats")), 4);
    EXPECT_EQ(total(sample.timings.value("cycle")), 1);

    EXPECT_TRUE(inSteps(m_adb.kinds(), {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-dump"}, {"-disable", "gamelog"}, {"-disable"}}));
    const auto journal = m_adb.journal();
    for (const auto &call : journal) {
        EXPECT_EQ(call.arguments.mid(0, 5), QStringList({"-P", "5038", "-s", "emulator-5582", "shell"}));
        EXPECT_EQ(call.environment, "5038||/dev/null");
    }
    // The first log read runs beside the exposure check and may be journal entry 0 or 1, so it is
    // looked up. The enable command follows both and is entry 2 in either order.
    const qsizetype firstRead = m_adb.kinds().indexOf("gamelog");
    ASSERT_GE(firstRead, 0);
    EXPECT_EQ(journal[firstRead].shell(), *GameLogObservation::command(game));
    EXPECT_EQ(journal[2].shell(), "dumpsys SurfaceFlinger --timestats -clear -enable");
}

// When the game is not in front, the tick asks the device nothing and reports only the thermal
// state and its own cycle time. The log outcome "read_failed" is then what a sample holds when no
// read was made.
TEST_F(PerformanceCollectorTest, AnotherApplicationOrWindowInFrontGivesABackgroundSample)
{
    struct Case {
        const char *name;
        qint64 frontmost;
        int windowLayer;
        bool windowList;
    } cases[] = {
        {"another application", 1, 0, true},
        {"no frontmost application", 0, 0, true},
        {"only a panel of the game", getpid(), 8, true},
        {"no window list", getpid(), 0, false},
    };
    for (const auto &c : cases) {
        m_frontmost = c.frontmost;
        m_windowLayer = c.windowLayer;
        m_windowListAvailable = c.windowList;
        {
            // The cases share one fixture, so without clearing, waitForSamples(1) would be
            // satisfied by the previous case's sample.
            QMutexLocker lock(&m_lock);
            m_samples.clear();
        }
        auto sampler = collector();
        sampler->start();
        ASSERT_TRUE(waitForSamples(1)) << c.name;
        // Checked before the collector is destroyed, since stopping adds a disable command to the
        // journal.
        EXPECT_EQ(m_adb.kinds(), QStringList()) << c.name;
        sampler.reset();
        const auto sample = samples().value(0);
        EXPECT_TRUE(sample.background) << c.name;
        EXPECT_FALSE(sample.histogram) << c.name;
        EXPECT_EQ(sample.durationMS, 0) << c.name;
        EXPECT_EQ(sample.residentMB, 0) << c.name;
        EXPECT_EQ(sample.thermalState, 2) << c.name;
        EXPECT_EQ(sample.timings.keys(), QStringList({"cycle"})) << c.name;
        EXPECT_EQ(sample.logBefore.outcome, "read_failed") << c.name;
        // Stopping still tells the device once to stop collecting.
        EXPECT_EQ(m_adb.kinds(), QStringList({"-disable"})) << c.name;
        m_adb.clearJournal();
    }
}

TEST_F(PerformanceCollectorTest, StoppingDuringTheWindowPublishesNothingAndDisablesOnce)
{
    m_holdAtCheck = 5;
    auto sampler = collector();
    sampler->start();
    ASSERT_TRUE(waitUntilHeld());
    EXPECT_TRUE(inSteps(m_adb.kinds(), {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}}));
    // The collector is still held inside its check, so stop() has to return without waiting for
    // the tick. The second call must not send a second disable.
    sampler->stop();
    sampler->stop();
    // The hold has to end before the collector is destroyed, or its thread would stay blocked in
    // m_resume.
    m_resume.release();
    sampler.reset();
    EXPECT_TRUE(samples().isEmpty());
    EXPECT_TRUE(inSteps(m_adb.kinds(), {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-disable"}}));
}

TEST_F(PerformanceCollectorTest, FocusLostDuringTheWindowDropsTheHistogram)
{
    m_holdAtCheck = 5;
    auto sampler = collector();
    sampler->start();
    ASSERT_TRUE(waitUntilHeld());
    m_frontmost = 1;
    m_resume.release();
    // The sixth check can only begin once the fifth has returned, so by then the lost focus has
    // been seen. Giving the focus back afterwards shows that a single failed check spoils the
    // window, even if the game is in front again at its end.
    ASSERT_TRUE(waitUntil([&] { return m_foregroundChecks >= 6; }, 30s));
    m_frontmost = getpid();
    ASSERT_TRUE(waitForSamples(1));
    sampler.reset();
    const auto sample = samples().value(0);
    EXPECT_FALSE(sample.background);
    EXPECT_FALSE(sample.histogram);
    // The window still runs to its end and takes both dumps; only the histogram is withheld, and
    // the duration is kept.
    EXPECT_EQ(sample.missingReason, "lost_focus");
    EXPECT_GE(sample.durationMS, 2000);
    EXPECT_TRUE(inSteps(m_adb.kinds(), {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-dump"}, {"-disable", "gamelog"}, {"-disable"}}));
}

TEST_F(PerformanceCollectorTest, CacheExposureStaysUnknownUntilTheGameRunsThenIsKept)
{
    m_adb.clearGame();
    m_adb.clearDumps();
    m_adb.setDump(timeStatsDump(frames(5)));
    // The sample is appended before the hook runs, so a size of 1 means the first tick. Starting
    // the game from here changes the device between two ticks without stopping the collector.
    m_onSample = [this](const PerformanceSample &sample) {
        if (m_samples.size() == 1) {
            EXPECT_EQ(sample.cacheState, "unknown");
            EXPECT_EQ(sample.logBefore.outcome, "game_not_running");
            EXPECT_EQ(sample.contextReason, "endpoint_failed");
            m_adb.setGame(s_gameWithLayer->pid());
            m_adb.setProperty(viewCacheProperty, "1");
        }
    };
    auto sampler = collector(backToBack);
    sampler->start();
    ASSERT_TRUE(waitForSamples(3));
    sampler.reset();
    const auto samples = this->samples();
    EXPECT_EQ(samples[1].cacheState, "enabled");
    EXPECT_EQ(samples[2].cacheState, "enabled");
    // The first tick asks and gets no usable answer, the second asks again and gets "enabled", and
    // later ticks reuse that answer. An unknown state is therefore retried, a known one is not.
    EXPECT_EQ(m_adb.kinds().count("exposure"), 2);
    // Ticks after the first measure the time since the previous one began.
    EXPECT_EQ(total(samples[1].timings.value("interval")), 1);
    // Identical dumps: the window presented nothing.
    EXPECT_EQ(samples[1].missingReason, "no_frames");
}

TEST_F(PerformanceCollectorTest, BadDeviceAnswersBecomeReasonsWithinTheirBounds)
{
    QTemporaryDir tools;
    writeFile(tools.filePath("ps"), "#!/bin/sh\necho 'PID TTY garbage'\n", true);
    ToolPaths garbagePs;
    garbagePs.ps = tools.filePath("ps");

    QByteArray twoMiBPlusOne = timeStatsDump(frames(1000));
    twoMiBPlusOne += QByteArray(2 * 1024 * 1024 + 1 - twoMiBPlusOne.size(), '\n');
    QByteArray invalidUtf8 = timeStatsDump(frames(1000));
    invalidUtf8.insert(invalidUtf8.indexOf("layerName"), "\xc3\x28 \xff\n");
    // Two surfaces of the game (a block of each); blocks of one surface would be summed.
    QByteArray twoGameLayers = timeStatsDump(frames(1000)) + timeStatsDump(frames(1000)).replace("](BLAST)#812", "](BLAST)#901");
    struct Case {
        const char *name;
        std::function<void()> prepare;
        QString missingReason;
        QList<QStringList> steps;
    } cases[] = {
        {"dump of 2 MiB + 1 byte", [&] { m_adb.setDump(1, twoMiBPlusOne); }, "timestats_failed",
         {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-disable", "gamelog"}}},
        {"dump that is not UTF-8", [&] { m_adb.setDump(1, invalidUtf8); }, "timestats_failed",
         {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-disable", "gamelog"}}},
        {"dump without the game layer", [&] { m_adb.setDump(1, timeStatsDump(frames(1), "com.other")); }, "layer_not_found",
         {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-disable", "gamelog"}}},
        {"dump with two game surfaces", [&] { m_adb.setDump(1, twoGameLayers); }, "invalid_histogram",
         {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-disable", "gamelog"}}},
        {"enable command fails", [&] { m_adb.failAlways("enable"); }, "timestats_failed",
         {{"exposure", "gamelog"}, {"-enable"}, {"-disable", "gamelog"}}},
        {"game restarted during the window", [&] { m_adb.setDump(2, timeStatsDump(frames(5))); }, "counter_reset",
         {{"exposure", "gamelog"}, {"-enable"}, {"-dump"}, {"-dump"}, {"-disable", "gamelog"}}},
    };
    for (const auto &c : cases) {
        SetUp();
        m_adb.clearJournal();
        QFile::remove(m_adb.device() + "/fail.enable");
        {
            QMutexLocker lock(&m_lock);
            m_samples.clear();
        }
        c.prepare();
        auto sampler = collector(oneTick, garbagePs);
        sampler->start();
        ASSERT_TRUE(waitForSamples(1)) << c.name;
        const auto sample = samples().value(0);
        EXPECT_FALSE(sample.histogram) << c.name;
        EXPECT_EQ(sample.missingReason, c.missingReason) << c.name;
        EXPECT_EQ(sample.residentMB, 0) << c.name;
        EXPECT_TRUE(inSteps(m_adb.kinds(), c.steps)) << c.name;
        sampler.reset();
    }
}

TEST_F(PerformanceCollectorTest, GameLogReadsThatHangOrOverflowFailWithinTheirBounds)
{
    writeLobbyLine();
    // The first read never ends and is killed at its 2-second limit; the second answers
    // one byte more than a read may return.
    m_adb.hangOnce("gamelog");
    m_holdAtCheck = 5;
    auto sampler = collector();
    sampler->start();
    ASSERT_TRUE(waitUntilHeld());
    // Set during the hold, when the first read has already used up the hang and the second has not
    // begun, so each read meets its own failure.
    m_adb.answerOnce("gamelog", QByteArray(GameLogObservation::maximumResponseBytes + 1, 'x'));
    m_resume.release();
    ASSERT_TRUE(waitForSamples(1));
    sampler.reset();
    const auto sample = samples().value(0);
    EXPECT_EQ(sample.logBefore.outcome, "read_failed");
    EXPECT_EQ(sample.gameLog.outcome, "read_failed");
    EXPECT_EQ(sample.contextReason, "endpoint_failed");
    EXPECT_EQ(sample.scene.scene, "unknown");
    // The window is measured all the same.
    EXPECT_EQ(sample.histogram, frames(118, 2));
    // The hanging read took its 2 s (the 2,500 ms bucket), not the device's 1,000 s.
    const auto gameLog = sample.timings.value("game_log");
    EXPECT_EQ(gameLog[3], 1);
    EXPECT_EQ(total(gameLog), 2);
}

// The stop ends the read (the runner's own tests show it does so at once); the tick then
// starts nothing new but the clean-up.
TEST_F(PerformanceCollectorTest, StopEndsAHangingDeviceCommandAndStillDisablesOnce)
{
    m_adb.hangOnce("gamelog");
    auto sampler = collector();
    sampler->start();
    // Waiting until the device has received the read makes sure that the stop meets a running
    // command and not a collector that has yet to begin.
    ASSERT_TRUE(waitUntil([&] { return m_adb.kinds().contains("gamelog"); }, 30s));
    sampler.reset();
    EXPECT_TRUE(samples().isEmpty());
    // The exposure check runs beside the read; a stop before it started refuses it.
    QStringList kinds = m_adb.kinds();
    // removeAll also takes the exposure check out of the list, so the rest can be compared
    // exactly: the read and one disable, with no enable or dump after the stop.
    EXPECT_LE(kinds.removeAll("exposure"), 1);
    EXPECT_EQ(kinds, QStringList({"gamelog", "-disable"}));
}
