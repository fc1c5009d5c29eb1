#include "EventSchema.h"

#include "StrictJson.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace EventSchema {
namespace {
const QRegularExpression &pattern(const char *expression)
{
    // Every pattern below is a literal, so a small cache keyed by its address is enough.
    static thread_local QHash<const char *, QRegularExpression> cache;
    auto found = cache.find(expression);
    if (found == cache.end())
        found = cache.insert(expression, QRegularExpression(QString::fromLatin1(expression)));
    return *found;
}

const char *const uuidPattern = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
const char *const versionPattern = "^[0-9]{1,5}(?:\\.[0-9]{1,5}){0,3}(?:[-+][0-9A-Za-z.-]{1,40})?$";
const char *const buildPattern = "^[0-9A-Za-z][0-9A-Za-z._-]{0,31}$";
const char *const modelPattern = "^[0-9A-Za-z][0-9A-Za-z,_-]{0,63}$";
const char *const systemVersionPattern = "^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}$";
const char *const sha256Pattern = "^[0-9a-f]{64}$";
const char *const languagePattern = "^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{1,8}){0,3}$";
const char *const gameVersionPattern = "^[0-9A-Za-z][0-9A-Za-z._+-]{0,63}$";

constexpr qint64 maximumCounter = qint64(1) << 53;

// Thrown through the checks below; caught once in validate().
struct Refusal {
    QString message;
};

[[noreturn]] void refuse(const QString &path, const QString &what) { throw Refusal{path + QStringLiteral(": ") + what}; }

// One JSON object whose key set must be exactly `required` plus any of `optional`.
class Shape {
public:
    Shape(const QJsonValue &value, QString path, std::initializer_list<const char *> required,
          std::initializer_list<const char *> optional = {})
        : m_path(std::move(path))
    {
        if (!value.isObject())
            refuse(m_path, QStringLiteral("expected an object"));
        m_object = value.toObject();
        QSet<QString> allowed;
        for (const char *key : required) {
            allowed.insert(QLatin1String(key));
            if (!m_object.contains(QLatin1String(key)))
                refuse(m_path, QStringLiteral("missing \"%1\"").arg(QLatin1String(key)));
        }
        for (const char *key : optional)
            allowed.insert(QLatin1String(key));
        for (auto it = m_object.begin(); it != m_object.end(); ++it)
            if (!allowed.contains(it.key()))
                refuse(m_path, QStringLiteral("unknown key \"%1\"").arg(it.key().left(64)));
    }

