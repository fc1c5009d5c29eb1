/*
 * Follows one game session at a time and keeps its latest state both in the settings and in the
 * upload list. m_record holds the event's fixed fields and also tells whether a session is open;
 * m_snapshot holds the part that changes. After begin, each change goes through updateClock and
 * then persist, which joins the two into one event. finish removes the active record, so one found
 * at the next start belongs to a session that was cut off, and recoverInterrupted closes it.
 */
#include "TelemetryPerformanceRecorder.h"

#include "JsonReader.h"
#include "TelemetryStore.h"
#include "TelemetryStoredEvents.h"

#include <QJsonDocument>
#include <QSettings>

#include <algorithm>
#include <chrono>

using namespace TelemetryStoredEvents;

namespace {
// Seven days: 7 × 86,400 s × 1,000.
constexpr qint64 maximumElapsedMS = 604800000;
// Bounds how far the stored elapsed time lags behind when a session dies without finish: about a
// minute.
constexpr auto clockInterval = std::chrono::seconds(60);

PerformanceSnapshot snapshotOf(const QJsonObject &record)
{
    return PerformanceSnapshot::fromJson(QJsonDocument(record.value(QStringLiteral("performance")).toObject()).toJson());
}

QJsonObject withSnapshot(QJsonObject record, const PerformanceSnapshot &snapshot)
{
    record.insert(QStringLiteral("performance"), JsonReader::parse(snapshot.toJson()).object());
    return record;
}
} // namespace

TelemetryPerformanceRecorder::TelemetryPerformanceRecorder(TelemetryStore &store, WorkQueue &queue, QString launcherVersion,
                                                           QString launcherBuild, LauncherTelemetryDevice device, Clock clock,
                                                           std::function<void()> persisted)
    : m_store(store), m_queue(queue), m_launcherVersion(std::move(launcherVersion)), m_launcherBuild(std::move(launcherBuild)),
      m_device(std::move(device)), m_clock(std::move(clock)), m_persisted(std::move(persisted))
{
}

void TelemetryPerformanceRecorder::begin(const PerformanceRuntime &runtime, const LauncherTelemetrySettings &settings,
                                         const QString &language)
{
    // A second begin during an open session is ignored; finish has to come first.
    if (m_record)
        return;
    m_startedUptime = m_clock.uptime();
    QJsonObject record = TelemetryRecords::record(TelemetryRecords::performance, m_launcherVersion, m_launcherBuild);
    record.insert(QStringLiteral("occurred_at"), TelemetryRecords::timeText(m_clock.now()));
    record.insert(QStringLiteral("launcher_settings"), settings.toJson());
    record.insert(QStringLiteral("device"), m_device.toJson());
    m_record = record;
    m_snapshot = PerformanceSnapshot();
    m_snapshot.runtime = runtime;
    // The counters explain every sample of the session, so they exist from its start.
    m_snapshot.diagnostics = PerformanceDiagnostics{};
    m_snapshot.diagnostics->language = language;
    // Stored before the game is ready, so a crash during launch also leaves something to recover.
    persist();
    m_timer = m_queue.every(clockInterval, [this] {
        // A tick already waiting when finish runs finds no record and must not reach persist,
        // which dereferences it.
        if (!m_record)
            return;
        updateClock();
        persist();
    });
}

void TelemetryPerformanceRecorder::markReady()
{
    if (!m_record || m_snapshot.readyMS)
        return;
    // Refreshes elapsedMS, which is copied into readyMS next. Later calls return above, so the
    // first ready time stands.
    updateClock();
    m_snapshot.readyMS = m_snapshot.elapsedMS;
    m_snapshot.status = QStringLiteral("running");
    persist();
}

void TelemetryPerformanceRecorder::record(const PerformanceSample &sample)
{
    if (!m_record)
        return;
    updateClock();
    m_snapshot.record(sample);
    persist();
}

void TelemetryPerformanceRecorder::finish(const QString &reason)
{
    if (!m_record)
        return;
    updateClock();
    // Once ready, the reason is the status. Before that, "stopped" becomes "cancelled" and any
    // other reason "launch_failed".
    if (m_snapshot.readyMS)
        m_snapshot.status = reason;
    else
        m_snapshot.status = reason == QLatin1String("stopped") ? QStringLiteral("cancelled") : QStringLiteral("launch_failed");
    persist();
    m_record.reset();
    m_startedUptime.reset();
    // Has to follow persist, which writes this key again.
    m_store.defaults().remove(Key::performanceActive);
    m_timer.stop();
    // The sync triggered by persist ran before the key was removed, so the removal needs its own.
    m_store.defaults().sync();
}

void TelemetryPerformanceRecorder::updateClock()
{
    if (!m_record || !m_startedUptime)
        return;
    const double elapsed = (m_clock.uptime() - *m_startedUptime) * 1000.0;
    // Started at uptime 100.0 and now at 112.5, this gives 12500. A negative difference becomes 0.
    m_snapshot.elapsedMS = qint64(std::clamp(elapsed, 0.0, double(maximumElapsedMS)));
    ++m_snapshot.revision;
}

void TelemetryPerformanceRecorder::persist()
{
    const QJsonObject event = withSnapshot(*m_record, m_snapshot);
    // If the active record cannot be saved, the upload list keeps its earlier revision and no
    // flush follows.
    if (!m_store.saveObject(Key::performanceActive, event, performanceActiveLimit))
        return;
    QList<QJsonObject> queue = loadPerformanceQueue(m_store, m_clock.now());
    const QString id = TelemetryRecords::eventID(event);
    const auto same = std::find_if(queue.begin(), queue.end(),
                                   [&](const QJsonObject &record) { return TelemetryRecords::eventID(record) == id; });
    // The list holds the newest revision in the old one's place; if that was already taken out,
    // the event is appended again.
    if (same != queue.end())
        *same = event;
    else
        queue.append(event);
    savePerformanceQueue(m_store, queue);
    m_persisted();
}

void TelemetryPerformanceRecorder::recoverInterrupted()
{
    const std::optional<QJsonObject> left = m_store.loadObject(Key::performanceActive, performanceActiveLimit, isPerformanceEvent);
    // Removed even when unusable, so a bad leftover is not met again at each start.
    m_store.defaults().remove(Key::performanceActive);
    if (!left)
        return;
    const auto at = TelemetryRecords::timeFromText(left->value(QStringLiteral("occurred_at")).toString());
    PerformanceSnapshot snapshot = snapshotOf(*left);
    // A terminal status means finish had stored its result but the key survived; there is nothing
    // to correct.
    if (at->secsTo(m_clock.now()) > pendingLifetimeSeconds || snapshot.terminal())
        return;
    // Raised by hand: updateClock needs a start time, which died with the earlier process. The
    // elapsed time stays as last stored.
    ++snapshot.revision;
    snapshot.status = QStringLiteral("interrupted");
    const QJsonObject event = withSnapshot(*left, snapshot);
    QList<QJsonObject> queue = loadPerformanceQueue(m_store, m_clock.now());
    queue.removeIf([&](const QJsonObject &record) {
        return TelemetryRecords::eventID(record) == TelemetryRecords::eventID(event);
    });
    queue.append(event);
    // The callback is not called here; the service's start-up task runs writeAndFlush afterwards.
    savePerformanceQueue(m_store, queue);
}
