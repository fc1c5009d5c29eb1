#include "EventStore.h"

#include <QDateTime>
#include <QStringList>

namespace EventStore {
namespace {
QString histogramText(const EventSchema::Segment &segment)
{
    QStringList counts;
    for (qint64 count : segment.histogram)
        counts << QString::number(count);
    return counts.join(QLatin1Char(','));
}

void writeSegments(Database &database, const EventSchema::Event &event)
{
    database.run(QStringLiteral("DELETE FROM performance_segments WHERE event_id = ?"), {event.eventID});
    for (int i = 0; i < event.segments.size(); ++i) {
        const auto &segment = event.segments.at(i);
        database.run(QStringLiteral("INSERT INTO performance_segments (event_id, position, scene, stage_band, age_band, "
                                    "windows, sampled_ms, histogram) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                     {event.eventID, i, segment.scene, segment.stageBand, segment.ageBand, segment.windows,
                      segment.sampledMS, histogramText(segment)});
    }
}
}

QList<Result> store(Database &database, const QList<EventSchema::Event> &events, qint64 nowMS)
{
    QList<Result> results;
    const QString receivedDay = QDateTime::fromMSecsSinceEpoch(nowMS, Qt::UTC).date().toString(Qt::ISODate);
    Transaction transaction(database);
    for (const auto &event : events) {
        const QVariant duration = event.durationSeconds ? QVariant(*event.durationSeconds) : QVariant(QMetaType(QMetaType::LongLong));
        const QVariant bucket = event.durationBucket.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(event.durationBucket);
        const QString day = event.day.isEmpty() ? receivedDay : event.day;
        const QString raw = QString::fromUtf8(event.raw);
        // Insert-or-nothing, then a revision-guarded update: correct even with several
        // service processes writing to one PostgreSQL.
        QSqlQuery insert = database.run(
            QStringLiteral("INSERT INTO events (event_id, kind, revision, day, received_at, launcher_version, "
                           "duration_seconds, duration_bucket, raw) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (event_id) DO NOTHING"),
            {event.eventID, event.kind, event.revision, day, nowMS, event.launcherVersion, duration, bucket, raw});
        if (insert.numRowsAffected() == 1) {
            writeSegments(database, event);
            results << Result::created;
            continue;
        }
        if (event.kind == QLatin1String("game_session_performance")) {
            QSqlQuery update = database.run(
                QStringLiteral("UPDATE events SET revision = ?, day = ?, received_at = ?, launcher_version = ?, raw = ? "
                               "WHERE event_id = ? AND kind = ? AND revision < ?"),
                {event.revision, day, nowMS, event.launcherVersion, raw, event.eventID, event.kind, event.revision});
            if (update.numRowsAffected() == 1) {
                writeSegments(database, event);
                results << Result::replaced;
                continue;
            }
        }
        results << Result::duplicate;
    }
    transaction.commit();
    return results;
}

int expireRaw(Database &database, qint64 cutoffMS)
{
    QSqlQuery query = database.run(QStringLiteral("UPDATE events SET raw = NULL WHERE received_at < ? AND raw IS NOT NULL"),
                                   {cutoffMS});
    return query.numRowsAffected();
}
}