    bool has(const char *key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue value(const char *key) const { return m_object.value(QLatin1String(key)); }
    QString path(const char *key) const { return m_path + QLatin1Char('.') + QLatin1String(key); }

    QString text(const char *key, const char *regex = nullptr) const
    {
        const QJsonValue v = value(key);
        if (!v.isString())
            refuse(path(key), QStringLiteral("expected a string"));
        const QString s = v.toString();
        if (regex && !pattern(regex).match(s).hasMatch())
            refuse(path(key), QStringLiteral("not an allowed value"));
        return s;
    }
    QString oneOf(const char *key, std::initializer_list<const char *> values) const
    {
        const QString s = text(key);
        for (const char *allowed : values)
            if (s == QLatin1String(allowed))
                return s;
        refuse(path(key), QStringLiteral("not an allowed value"));
    }
    qint64 integer(const char *key, qint64 minimum, qint64 maximum) const
    {
        return integerValue(value(key), path(key), minimum, maximum);
    }
    void constant(const char *key, qint64 expected) const { integer(key, expected, expected); }
    void constantText(const char *key, const char *expected) const { oneOf(key, {expected}); }

    static qint64 integerValue(const QJsonValue &v, const QString &where, qint64 minimum, qint64 maximum)
    {
        if (!v.isDouble())
            refuse(where, QStringLiteral("expected an integer"));
        const QVariant variant = v.toVariant();
        qint64 n = 0;
        if (variant.typeId() == QMetaType::LongLong) {
            n = variant.toLongLong();
        } else {
            const double d = v.toDouble();
            if (d != std::floor(d) || d < -9.0e15 || d > 9.0e15)
                refuse(where, QStringLiteral("expected an integer"));
            n = qint64(d);
        }
        if (n < minimum || n > maximum)
            refuse(where, QStringLiteral("out of range"));
        return n;
    }

private:
    QString m_path;
    QJsonObject m_object;
};

QString day(const Shape &shape, const char *key)
{
    const QString text = shape.text(key, "^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid() || date.year() < 2000 || date.year() > 2200)
        refuse(shape.path(key), QStringLiteral("not a day"));
    return text;
}

// Internet date-time in UTC without fractional seconds; its day is returned.
QString time(const Shape &shape, const char *key)
{
    const QString text = shape.text(key, "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$");
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid() || parsed.date().year() < 2000 || parsed.date().year() > 2200)
        refuse(shape.path(key), QStringLiteral("not a time"));
    return text.left(10);
}

void checkSettings(const QJsonValue &value, const QString &path)
{
    const Shape s(value, path,
                  {"profile_id", "effects_quality_id", "display_width", "display_height", "display_density",
                   "ui_scale_percent", "guest_memory_mb", "guest_cpu_cores"});
    s.oneOf("profile_id", {"balanced", "quality", "ultra", "4k"});
    s.oneOf("effects_quality_id", {"high", "maximum"});
    s.integer("display_width", 1, 16384);
    s.integer("display_height", 1, 16384);
    s.integer("display_density", 1, 1000);
    s.integer("ui_scale_percent", 1, 1000);
    s.integer("guest_memory_mb", 1, 1 << 20);
    s.integer("guest_cpu_cores", 1, 1024);
}

void checkDevice(const QJsonValue &value, const QString &path)
{
    const Shape s(value, path, {"model_identifier", "macos_version", "physical_memory_mb", "logical_cpu_count"});
    s.text("model_identifier", modelPattern);
    // A host that cannot tell its version says "unknown", and 0 for a count it cannot read.
    if (s.text("macos_version") != QLatin1String("unknown"))
        s.text("macos_version", systemVersionPattern);
    s.integer("physical_memory_mb", 0, qint64(1) << 32);
    s.integer("logical_cpu_count", 0, 4096);
}

// The words the launcher counts under, as its diagnostics make them.
using Words = std::initializer_list<const char *>;
// Why a foreground window was or was not used (the collector's and the snapshot's reasons).
const Words measurementWords = {"sampled", "measurement_failed", "timestats_failed", "layer_not_found",
                                "invalid_histogram", "layer_changed", "counter_reset", "no_frames", "lost_focus",
                                "invalid_duration", "segment_limit"};
// The scene a window's two game log reads bracket, or why there is none.
const Words contextWords = {"lobby", "matchmaking", "match_starting", "match_activity",
                            "endpoint_failed", "log_discontinuity", "state_changed", "both_unknown"};
const Words timingWords = {"interval", "game_log", "timestats", "cycle"};
const Words readWords = {"observed", "read_failed", "invalid_snapshot", "game_not_running", "log_unavailable",
                         "log_changed"};
const Words lifecycleWords = {"none", "gameflow_lobby", "phase_matchmaking", "phase_afk_check", "phase_champion_select",
                              "state_in_progress"};
const Words ageWords = {"none", "within_10s", "within_60s", "within_5m", "older"};
const Words phaseWords = {"none", "planning_departure", "combat_departure", "draft_departure"};
// The snapshot's own states, then the reasons a session ends with once the game was ready.
const Words statusWords = {"starting", "running", "cancelled", "launch_failed", "interrupted",
                           "game_exit", "stopped", "runtime_error"};
const Words stageBandWords = {"unknown"};

bool isOneOf(const QString &word, Words words)
{
    return std::any_of(words.begin(), words.end(), [&](const char *allowed) { return word == QLatin1String(allowed); });
}

// A map of the launcher's words to non-negative counts.
void checkCounters(const QJsonValue &value, const QString &path, Words words)
{
    if (!value.isObject())
        refuse(path, QStringLiteral("expected an object"));
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!isOneOf(it.key(), words))
            refuse(path, QStringLiteral("not an allowed key"));
        Shape::integerValue(it.value(), path + QLatin1Char('.') + it.key(), 0, maximumCounter);
    }
}

