/*
 * Samples a game's SurfaceFlinger statistics, memory and log context in a chain of ticks on one
 * work queue. start() plans the first tick, and sample() plans the next only after publishing its
 * own, so ticks do not overlap. While the target process is in front, a tick reads the log,
 * measures a window between two dumps and reads the log again; otherwise it publishes a background
 * sample without touching the device. Helper threads run commands beside the tick, which collects
 * their results before it goes on. stop() queues a last disable behind the running tick.
 */
#include "PerformanceCollector.h"

#include "AndroidDevice.h"
#include "KestrelynIdentity.h"

#include <QStringDecoder>

#include <chrono>
#include <future>
#include <thread>

namespace {
void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The text of bytes that are valid UTF-8, else nothing.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // ConvertInitialBom keeps a leading byte order mark as a character, where Utf8::strict drops
    // it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isKnownPackage(const QString &package) { return GameLogObservation::command(package).has_value(); }
}

bool isInFront(qint64 targetPID, const std::optional<qint64> &frontmostPID,
               const std::optional<QList<OnScreenWindow>> &windows)
{
    // An unknown front process or window list counts as not in front, so a failed query cannot
    // pass for focus.
    if (!frontmostPID || *frontmostPID != targetPID || !windows)
        return false;
    return std::any_of(windows->begin(), windows->end(), [&](const OnScreenWindow &window) {
        return window.ownerPID == targetPID && window.layer == 0;
    });
}

PerformanceCollector::PerformanceCollector(QString adb, QString package, qint32 targetPID,
                                           std::function<void(const PerformanceSample &)> publish,
                                           CollectorHost host, ToolPaths tools, CollectorCadence cadence)
    : m_adb(std::move(adb)), m_package(std::move(package)), m_targetPID(targetPID), m_publish(std::move(publish)),
      m_host(std::move(host)), m_tools(std::move(tools)), m_cadence(cadence), m_random(std::random_device{}()),
      m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".performance"))
{
}

PerformanceCollector::~PerformanceCollector()
{
    // stop() queues the final disable, and the empty task waits until that and the running tick
    // are done, while the members they use still exist.
    stop();
    m_queue.sync([] {});
}

void PerformanceCollector::start()
{
    if (m_started.exchange(true))
        return;
    m_queue.async([this] { schedule(randomBetween(m_cadence.firstTickMinimum, m_cadence.firstTickMaximum)); });
}

void PerformanceCollector::stop()
{
    // The runner stops first, which ends the commands of a tick in progress; the disable queued
    // next then runs soon, and after that tick.
    m_runner.stop();
    m_queue.async([this] {
        // A tick that was still running may have sent its disable after the stop already, and a
        // second stop() finds the flag set too.
        if (m_disabledAfterStop)
            return;
        // Whatever a tick did before the stop, the device must not keep collecting.
        disableTimeStats();
    });
}

PerformanceCollector::NextTick PerformanceCollector::nextTick(qint64 collectorMS, double intervalSeconds,
                                                              bool background, double floorSecondsPerCollectorMS)
{
    // The pause grows with the cost of the tick. At 0.02 seconds per millisecond, for example, a
    // cost of 3000 ms gives a floor of 60 seconds, so an interval of 45 becomes 60 and counts as
    // backoff. In the background the longer pause applies without being marked.
    const double floor = double(collectorMS) * floorSecondsPerCollectorMS;
    NextTick next;
    next.delaySeconds = std::max(intervalSeconds, floor);
    next.backoff = !background && floor > intervalSeconds;
    return next;
}

QString PerformanceCollector::cacheExposureCommand(const QString &package)
{
    // Answers "enabled" only when the layer is mapped into the process and the property is 1, and
    // "disabled" only when neither holds; a mix is "unknown". Without a process or readable maps
    // the script exits with 1, which the runner turns into no output.
    return QStringLiteral(
               "p=$(pidof %1); [ -n \"$p\" ] && [ -r /proc/$p/maps ] || exit 1; "
               "v=$(getprop debug.kestrelyn.vk_view_cache); "
               "if grep -q libVkLayer_Kestrelyn_buffer_view_cache.so /proc/$p/maps; then [ \"$v\" = 1 ] && echo enabled || echo unknown; "
               "elif [ \"$v\" != 1 ]; then echo disabled; else echo unknown; fi")
        .arg(package);
}

void PerformanceCollector::schedule(double delaySeconds)
{
    m_queue.after(std::chrono::milliseconds(qint64(delaySeconds * 1000)), [this] { sample(); });
}

double PerformanceCollector::randomBetween(double low, double high)
{
    // An empty or reversed range gives its lower bound, since the distribution needs low to be no
    // greater than high.
    if (high <= low)
        return low;
    return std::uniform_real_distribution<double>(low, high)(m_random);
}

