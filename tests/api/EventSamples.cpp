/*
 * Builds the JSON events the API tests upload, with fixed, mutually consistent values. Each
 * builder starts from common(), which supplies the shared fields and a fresh event ID, and then
 * inserts the fields of its own kind; encode() turns the result into the bytes to send. The
 * performance events are the involved ones, because their window, frame and millisecond counts
 * have to agree with each other across several places.
 */
#include "EventSamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace samples {
namespace {
// Every call draws a new event_id, so two events from the same builder are distinct records; a
// test that needs a repeat must send the same object twice.
QJsonObject common(const char *event)
{
    return {{"schema_version", 2}, {"event_id", newEventID()}, {"event", event}, {"launcher_version", "1.4.0"},
            {"launcher_build", "142"}};
}

QJsonObject settings()
{
    return {{"profile_id", "balanced"}, {"effects_quality_id", "maximum"}, {"display_width", 1920},
            {"display_height", 1080}, {"display_density", 320}, {"ui_scale_percent", 100},
            {"guest_memory_mb", 6144}, {"guest_cpu_cores", 4}};
}

QJsonObject device()
{
    return {{"model_identifier", "Mac14,2"}, {"macos_version", "14.4.1"}, {"physical_memory_mb", 16384},
            {"logical_cpu_count", 8}};
}

QJsonArray zeros(int n)
{
    QJsonArray array;
    for (int i = 0; i < n; ++i)
        array.append(0);
    return array;
}
}

