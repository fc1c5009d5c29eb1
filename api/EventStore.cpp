/*
 * Turns a group of validated events into rows of the events table, with their segments in
 * performance_segments, and reports what became of each input event. store() first inserts unseen
 * ids in bulk, then walks the group in order to settle the results and apply higher revisions, and
 * last writes the segments of the revision that won. Both tables change inside one transaction, so
 * segments stay in step with their event. expireRaw() is a separate pass over rows already stored.
 */
#include "EventStore.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSqlQuery>
#include <QStringList>

namespace EventStore {
namespace {
// Rows per multi-row statement: well inside both databases' limits on bound values.
constexpr qsizetype rowsPerStatement = 256;

// A count's place in the comma-separated text is its bucket index, and Report::collect() splits
// the text the same way, so the order and the separator must match there. One segment gives 85
// numbers and 84 commas.
QString histogramText(const EventSchema::Segment &segment)
{
    QStringList counts;
    for (qint64 count : segment.histogram)
        counts << QString::number(count);
    return counts.join(QLatin1Char(','));
}

// The events are borrowed, so they must outlive the call. Segments of several events share a
// statement, while position restarts at 0 for each event and keeps its segments in order.
void writeSegments(Database &database, const QList<const EventSchema::Event *> &events)
{
    QStringList rows;
    QVariantList values;
    const auto flush = [&] {
        // An empty VALUES list is not valid SQL. The last flush finds no rows when no event has
        // segments or when the row count is a multiple of 256.
        if (rows.isEmpty())
            return;
        database.run(QStringLiteral("INSERT INTO performance_segments (event_id, position, scene, stage_band, age_band, "
                                    "windows, sampled_ms, histogram) VALUES %1").arg(rows.join(QStringLiteral(", "))),
                     values);
        rows.clear();
        values.clear();
    };
    for (const EventSchema::Event *event : events)
        for (int i = 0; i < event->segments.size(); ++i) {
            const auto &segment = event->segments.at(i);
            rows << QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?)");
            values << event->eventID << i << segment.scene << segment.stageBand << segment.ageBand << segment.windows
                   << segment.sampledMS << histogramText(segment);
            if (rows.size() == rowsPerStatement)
                flush();
        }
    flush();
}
}

QList<Result> store(Database &database, const QList<EventSchema::Event> &events, qint64 nowMS)
{
    // Results line up with the events by index. Each starts as duplicate and is only changed when
    // a row was really inserted or updated, so the paths that change nothing can simply continue.
    QList<Result> results(events.size(), Result::duplicate);
    const QString receivedDay = QDateTime::fromMSecsSinceEpoch(nowMS, Qt::UTC).date().toString(Qt::ISODate);
    const auto dayOf = [&](const EventSchema::Event &event) { return event.day.isEmpty() ? receivedDay : event.day; };
    Transaction transaction(database);

    // First every event id's first occurrence in one multi-row insert: one round trip for
    // the whole group, which is what keeps PostgreSQL fast.
    QHash<QString, qsizetype> firstOccurrence;
    // Indexes into events, not ids. For the ids A, B, A it holds 0 and 1, and the second A is left
    // to the revision loop.
    QList<qsizetype> inserted;
    for (qsizetype i = 0; i < events.size(); ++i)
        if (!firstOccurrence.contains(events[i].eventID)) {
            firstOccurrence.insert(events[i].eventID, i);
            inserted << i;
        }
    QSet<QString> created;
    for (qsizetype from = 0; from < inserted.size(); from += rowsPerStatement) {
        const qsizetype count = qMin<qsizetype>(rowsPerStatement, inserted.size() - from);
        QStringList rows;
        QVariantList values;
        for (qsizetype r = 0; r < count; ++r) {
            const auto &event = events[inserted[from + r]];
            rows << QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?)");
            values << event.eventID << event.kind << event.revision << dayOf(event) << nowMS << event.launcherVersion
                   << (event.durationSeconds ? QVariant(*event.durationSeconds) : QVariant(QMetaType(QMetaType::LongLong)))
                   << (event.durationBucket.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(event.durationBucket))
                   << QString::fromUtf8(event.raw);
        }
        // The conflict clause skips ids that are already stored, and RETURNING leaves them out, so
        // created ends up holding just the ids that this call added.
        QSqlQuery insert = database.run(
            QStringLiteral("INSERT INTO events (event_id, kind, revision, day, received_at, launcher_version, "
                           "duration_seconds, duration_bucket, raw) VALUES %1 ON CONFLICT (event_id) DO NOTHING "
                           "RETURNING event_id").arg(rows.join(QStringLiteral(", "))),
            values);
        while (insert.next())
            created.insert(insert.value(0).toString());
    }

    // The segments to write, by event: a later revision in the same group replaces an earlier one's.
    QHash<QString, const EventSchema::Event *> withSegments;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const auto &event = events[i];
        // Both tests are needed: created alone would also match a repeat of the id later in the
        // group.
        if (firstOccurrence.value(event.eventID) == i && created.contains(event.eventID)) {
            results[i] = Result::created;
            withSegments.insert(event.eventID, &event);
            continue;
        }
        // Stored already (earlier, or earlier in this group): only a higher performance revision replaces it.
        if (event.kind != QLatin1String("game_session_performance"))
            continue;
        // The guard on the revision keeps this right with several processes writing to one database.
        QSqlQuery update = database.run(
            QStringLiteral("UPDATE events SET revision = ?, day = ?, received_at = ?, launcher_version = ?, raw = ? "
                           "WHERE event_id = ? AND kind = ? AND revision < ?"),
            {event.revision, dayOf(event), nowMS, event.launcherVersion, QString::fromUtf8(event.raw), event.eventID,
             event.kind, event.revision});
        // No row matches when the stored revision is equal or higher, or the id is stored under
        // another kind. Revisions 1, 3, 2 of a new id give created, replaced, duplicate. The
        // update also renews received_at, so the raw body's age counts from the replacement.
        if (update.numRowsAffected() == 1) {
            results[i] = Result::replaced;
            // Clears segments written by an earlier call. An id created in this call has none yet,
            // because new segments wait until the loop is over.
            database.run(QStringLiteral("DELETE FROM performance_segments WHERE event_id = ?"), {event.eventID});
            withSegments.insert(event.eventID, &event);
        }
    }
    writeSegments(database, withSegments.values());
    transaction.commit();
    return results;
}

// Rows already cleared are filtered out, so the returned number counts the bodies dropped by this
// run. An event received exactly at the cutoff keeps its body.
int expireRaw(Database &database, qint64 cutoffMS)
{
    QSqlQuery query = database.run(QStringLiteral("UPDATE events SET raw = NULL WHERE received_at < ? AND raw IS NOT NULL"),
                                   {cutoffMS});
    return query.numRowsAffected();
}
}
