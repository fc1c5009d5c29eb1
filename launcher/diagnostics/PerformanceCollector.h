#pragma once

#include "BoundedCommand.h"
#include "GameLogObservation.h"
#include "HostFacts.h"
#include "PerformanceSample.h"
#include "SurfaceFlingerTimeStats.h"
#include "ToolPaths.h"
#include "WorkQueue.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <random>

// A window on screen, as the desktop's window list reports it.
struct OnScreenWindow {
    qint64 ownerPID = 0;
    int layer = 0; // 0: a normal application window
};

// What the collector asks of the desktop, bound to the platform's host layers by whoever
// creates the collector.
struct CollectorHost {
    // Process id of the frontmost application; nothing when there is none.
    std::function<std::optional<qint64>()> frontmostApplicationPID;
    // The on-screen windows without desktop elements; nothing when the list is unavailable.
    std::function<std::optional<QList<OnScreenWindow>>()> onScreenWindows;
    std::function<ThermalState()> thermalState;
};

// The game is in front when its process is the frontmost application and shows a normal window.
bool isInFront(qint64 targetPID, const std::optional<qint64> &frontmostPID,
               const std::optional<QList<OnScreenWindow>> &windows);

// When the collector's ticks happen, in seconds; tests shorten them.
struct CollectorCadence {
    double firstTickMinimum = 5;
    double firstTickMaximum = 15;
    double intervalMinimum = 45;
    double intervalMaximum = 75;
    // The next tick waits at least collectorMS × this many seconds (a tenth of a second per
    // millisecond of the collector's own work, about 1 % of wall time).
    double floorSecondsPerCollectorMS = 0.1;
};

// Samples a running game session at a low duty cycle: every 45 to 75 seconds one
// 2-second frame-time window, with the scene from the game's log around it, the
// emulator's memory and the host's thermal state. One collector per session; never restarted.
// Samples are published on the collector's own queue; do not destroy the collector there.
class PerformanceCollector {
public:
    PerformanceCollector(QString adb, QString package, qint32 targetPID,
                         std::function<void(const PerformanceSample &)> publish, CollectorHost host,
                         ToolPaths tools = ToolPaths(), CollectorCadence cadence = CollectorCadence());
    // Stops, then waits for the tick in progress and the final disable command.
    ~PerformanceCollector();
    PerformanceCollector(const PerformanceCollector &) = delete;
    PerformanceCollector &operator=(const PerformanceCollector &) = delete;

    // Schedules the first tick; call once.
    void start();
    // Ends sampling from any thread, any number of times. The device gets the timestats
    // disable command once after the first stop.
    void stop();

    // The delay before the next tick: the random interval, or a tenth of the tick's own
    // cost read as seconds when that is longer (a back-off, for foreground ticks).
    struct NextTick {
        double delaySeconds = 0;
        bool backoff = false;
    };
    static NextTick nextTick(qint64 collectorMS, double intervalSeconds, bool background,
                             double floorSecondsPerCollectorMS = 0.1);
    // Megabytes from the output of `ps -o rss=` (kilobytes); 0 for anything else.
    static qint64 residentMegabytes(const std::optional<QByteArray> &psOutput);

    static QString cacheExposureCommand(const QString &package);
    static constexpr qint64 psMaximumBytes = 128;
    static constexpr int windowChecks = 20;
    static constexpr double windowCheckSeconds = 0.1;
    static constexpr double settleSeconds = 0.25;

private:
    void schedule(double delaySeconds);
    void sample();
    void measureWindow(PerformanceSample &sample);
    void disableTimeStats();
    // The disable step after a window: the command when the window enabled timestats; its milliseconds.
    qint64 disableTimeStatsIfEnabled();
    bool foreground() const;
    qint64 residentMemoryMB();
    QString cacheExposure();
    GameLogObservation logContext(PerformanceSample &sample);
    std::optional<SurfaceFlingerTimeStats::Layer> timeStats(PerformanceSample &sample);
    std::optional<QByteArray> adbShell(const QString &script, qint64 maximumBytes, bool allowStopped,
                                       double timeoutSeconds);
    double randomBetween(double low, double high);

    const QString m_adb;
    const QString m_package;
    const qint32 m_targetPID;
    const std::function<void(const PerformanceSample &)> m_publish;
    const CollectorHost m_host;
    const ToolPaths m_tools;
    const CollectorCadence m_cadence;
    BoundedCommandRunner m_runner; // holds `stopped` and the running command
    std::atomic<bool> m_started{false};

    // Touched only on the queue.
    std::optional<double> m_lastSampleAt;
    bool m_enabledTimeStats = false;
    bool m_disabledAfterStop = false;
    QString m_exposure = QStringLiteral("unknown");
    std::mt19937_64 m_random;

    // Last, so it is destroyed first and no task outlives the members it uses.
    WorkQueue m_queue;
};