void checkEmpty(const Shape &s, const char *key)
{
    const QJsonValue v = s.value(key);
    if (!v.isObject() || !v.toObject().isEmpty())
        refuse(s.path(key), QStringLiteral("expected an empty object"));
}

QList<qint64> counts(const QJsonValue &value, const QString &path, int length)
{
    if (!value.isArray() || value.toArray().size() != length)
        refuse(path, QStringLiteral("expected an array of %1 integers").arg(length));
    QList<qint64> result;
    const QJsonArray array = value.toArray();
    for (int i = 0; i < length; ++i)
        result << Shape::integerValue(array.at(i), path + QStringLiteral("[%1]").arg(i), 0, maximumCounter);
    return result;
}

void checkDiagnostics(const QJsonValue &value, const QString &path)
{
    const Shape s(value, path,
                  {"version", "implementation", "language", "measurements", "endpoints", "states", "signals",
                   "dimensions", "contexts", "timings", "backoff_windows"},
                  {"game_log"});
    s.constant("version", 3);
    s.constantText("implementation", "game-log-context-v1");
    s.text("language", languagePattern);
    checkCounters(s.value("measurements"), s.path("measurements"), measurementWords);
    checkEmpty(s, "endpoints");
    checkEmpty(s, "states");
    checkEmpty(s, "signals");
    checkEmpty(s, "dimensions");
    checkCounters(s.value("contexts"), s.path("contexts"), contextWords);
    const QJsonValue timings = s.value("timings");
    if (!timings.isObject())
        refuse(s.path("timings"), QStringLiteral("expected an object"));
    const QJsonObject timingObject = timings.toObject();
    for (auto it = timingObject.begin(); it != timingObject.end(); ++it) {
        if (!isOneOf(it.key(), timingWords))
            refuse(s.path("timings"), QStringLiteral("not an allowed key"));
        counts(it.value(), s.path("timings") + QLatin1Char('.') + it.key(), 11);
    }
    s.integer("backoff_windows", 0, maximumCounter);
    if (s.has("game_log")) {
        const Shape log(s.value("game_log"), s.path("game_log"),
                        {"reads", "lifecycle", "lifecycle_age", "phase_events", "phase_age", "contexts_near_event"});
        const std::pair<const char *, Words> counters[] = {{"reads", readWords},         {"lifecycle", lifecycleWords},
                                                           {"lifecycle_age", ageWords},   {"phase_events", phaseWords},
                                                           {"phase_age", ageWords},       {"contexts_near_event", contextWords}};
        for (const auto &[key, words] : counters)
            checkCounters(log.value(key), log.path(key), words);
    }
}

