/*
 * Polls adb on a work queue for the presentation times of one game layer and publishes a frame
 * rate with the emulator's window. After start queues the first tick, each tick finds the window,
 * then the layer, then dumps that layer's latency, and publishes an emptier update when a step
 * gives nothing. The layer and last timestamp pass from tick to tick without a lock because only
 * the queue touches them, while the stop flag and timer are guarded by m_lock.
 */
#include "FPSOverlaySession.h"

#include "AndroidDevice.h"
#include "ChildProcess.h"
#include "KestrelynIdentity.h"
#include "SurfaceFlingerFPS.h"
#include "Utf8.h"

#include <QMutexLocker>

FPSOverlaySession::FPSOverlaySession(FPSOverlayConfiguration configuration, std::shared_ptr<DesktopHost> host,
                                     std::function<void(const FPSOverlayUpdate &)> publish)
    : m_configuration(std::move(configuration))
    , m_host(std::move(host))
    , m_publish(std::move(publish))
    , m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".fps-overlay"))
{
}

FPSOverlaySession::~FPSOverlaySession()
{
    stop();
}

void FPSOverlaySession::start()
{
    m_queue.async([this] {
        {
            QMutexLocker lock(&m_lock);
            // stop may have run before this task did; it would then have found no timer to take,
            // and one created here would keep ticking.
            if (m_stopped)
                return;
            m_timer = m_queue.every(tickInterval, [this] { tick(); });
        }
        // Called once the lock is released, because tick takes m_lock through isStopped and a
        // plain QMutex cannot be locked twice by one thread.
        tick();
    });
}

void FPSOverlaySession::stop()
{
    RepeatingTimer timer;
    {
        QMutexLocker lock(&m_lock);
        m_stopped = true;
        timer = std::move(m_timer);
    }
    timer.stop();
    m_adb.stop();
}

bool FPSOverlaySession::isStopped()
{
    QMutexLocker lock(&m_lock);
    return m_stopped;
}

std::optional<std::string> FPSOverlaySession::runAdb(const QStringList &arguments)
{
    ProcessSpec invocation = Adb::command(m_configuration.adb, Adb::device(arguments));
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;

    if (isStopped())
        return std::nullopt;
    const StoppableRunner::Result result = m_adb.run(std::move(invocation), {std::nullopt, outputByteLimit, false});
    if (!result.succeeded())
        return std::nullopt;
    if (!Utf8::isValid(result.output))
        return std::nullopt;
    return result.output.toStdString();
}

void FPSOverlaySession::tick()
{
    if (isStopped())
        return;
    const auto windows = m_host->onScreenWindows();
    const auto window = windows ? SurfaceFlingerFPS::emulatorWindow(*windows, m_configuration.targetPID) : std::nullopt;
    if (!window) {
        m_publish({});
        return;
    }
    if (!m_layer) {
        const auto list = runAdb(Adb::Dumpsys::surfaceFlingerList());
        m_layer = list ? SurfaceFlingerFPS::gameLayer(*list, m_configuration.packageName.toStdString()) : std::nullopt;
        // The old timestamp belongs to the previous layer's records and must not serve as the
        // baseline for another.
        m_previousTimestamp.reset();
        if (!m_layer) {
            m_publish({});
            return;
        }
    }
    const auto dump =
        runAdb(Adb::Dumpsys::surfaceFlingerLatency(QString::fromStdString(SurfaceFlingerFPS::shellQuoted(*m_layer))));
    // A failed or empty query does not show that the layer is gone, so the layer and the last
    // timestamp are kept for the next tick.
    if (!dump || dump->empty()) {
        m_publish({std::nullopt, window});
        return;
    }
    const auto times = SurfaceFlingerFPS::presentationTimestamps(*dump);
    if (times.empty()) {
        // The surface is gone (another activity, a new game process): look it up again.
        m_layer.reset();
        m_previousTimestamp.reset();
        m_publish({});
        return;
    }
    const auto result = SurfaceFlingerFPS::estimate(times, m_previousTimestamp);
    if (!result) {
        m_publish({std::nullopt, window});
        return;
    }
    m_previousTimestamp = result->newestTimestamp;
    m_publish({SurfaceFlingerFPS::roundedRate(result->framesPerSecond), window});
}