bool PerformanceCollector::foreground() const
{
    // The front process is checked first, so the window list is not fetched when another
    // application is in front.
    const auto frontmost = m_host.frontmostApplicationPID ? m_host.frontmostApplicationPID() : std::nullopt;
    if (!frontmost || *frontmost != m_targetPID)
        return false;
    return isInFront(m_targetPID, frontmost, m_host.onScreenWindows ? m_host.onScreenWindows() : std::nullopt);
}

std::optional<QByteArray> PerformanceCollector::adbShell(const QString &script, qint64 maximumBytes,
                                                         bool allowStopped, double timeoutSeconds)
{
    return m_runner.run(m_adb, Adb::device(Adb::shellScript(script)), maximumBytes, allowStopped, timeoutSeconds);
}

void PerformanceCollector::sample()
{
    // Returning without a new schedule() ends the chain of ticks.
    if (m_runner.isStopped())
        return;
    const double start = systemUptime();
    PerformanceSample sample;
    sample.thermalState = m_host.thermalState ? int(m_host.thermalState()) : 0;

    if (!foreground()) {
        sample.background = true;
    } else {
        if (m_lastSampleAt)
            sample.observe(QStringLiteral("interval"), *m_lastSampleAt);
        // Background ticks leave this mark alone, so the first interval after a spell in the
        // background includes that spell.
        m_lastSampleAt = start;
        // The memory read, the exposure check and the game log read are independent: each
        // command start costs the device and the host tens of milliseconds, so they overlap.
        auto residentMB = std::async(std::launch::async, [this] { return residentMemoryMB(); });
        std::future<QString> exposure;
        // A definite answer is kept for later ticks; "unknown" is asked again on each foreground
        // tick.
        if (m_exposure == QLatin1String("unknown"))
            exposure = std::async(std::launch::async, [this] { return cacheExposure(); });
        sample.logBefore = logContext(sample);
        sample.residentMB = residentMB.get();
        if (exposure.valid())
            m_exposure = exposure.get();
        sample.cacheState = m_exposure;
        measureWindow(sample);
        // Telling the device to stop collecting and reading the log after the window overlap too.
        auto disabled = std::async(std::launch::async, [this] { return disableTimeStatsIfEnabled(); });
        sample.gameLog = logContext(sample);
        // The disable returns its duration instead of recording it, because logContext writes to
        // the same sample meanwhile. get() also ends the helper's use of the disable flags before
        // the tick goes on.
        PerformanceTimings::observe(sample.timings, QStringLiteral("timestats"), disabled.get());
        const auto [scene, reason] = GameLogObservation::bracket(sample.logBefore, sample.gameLog);
        sample.scene = PerformanceScene{scene, QString()};
        sample.contextReason = reason;
        // Focus lost after the window still discards the histogram.
        if (!foreground()) {
            sample.histogram.reset();
            sample.missingReason = QStringLiteral("lost_focus");
        }
    }

    const qint64 elapsed = qint64((systemUptime() - start) * 1000);
    // The window itself is the game's time, not the collector's.
    sample.collectorMS = sample.durationMS >= 1 ? std::max<qint64>(0, elapsed - 2000) : std::max<qint64>(0, elapsed);
    sample.observe(QStringLiteral("cycle"), start);
    // A tick cut short by stop() is neither published nor followed by another.
    if (m_runner.isStopped())
        return;
    const auto next = nextTick(sample.collectorMS, randomBetween(m_cadence.intervalMinimum, m_cadence.intervalMaximum),
                               sample.background, m_cadence.floorSecondsPerCollectorMS);
    sample.backoff = next.backoff;
    m_publish(sample);
    schedule(next.delaySeconds);
}

void PerformanceCollector::measureWindow(PerformanceSample &sample)
{
    // Set before the command is sent, because an enable that times out here may still have taken
    // effect on the device and needs its disable.
    m_enabledTimeStats = true;
    // The early returns below leave this reason standing unless a more exact one replaces it.
    sample.missingReason = QStringLiteral("timestats_failed");
    const double enableStart = systemUptime();
    const auto enabled = adbShell(SurfaceFlingerTimeStats::enableCommand, SurfaceFlingerTimeStats::dumpMaximumBytes,
                                  false, SurfaceFlingerTimeStats::commandTimeoutSeconds);
    sample.observe(QStringLiteral("timestats"), enableStart);
    [&] {
        if (!enabled)
            return;
        // Counters cleared by the enable command need a moment before the first dump.
        const double enabledAt = systemUptime();
        // Sleeps at most 50 ms at a time, so a stop is noticed quickly.
        for (double waited = 0; waited < settleSeconds && !m_runner.isStopped(); waited = systemUptime() - enabledAt)
            sleepSeconds(std::min(0.05, settleSeconds - waited));
        const auto before = timeStats(sample);
        if (!before || m_runner.isStopped())
            return;
        if (!foreground()) {
            sample.missingReason = QStringLiteral("lost_focus");
            return;
        }
        const double windowStart = systemUptime();
        bool focusKept = true;
        for (int check = 0; check < windowChecks; ++check) {
            if (m_runner.isStopped())
                break;
            // The loop goes on after focus is lost, and a single failed check spoils the window
            // even if focus returns.
            sleepSeconds(windowCheckSeconds);
            if (!foreground())
                focusKept = false;
        }
        if (m_runner.isStopped())
            return;
        const auto after = timeStats(sample);
        if (!after)
            return;
        // The duration starts after the first dump has returned and includes the time taken by the
        // second.
        sample.durationMS = qint64((systemUptime() - windowStart) * 1000);
        // The extra check covers the time spent on the second dump.
        if (focusKept && foreground()) {
            sample.histogram = SurfaceFlingerTimeStats::delta(*before, *after);
            if (!sample.histogram)
                sample.missingReason = SurfaceFlingerTimeStats::refusalReason(*before, *after);
        } else {
            sample.missingReason = QStringLiteral("lost_focus");
        }
    }();
}