QList<Segment> checkSnapshot(const QJsonValue &value, const QString &path, qint64 &revision)
{
    const Shape s(value, path,
                  {"revision", "status", "classifier", "runtime", "segments", "elapsed_ms", "windows_attempted",
                   "windows_missing", "background_skipped", "collector_ms", "peak_resident_mb", "thermal_samples"},
                  {"collector", "diagnostics", "ready_ms"});
    revision = s.integer("revision", 1, maximumCounter);
    if (!isOneOf(s.text("status"), statusWords))
        refuse(s.path("status"), QStringLiteral("not an allowed value"));
    if (s.has("collector"))
        s.constantText("collector", "sf-timestats-sampled-v1");
    s.constantText("classifier", "game-log-bracket-v1");

    const Shape runtime(s.value("runtime"), s.path("runtime"),
                        {"edition", "game_version", "game_version_code", "game_sha256", "runtime_revision",
                         "profile_sha256", "cache_state"});
    runtime.oneOf("edition", {"global", "vietnam", "taiwan"});
    runtime.text("game_version", gameVersionPattern);
    runtime.integer("game_version_code", 0, maximumCounter);
    runtime.text("game_sha256", sha256Pattern);
    for (const char *key : {"runtime_revision", "profile_sha256"})
        if (runtime.text(key) != QLatin1String("unknown"))
            runtime.text(key, sha256Pattern);
    runtime.oneOf("cache_state", {"enabled", "disabled", "unknown"});

    const QJsonValue segmentsValue = s.value("segments");
    if (!segmentsValue.isArray() || segmentsValue.toArray().size() > 24)
        refuse(s.path("segments"), QStringLiteral("expected an array of at most 24 segments"));
    QList<Segment> segments;
    QSet<QString> seen;
    const QJsonArray segmentArray = segmentsValue.toArray();
    for (int i = 0; i < segmentArray.size(); ++i) {
        const QString where = s.path("segments") + QStringLiteral("[%1]").arg(i);
        const Shape shape(segmentArray.at(i), where,
                          {"scene", "stage_band", "age_band", "windows", "sampled_ms", "histogram"});
        Segment segment;
        segment.scene = shape.oneOf("scene", {"lobby", "matchmaking", "match_starting", "match_activity", "unknown"});
        segment.stageBand = shape.text("stage_band");
        if (!isOneOf(segment.stageBand, stageBandWords))
            refuse(shape.path("stage_band"), QStringLiteral("not an allowed value"));
        segment.ageBand = shape.oneOf("age_band", {"warmup", "early", "sustained"});
        segment.windows = shape.integer("windows", 0, maximumCounter / 10000);
        // Every accepted window lasted 1 to 10 seconds and drew at most one frame per millisecond.
        segment.sampledMS = shape.integer("sampled_ms", segment.windows * 1000, segment.windows * 10000);
        const QList<qint64> histogram = counts(shape.value("histogram"), shape.path("histogram"), histogramBuckets);
        qint64 frames = 0;
        for (int b = 0; b < histogramBuckets; ++b) {
            segment.histogram[size_t(b)] = histogram[b];
            frames += histogram[b];
        }
        if (frames > segment.sampledMS)
            refuse(shape.path("histogram"), QStringLiteral("more frames than milliseconds"));
        const QString key = segment.scene + QLatin1Char('/') + segment.stageBand + QLatin1Char('/') + segment.ageBand;
        if (seen.contains(key))
            refuse(where, QStringLiteral("repeats a segment"));
        seen.insert(key);
        segments << segment;
    }

    const qint64 elapsed = s.integer("elapsed_ms", 0, 604'800'000);
    if (s.has("ready_ms"))
        s.integer("ready_ms", 0, elapsed);
    const qint64 attempted = s.integer("windows_attempted", 0, maximumCounter);
    s.integer("windows_missing", 0, attempted);
    s.integer("background_skipped", 0, maximumCounter);
    s.integer("collector_ms", 0, maximumCounter);
    s.integer("peak_resident_mb", 0, qint64(1) << 32);
    counts(s.value("thermal_samples"), s.path("thermal_samples"), 4);
    if (s.has("diagnostics"))
        checkDiagnostics(s.value("diagnostics"), s.path("diagnostics"));
    return segments;
}

constexpr qint64 maximumSessionSeconds = 366LL * 24 * 3600;

