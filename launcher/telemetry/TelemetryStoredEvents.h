#pragma once

#include "TelemetryRecords.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

class QSettings;
class TelemetryStore;

// Where the telemetry service keeps its state in the user defaults, and what a stored event
// must be to be read back. Shared by the service, its upload queue, its performance
// recorder and its announcement client; all of them touch the defaults on one queue.
namespace TelemetryStoredEvents {
constexpr qint64 recordLimit = 65536;
// A waiting event older than a week is dropped.
constexpr qint64 pendingLifetimeSeconds = 604800;
constexpr int performanceCountLimit = 16;
constexpr qint64 performanceQueueLimit = 262144;
constexpr qint64 performanceActiveLimit = 32768;

namespace Key {
inline const QString consentState = QStringLiteral("telemetry.extendedConsent.state.v1");
inline const QString consentVersion = QStringLiteral("telemetry.extendedConsent.version.v1");
inline const QString noticeShown = QStringLiteral("telemetry.noticeShown.v4");
inline const QString firstSessionPending = QStringLiteral("telemetry.firstSession.pending.v2");
inline const QString firstSessionCompleted = QStringLiteral("telemetry.firstSession.completed.v2");
inline const QString activationPending = QStringLiteral("telemetry.activationSnapshot.pending.v1");
inline const QString activationCompleted = QStringLiteral("telemetry.activationSnapshot.completed.v1");
inline const QString dailyLastDay = QStringLiteral("telemetry.dailyActive.lastCreatedDay.v1");
inline const QString dailyPending = QStringLiteral("telemetry.dailyActive.pendingEvents.v1");
inline const QString summaryPending = QStringLiteral("telemetry.sessionSummary.pendingEvents.v2");
inline const QString diagnosticsPending = QStringLiteral("telemetry.extended.pendingEvents.v2");
inline const QString performanceActive = QStringLiteral("telemetry.performance.active.v1");
inline const QString performancePending = QStringLiteral("telemetry.performance.pending.v1");
inline const QString shownMessages = QStringLiteral("telemetry.shownMessages.v1");
inline const QString retiredInstallationID = QStringLiteral("telemetry.installationID.v1");
inline const QString retiredPendingEvents = QStringLiteral("telemetry.pendingEvents.v1");
} // namespace Key

// A list of waiting events of one kind.
struct StoredList {
    const QString &key;
    const QString &event;
    int countLimit;
};
inline const StoredList dailyList{Key::dailyPending, TelemetryRecords::dailyActive, 8};
inline const StoredList summaryList{Key::summaryPending, TelemetryRecords::sessionSummary, 64};
inline const StoredList diagnosticsList{Key::diagnosticsPending, TelemetryRecords::diagnostics, 16};

// A well-formed record of `event`.
std::function<bool(const QJsonObject &)> recordOf(const QString &event);
// A well-formed performance event whose snapshot reads back.
bool isPerformanceEvent(const QJsonObject &record);
// The stored first session: its creation time and a well-formed event.
bool isPendingFirstSession(const QJsonObject &pending);
// The byte arrays the defaults hold may come back as text from an INI file; both are fine.
bool storedFlag(const QSettings &defaults, const QString &key);

// A first session waiting longer than a week is given up (and counted as done).
void dropExpiredFirstSession(TelemetryStore &store, const QDateTime &now);
// The waiting performance events, those older than a week dropped (and the list stored again).
QList<QJsonObject> loadPerformanceQueue(TelemetryStore &store, const QDateTime &now);
void savePerformanceQueue(TelemetryStore &store, const QList<QJsonObject> &queue);
} // namespace TelemetryStoredEvents