qint64 PerformanceCollector::disableTimeStatsIfEnabled()
{
    const double start = systemUptime();
    if (m_enabledTimeStats)
        disableTimeStats();
    return qint64((systemUptime() - start) * 1000);
}

void PerformanceCollector::disableTimeStats()
{
    // Read before the command, so a disable that began before the stop is not taken for the final
    // one, and the one queued by stop() still runs.
    const bool afterStop = m_runner.isStopped();
    adbShell(SurfaceFlingerTimeStats::disableCommand, SurfaceFlingerTimeStats::disableMaximumBytes, true,
             SurfaceFlingerTimeStats::commandTimeoutSeconds);
    m_enabledTimeStats = false;
    if (afterStop)
        m_disabledAfterStop = true;
}

qint64 PerformanceCollector::residentMemoryMB()
{
    // "rss=" makes ps print the bare number of kilobytes, without a header line.
    return residentMegabytes(m_runner.run(m_tools.ps,
                                          {QStringLiteral("-o"), QStringLiteral("rss="), QStringLiteral("-p"),
                                           QString::number(m_targetPID)},
                                          psMaximumBytes, false, 10));
}

qint64 PerformanceCollector::residentMegabytes(const std::optional<QByteArray> &psOutput)
{
    const auto text = psOutput ? strictUtf8(*psOutput) : std::nullopt;
    if (!text)
        return 0;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return 0;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        // One sign is allowed, at the start; a sign alone passes this loop and fails in toLongLong
        // below.
        const bool sign = i == 0 && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-'));
        if (!sign && (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')))
            return 0;
    }
    bool ok = false;
    const qint64 kilobytes = trimmed.toLongLong(&ok);
    if (!ok)
        return 0;
    // 2097152 KB gives 2048 MB. A negative count becomes 0, the same value that unreadable output
    // gives.
    return std::clamp<qint64>(kilobytes / 1024, 0, 1'048'576);
}

QString PerformanceCollector::cacheExposure()
{
    const QString unknown = QStringLiteral("unknown");
    // The name goes into a shell script unquoted, so only a package the log reader recognises gets
    // that far.
    if (!isKnownPackage(m_package))
        return unknown;
    const auto output = adbShell(cacheExposureCommand(m_package), SurfaceFlingerTimeStats::dumpMaximumBytes, false,
                                 SurfaceFlingerTimeStats::commandTimeoutSeconds);
    const auto text = output ? strictUtf8(*output) : std::nullopt;
    if (!text)
        return unknown;
    const QString answer = text->trimmed();
    return answer == QLatin1String("enabled") || answer == QLatin1String("disabled") ? answer : unknown;
}

GameLogObservation PerformanceCollector::logContext(PerformanceSample &sample)
{
    const double start = systemUptime();
    // Stays empty for an unrecognised package or a failed command, and decode() turns that into an
    // outcome.
    std::optional<QByteArray> output;
    if (const auto script = GameLogObservation::command(m_package))
        output = adbShell(*script, GameLogObservation::maximumResponseBytes, false, 2);
    sample.observe(QStringLiteral("game_log"), start);
    return GameLogObservation::decode(output);
}

std::optional<SurfaceFlingerTimeStats::Layer> PerformanceCollector::timeStats(PerformanceSample &sample)
{
    const double start = systemUptime();
    const auto output = adbShell(SurfaceFlingerTimeStats::dumpCommand, SurfaceFlingerTimeStats::dumpMaximumBytes,
                                 false, SurfaceFlingerTimeStats::commandTimeoutSeconds);
    // Recorded before the output is judged, so failed dumps count in the timings too.
    sample.observe(QStringLiteral("timestats"), start);
    // An empty dump is treated as a failed command and not as a missing layer.
    const auto text = output && !output->isEmpty() ? strictUtf8(*output) : std::nullopt;
    if (!text) {
        sample.missingReason = QStringLiteral("timestats_failed");
        return std::nullopt;
    }
    auto layer = SurfaceFlingerTimeStats::parse(*text, m_package);
    if (!layer)
        sample.missingReason = SurfaceFlingerTimeStats::parseFailureReason(*text, m_package);
    return layer;
}