Event checkEvent(const QJsonValue &value)
{
    if (!value.isObject())
        refuse(QStringLiteral("$"), QStringLiteral("expected an object"));
    const QString kind = value.toObject().value(QLatin1String("event")).toString();
    const QString root = QStringLiteral("$");
    Event event;
    event.kind = kind;
    std::optional<Shape> shape;
    if (kind == QLatin1String("first_game_session")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "occurred_on",
                                                                       "duration_bucket", "launcher_version", "launcher_build"});
        event.day = day(*shape, "occurred_on");
        event.durationBucket =
            shape->oneOf("duration_bucket", {"under_5m", "5_15m", "15_30m", "30_60m", "60_120m", "120_240m", "over_240m"});
    } else if (kind == QLatin1String("activation_snapshot")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "snapshot_version",
                                                                       "diagnostics_consent_state",
                                                                       "diagnostics_consent_version", "launcher_version",
                                                                       "launcher_build"});
        shape->constant("snapshot_version", 1);
        shape->oneOf("diagnostics_consent_state", {"granted", "denied"});
        shape->constant("diagnostics_consent_version", 2);
    } else if (kind == QLatin1String("game_session_summary")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "duration_seconds",
                                                                       "launcher_version", "launcher_build"});
        event.durationSeconds = shape->integer("duration_seconds", 1, maximumSessionSeconds);
    } else if (kind == QLatin1String("daily_active")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "occurred_on",
                                                                       "launcher_version", "launcher_build"});
        event.day = day(*shape, "occurred_on");
    } else if (kind == QLatin1String("game_session_diagnostics")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "occurred_at",
                                                                       "duration_seconds", "launcher_version",
                                                                       "launcher_build", "consent_version",
                                                                       "launcher_settings", "device"});
        event.day = time(*shape, "occurred_at");
        event.durationSeconds = shape->integer("duration_seconds", 1, maximumSessionSeconds);
        shape->constant("consent_version", 2);
        checkSettings(shape->value("launcher_settings"), shape->path("launcher_settings"));
        checkDevice(shape->value("device"), shape->path("device"));
    } else if (kind == QLatin1String("game_session_performance")) {
        shape.emplace(value, root, std::initializer_list<const char *>{"schema_version", "event_id", "event", "occurred_at",
                                                                       "launcher_version", "launcher_build",
                                                                       "launcher_settings", "device", "performance"});
        event.day = time(*shape, "occurred_at");
        checkSettings(shape->value("launcher_settings"), shape->path("launcher_settings"));
        checkDevice(shape->value("device"), shape->path("device"));
        event.segments = checkSnapshot(shape->value("performance"), shape->path("performance"), event.revision);
    } else {
        refuse(QStringLiteral("$.event"), QStringLiteral("unknown event"));
    }
    shape->constant("schema_version", 2);
    event.eventID = shape->text("event_id", uuidPattern);
    event.launcherVersion = shape->text("launcher_version", versionPattern);
    shape->text("launcher_build", buildPattern);
    return event;
}
}

Outcome validate(const QByteArray &body)
{
    if (body.size() > maximumBodyBytes)
        return {std::nullopt, QStringLiteral("body too large")};
    // The deepest record is five objects down; strings are short words and versions.
    const StrictJson::Result parsed = StrictJson::parse(body, {8, 512, 128});
    if (!parsed.value)
        return {std::nullopt, parsed.error};
    try {
        Event event = checkEvent(*parsed.value);
        event.raw = body;
        return {std::move(event), QString()};
    } catch (const Refusal &refusal) {
        return {std::nullopt, refusal.message};
    }
}

const std::array<int, histogramBuckets> &bucketLowerBounds()
{
    static const std::array<int, histogramBuckets> bounds = [] {
        std::array<int, histogramBuckets> b{};
        size_t i = 0;
        for (int v = 0; v <= 34; ++v)
            b[i++] = v;
        for (int v = 36; v <= 50; v += 2)
            b[i++] = v;
        for (int v = 54; v <= 150; v += 4)
            b[i++] = v;
        for (int v = 200; v <= 1000; v += 50)
            b[i++] = v;
        return b;
    }();
    return bounds;
}

bool isLauncherVersion(const QString &text) { return pattern(versionPattern).match(text).hasMatch(); }
}
