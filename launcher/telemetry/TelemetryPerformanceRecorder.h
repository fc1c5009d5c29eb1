#pragma once

#include "PerformanceSnapshot.h"
#include "TelemetryRecords.h"
#include "WorkQueue.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class TelemetryStore;

// The performance record of one game session: begun at Play, marked when the game is ready,
// fed samples, clocked every minute and finished with the reason the session ended. Each
// change is kept as the running record and queued as a new revision of the same event; a
// record left running by a launcher that stopped is queued as interrupted at the next start.
// Lives on the telemetry service's queue; every call is made there.
class TelemetryPerformanceRecorder {
public:
    struct Clock {
        std::function<QDateTime()> now;
        // Seconds on a clock that never goes back.
        std::function<double()> uptime;
    };

    // `persisted` runs after each revision is queued (the service then stores and uploads).
    TelemetryPerformanceRecorder(TelemetryStore &store, WorkQueue &queue, QString launcherVersion, QString launcherBuild,
                                 LauncherTelemetryDevice device, Clock clock, std::function<void()> persisted);

    // Nothing happens while a record is open.
    void begin(const PerformanceRuntime &runtime, const LauncherTelemetrySettings &settings, const QString &language);
    void markReady();
    void record(const PerformanceSample &sample);
    // Nothing happens without an open record, so only the first end reason counts.
    void finish(const QString &reason);
    // Queues what a launcher that stopped mid-session left running, as interrupted.
    void recoverInterrupted();
    void stop() { m_timer.stop(); }

private:
    void updateClock();
    void persist();

    TelemetryStore &m_store;
    WorkQueue &m_queue;
    const QString m_launcherVersion;
    const QString m_launcherBuild;
    const LauncherTelemetryDevice m_device;
    const Clock m_clock;
    const std::function<void()> m_persisted;
    // The running event: its record without the snapshot, and the snapshot.
    std::optional<QJsonObject> m_record;
    PerformanceSnapshot m_snapshot;
    std::optional<double> m_startedUptime;
    RepeatingTimer m_timer;
};