// The result is the 36-character form with hyphens, in lower case and without the braces QUuid
// adds by default.
QString newEventID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// QJsonObject keeps its keys sorted, so the bytes follow key order and not the order of the
// inserts.
QByteArray encode(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject firstSession(const QString &day, const QString &bucket)
{
    QJsonObject o = common("first_game_session");
    o.insert("occurred_on", day);
    o.insert("duration_bucket", bucket);
    return o;
}

QJsonObject activationSnapshot()
{
    QJsonObject o = common("activation_snapshot");
    o.insert("snapshot_version", 1);
    o.insert("diagnostics_consent_state", "granted");
    o.insert("diagnostics_consent_version", 2);
    return o;
}

QJsonObject sessionSummary(qint64 seconds)
{
    QJsonObject o = common("game_session_summary");
    o.insert("duration_seconds", seconds);
    return o;
}

QJsonObject dailyActive(const QString &day)
{
    QJsonObject o = common("daily_active");
    o.insert("occurred_on", day);
    return o;
}

QJsonObject diagnostics(const QString &occurredAt)
{
    QJsonObject o = common("game_session_diagnostics");
    o.insert("occurred_at", occurredAt);
    o.insert("duration_seconds", 1800);
    o.insert("consent_version", 2);
    o.insert("launcher_settings", settings());
    o.insert("device", device());
    return o;
}

// Turns frame counts into a whole snapshot. Each scene becomes one segment with its own histogram,
// and the windows of all scenes are summed, since the counts outside the segments are derived from
// that sum.
QJsonObject performance(qint64 revision, const QMap<QString, QMap<int, qint64>> &framesPerScene, const QString &occurredAt)
{
    QJsonArray segments;
    qint64 windows = 0;
    for (auto scene = framesPerScene.begin(); scene != framesPerScene.end(); ++scene) {
        QJsonArray histogram = zeros(85);
        qint64 frames = 0;
        for (auto bucket = scene.value().begin(); bucket != scene.value().end(); ++bucket) {
            // The bucket index must lie between 0 and 84, the positions zeros(85) created.
            histogram[bucket.key()] = bucket.value();
            frames += bucket.value();
        }
        // Enough 2-second windows to hold the frames at up to one per millisecond.
        const qint64 sceneWindows = qMax<qint64>(1, (frames + 1999) / 2000);
        windows += sceneWindows;
        segments.append(QJsonObject{{"scene", scene.key()}, {"stage_band", "unknown"}, {"age_band", "early"},
                                    {"windows", sceneWindows}, {"sampled_ms", sceneWindows * 2000},
                                    {"histogram", histogram}});
    }
    // The totals tie together: windows sampled plus the one missing and none skipped make
    // windows_attempted, and the thermal samples add up to the same number. With one scene of 100
    // frames that is 1 sampled and 2 attempted.
    const QJsonObject snapshot{
        {"revision", revision},
        {"status", "running"},
        {"collector", "sf-timestats-sampled-v1"},
        {"classifier", "game-log-bracket-v1"},
        {"runtime", QJsonObject{{"edition", "global"}, {"game_version", "14.24.6543"}, {"game_version_code", 1424654},
                                {"game_sha256", QString(64, QLatin1Char('a'))}, {"runtime_revision", "unknown"},
                                {"profile_sha256", QString(64, QLatin1Char('b'))}, {"cache_state", "enabled"}}},
        {"segments", segments},
        {"diagnostics",
         QJsonObject{{"version", 3}, {"implementation", "game-log-context-v1"}, {"language", "en-US"},
                     {"measurements", QJsonObject{{"sampled", windows}, {"lost_focus", 1}}}, {"endpoints", QJsonObject{}},
                     {"states", QJsonObject{}}, {"signals", QJsonObject{}}, {"dimensions", QJsonObject{}},
                     {"contexts", QJsonObject{{"match_activity", windows}}},
                     {"timings", QJsonObject{{"cycle", zeros(11)}, {"interval", zeros(11)}}}, {"backoff_windows", 0},
                     {"game_log", QJsonObject{{"reads", QJsonObject{{"observed", 2}}}, {"lifecycle", QJsonObject{}},
                                              {"lifecycle_age", QJsonObject{}}, {"phase_events", QJsonObject{}},
                                              {"phase_age", QJsonObject{}}, {"contexts_near_event", QJsonObject{}}}}}},
        {"elapsed_ms", 600000},
        {"ready_ms", 30000},
        {"windows_attempted", windows + 1},
        {"windows_missing", 1},
        {"background_skipped", 0},
        {"collector_ms", 1200},
        {"peak_resident_mb", 900},
        {"thermal_samples", QJsonArray{windows + 1, 0, 0, 0}}};
    QJsonObject o = common("game_session_performance");
    o.insert("occurred_at", occurredAt);
    o.insert("launcher_settings", settings());
    o.insert("device", device());
    o.insert("performance", snapshot);
    return o;
}

QJsonObject largestPerformance(const QString &scene)
{
    QJsonObject event = performance(1, {{scene, {{16, 1}}}});
    // toObject() returns a separate object, so the changed snapshot has to be inserted into the
    // event again at the end.
    QJsonObject snapshot = event.value("performance").toObject();
    // 2^53 is the bound up to which a double holds every integer. Dividing by 10,000 gives
    // 900,719,925,474 windows, and multiplying back gives 9,007,199,254,740,000 ms, just under it.
    const qint64 windows = (qint64(1) << 53) / 10000;
    const qint64 milliseconds = windows * 10000;
    QJsonArray segments;
    for (const char *age : {"warmup", "early", "sustained"}) {
        QJsonArray histogram = zeros(85);
        // The millisecond count is a multiple of ten, so the division is exact:
        // 8,106,479,329,266,000 frames go here. The next line takes the remainder by subtraction,
        // so both buckets add up to sampled_ms.
        histogram[16] = milliseconds / 10 * 9;
        histogram[33] = milliseconds - milliseconds / 10 * 9;
        segments.append(QJsonObject{{"scene", scene}, {"stage_band", "unknown"}, {"age_band", age}, {"windows", windows},
                                    {"sampled_ms", milliseconds}, {"histogram", histogram}});
    }
    snapshot.insert("segments", segments);
    event.insert("performance", snapshot);
    return event;
}

// The performance event has 100 frames in one scene, which makes a single window.
QList<QJsonObject> oneOfEachKind()
{
    return {firstSession(), activationSnapshot(), sessionSummary(420), dailyActive(), diagnostics(),
            performance(1, {{"match_activity", {{16, 100}}}})};
}
}
