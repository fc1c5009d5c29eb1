/*
 * Supplies the checks that stored events must pass when loaded, and applies the one-week lifetime
 * to the first session and the performance queue. The checks are handed to TelemetryStore, which
 * removes a value that fails, so code after a successful load may rely on the members they tested.
 */
#include "TelemetryStoredEvents.h"

#include "PerformanceSnapshot.h"
#include "TelemetryStore.h"

#include <QJsonDocument>
#include <QSettings>

namespace TelemetryStoredEvents {

// The event name is copied into the returned check, which can therefore outlive the argument.
std::function<bool(const QJsonObject &)> recordOf(const QString &event)
{
    return [event](const QJsonObject &record) {
        return TelemetryRecords::eventName(record) == event && TelemetryRecords::isWellFormed(record);
    };
}

bool isPerformanceEvent(const QJsonObject &record)
{
    if (!recordOf(TelemetryRecords::performance)(record))
        return false;
    try {
        // Decoded only to see whether it throws; the result is dropped. isWellFormed accepts any
        // object as a snapshot.
        PerformanceSnapshot::fromJson(QJsonDocument(record.value(QStringLiteral("performance")).toObject()).toJson());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool isPendingFirstSession(const QJsonObject &pending)
{
    return TelemetryRecords::timeFromText(pending.value(QStringLiteral("created_at")).toString()).has_value()
        && pending.value(QStringLiteral("event")).isObject()
        && recordOf(TelemetryRecords::firstSession)(pending.value(QStringLiteral("event")).toObject());
}

// A real bool is used directly; otherwise only the exact text "true" counts. A missing key, or the
// number 1, reads as false.
bool storedFlag(const QSettings &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : value.toString() == QLatin1String("true");
}

void dropExpiredFirstSession(TelemetryStore &store, const QDateTime &now)
{
    const auto pending = store.loadObject(Key::firstSessionPending, recordLimit, isPendingFirstSession);
    if (!pending)
        return;
    const auto created = TelemetryRecords::timeFromText(pending->value(QStringLiteral("created_at")).toString());
    // The time is present because isPendingFirstSession has parsed it. The limit itself is still
    // allowed: 604800 seconds stays, 604801 goes.
    if (created->secsTo(now) > pendingLifetimeSeconds) {
        store.defaults().remove(Key::firstSessionPending);
        store.defaults().setValue(Key::firstSessionCompleted, true);
    }
}

QList<QJsonObject> loadPerformanceQueue(TelemetryStore &store, const QDateTime &now)
{
    QList<QJsonObject> list =
        store.loadList(Key::performancePending, performanceCountLimit, performanceQueueLimit, isPerformanceEvent);
    const qsizetype before = list.size();
    list.removeIf([&](const QJsonObject &record) {
        const auto at = TelemetryRecords::timeFromText(record.value(QStringLiteral("occurred_at")).toString());
        // Dereferenced without a test because isPerformanceEvent already required a valid
        // occurred_at.
        return at->secsTo(now) > pendingLifetimeSeconds;
    });
    // Written back only when something expired, so an ordinary read does not touch the settings.
    if (list.size() != before)
        savePerformanceQueue(store, list);
    return list;
}

void savePerformanceQueue(TelemetryStore &store, const QList<QJsonObject> &queue)
{
    store.saveList(Key::performancePending, queue, performanceCountLimit, performanceQueueLimit, true);
}

} // namespace TelemetryStoredEvents
