/*
 * Builds telemetry records as JSON objects, checks them and turns them into the bytes that are
 * sent and stored. A record starts in record(), gets its event-specific members from the caller,
 * and passes isWellFormed before encode writes it. Both steps follow the same table of fields,
 * chosen by event name in fieldsOf, so one table fixes what a record must hold and in which order
 * its members are written. The remaining functions reduce times, versions, durations and hardware
 * details to narrow forms, replacing odd version, build and model text with fixed words.
 */
#include "TelemetryRecords.h"

#include "CompactJson.h"
#include "PerformanceSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

QString rawValue(LauncherTelemetryConsentState state)
{
    switch (state) {
    case LauncherTelemetryConsentState::unknown:
        return QStringLiteral("unknown");
    case LauncherTelemetryConsentState::denied:
        return QStringLiteral("denied");
    case LauncherTelemetryConsentState::granted:
        return QStringLiteral("granted");
    }
    return {};
}

// Compares against the words rawValue gives, so the two directions cannot drift apart. A new state
// must also be added to this list or it will not read back. The match is exact: "granted" is
// found, "Granted" gives nothing.
std::optional<LauncherTelemetryConsentState> consentStateFromRaw(const QString &raw)
{
    for (const auto state : {LauncherTelemetryConsentState::unknown, LauncherTelemetryConsentState::denied,
                             LauncherTelemetryConsentState::granted})
        if (rawValue(state) == raw)
            return state;
    return std::nullopt;
}

// These keys must match settingsFields below: a key renamed in one place only makes every
// diagnostics and performance record fail isWellFormed. Their order here has no effect, since the
// field table sets the order when encoding.
QJsonObject LauncherTelemetrySettings::toJson() const
{
    return {{QStringLiteral("profile_id"), profileID},
            {QStringLiteral("effects_quality_id"), effectsQualityID},
            {QStringLiteral("display_width"), displayWidth},
            {QStringLiteral("display_height"), displayHeight},
            {QStringLiteral("display_density"), displayDensity},
            {QStringLiteral("ui_scale_percent"), uiScalePercent},
            {QStringLiteral("guest_memory_mb"), guestMemoryMB},
            {QStringLiteral("guest_cpu_cores"), guestCPUCores}};
}

LauncherTelemetryDevice LauncherTelemetryDevice::describe(const QString &hardwareModel, const QString &osVersion,
                                                          quint64 physicalMemoryBytes, int processorCount)
{
    // The closing \z matters: a plain $ would also accept a trailing newline. The string must
    // start with a letter or digit and have at most 64 characters; otherwise the default "unknown"
    // stays.
    static const QRegularExpression modelPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z,_-]{0,63}\\z"));
    LauncherTelemetryDevice device;
    if (modelPattern.match(hardwareModel).hasMatch())
        device.modelIdentifier = hardwareModel;
    // All three parts are required, so "14.5.0" is kept while "14.5" leaves "unknown".
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}\\z"));
    if (versionPattern.match(osVersion).hasMatch())
        device.macOSVersion = osVersion;
    // Shifting by 20 bits divides by 1048576 and rounds down: 17179869184 bytes become 16384.
    device.physicalMemoryMB = qint64(physicalMemoryBytes >> 20);
    device.logicalCPUCount = processorCount;
    return device;
}

QJsonObject LauncherTelemetryDevice::toJson() const
{
    return {{QStringLiteral("model_identifier"), modelIdentifier},
            {QStringLiteral("macos_version"), macOSVersion},
            {QStringLiteral("physical_memory_mb"), physicalMemoryMB},
            {QStringLiteral("logical_cpu_count"), logicalCPUCount}};
}

namespace TelemetryRecords {

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// The pattern fixes the shape and isValid then checks the calendar: "2025-02-30T00:00:00Z" has the
// right shape but is refused. Fractions of a second and offsets other than Z are refused too.
std::optional<QDateTime> timeFromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\\z"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// The day is taken after converting to UTC, so 00:30 on 1 February at two hours ahead of UTC gives
// "2025-01-31".
QString utcDay(const QDateTime &time)
{
    const QDate day = time.toUTC().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

// Tests run from short to long and the first match wins, so each needs only its upper bound. 299
// is "under_5m" and 300 is "5_15m". The last bound is inclusive: 14400 is still "120_240m" and
// 14401 is "over_240m". Zero and negative values fall in the first bucket.
QString durationBucket(qint64 seconds)
{
    if (seconds <= 299)
        return QStringLiteral("under_5m");
    if (seconds <= 899)
        return QStringLiteral("5_15m");
    if (seconds <= 1799)
        return QStringLiteral("15_30m");
    if (seconds <= 3599)
        return QStringLiteral("30_60m");
    if (seconds <= 7199)
        return QStringLiteral("60_120m");
    if (seconds <= 14400)
        return QStringLiteral("120_240m");
    return QStringLiteral("over_240m");
}

// Lower case without braces is the only form the pattern in isWellFormed accepts.
QString newEventID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// The result is not yet well formed for any event: each table in fieldsOf asks for at least one
// more member, which the caller must add before encode returns anything. Every call draws a new
// event_id, so a later revision of an event has to reuse its existing object.
QJsonObject record(const QString &event, const QString &launcherVersion, const QString &launcherBuild)
{
    return {{QStringLiteral("schema_version"), schemaVersion},
            {QStringLiteral("event_id"), newEventID()},
            {QStringLiteral("event"), event},
            {QStringLiteral("launcher_version"), launcherVersion},
            {QStringLiteral("launcher_build"), launcherBuild}};
}

QString eventID(const QJsonObject &record) { return record.value(QStringLiteral("event_id")).toString(); }
QString eventName(const QJsonObject &record) { return record.value(QStringLiteral("event")).toString(); }

namespace {
// Decides both how holds checks a member and how encoded writes it, so a new kind needs a case in
// each.
enum class Kind { text, integer, time, object, snapshot };

// One member of a record, in declaration order; objects list their own members.
struct Field {
    const char *key;
    Kind kind;
    const std::vector<Field> *members = nullptr;
};

// Kept at namespace scope because Field stores only a pointer to its member list; the list must
// live as long as the tables that refer to it.
const std::vector<Field> settingsFields{
    {"profile_id", Kind::text},       {"effects_quality_id", Kind::text}, {"display_width", Kind::integer},
    {"display_height", Kind::integer}, {"display_density", Kind::integer}, {"ui_scale_percent", Kind::integer},
    {"guest_memory_mb", Kind::integer}, {"guest_cpu_cores", Kind::integer}};
const std::vector<Field> deviceFields{{"model_identifier", Kind::text},
                                      {"macos_version", Kind::text},
                                      {"physical_memory_mb", Kind::integer},
                                      {"logical_cpu_count", Kind::integer}};

// Every record's members, in the order they are sent.
const std::vector<Field> *fieldsOf(const QString &event)
{
    // These shared fields are copied into the static tables on the first call, so the tables do
    // not depend on these locals afterwards.
    const Field schema{"schema_version", Kind::integer}, id{"event_id", Kind::text}, name{"event", Kind::text},
        version{"launcher_version", Kind::text}, build{"launcher_build", Kind::text},
        settings{"launcher_settings", Kind::object, &settingsFields}, device{"device", Kind::object, &deviceFields};
    static const std::vector<Field> first{schema, id, name, {"occurred_on", Kind::text}, {"duration_bucket", Kind::text},
                                          version, build};
    static const std::vector<Field> activation{schema, id, name, {"snapshot_version", Kind::integer},
                                               {"diagnostics_consent_state", Kind::text},
                                               {"diagnostics_consent_version", Kind::integer}, version, build};
    static const std::vector<Field> summary{schema, id, name, {"duration_seconds", Kind::integer}, version, build};
    static const std::vector<Field> daily{schema, id, name, {"occurred_on", Kind::text}, version, build};
    static const std::vector<Field> extended{schema, id, name, {"occurred_at", Kind::time},
                                             {"duration_seconds", Kind::integer}, version, build,
                                             {"consent_version", Kind::integer}, settings, device};
    static const std::vector<Field> performanceEvent{schema, id, name, {"occurred_at", Kind::time}, version, build,
                                                     settings, device, {"performance", Kind::snapshot}};
    if (event == firstSession)
        return &first;
    if (event == activationSnapshot)
        return &activation;
    if (event == sessionSummary)
        return &summary;
    if (event == dailyActive)
        return &daily;
    if (event == diagnostics)
        return &extended;
    if (event == performance)
        return &performanceEvent;
    // An unknown event name has no table; isWellFormed turns this null into a refusal.
    return nullptr;
}

// A missing member reads as an undefined value, which fits no kind, so every listed member is
// required. Members that are not listed are not looked at here, and encoded leaves them out.
bool holds(const QJsonValue &value, const Field &field)
{
    switch (field.kind) {
    case Kind::text:
        return value.isString();
    case Kind::integer:
        // JSON numbers are doubles, so a whole number is recognised by surviving the trip through
        // qint64: 3.0 passes, 3.5 becomes 3 and fails.
        return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
    case Kind::time:
        return value.isString() && timeFromText(value.toString()).has_value();
    case Kind::object:
        if (!value.isObject())
            return false;
        for (const Field &member : *field.members)
            if (!holds(value.toObject().value(QLatin1String(member.key)), member))
                return false;
        return true;
    case Kind::snapshot:
        // Checks only that an object is there. Whether the snapshot decodes shows up in encoded,
        // or in isPerformanceEvent for stored records.
        return value.isObject();
    }
    return false;
}

// Throws when a snapshot does not decode.
QByteArray encoded(const QJsonObject &object, const std::vector<Field> &fields)
{
    CompactJson::Object out;
    for (const Field &field : fields) {
        const QJsonValue value = object.value(QLatin1String(field.key));
        switch (field.kind) {
        case Kind::text:
        case Kind::time:
            out.add(field.key, value.toString());
            break;
        case Kind::integer:
            out.add(field.key, value.toInteger());
            break;
        case Kind::object:
            out.add(field.key, encoded(value.toObject(), *field.members));
            break;
        case Kind::snapshot:
            // The snapshot's own encoder gives its members their order.
            out.add(field.key, PerformanceSnapshot::fromJson(QJsonDocument(value.toObject()).toJson()).toJson());
            break;
        }
    }
    return out.text();
}
} // namespace

bool isWellFormed(const QJsonObject &record)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    const std::vector<Field> *fields = fieldsOf(eventName(record));
    // A missing or non-integer schema_version reads as -1 and can never equal the current version.
    // Raising schemaVersion therefore makes records already stored under the old one unreadable.
    if (!fields || record.value(QStringLiteral("schema_version")).toInt(-1) != schemaVersion
        || !uuid.match(record.value(QStringLiteral("event_id")).toString()).hasMatch())
        return false;
    for (const Field &field : *fields)
        if (!holds(record.value(QLatin1String(field.key)), field))
            return false;
    return true;
}

QByteArray encode(const QJsonObject &record)
{
    // This check must come first: it ensures that fieldsOf below returns a table and not null.
    if (!isWellFormed(record))
        return {};
    try {
        return encoded(record, *fieldsOf(eventName(record)));
    } catch (const std::exception &) {
        // A snapshot that does not decode gives the same empty result as a malformed record, so
        // callers need just one test.
        return {};
    }
}

// Accepts one to four numeric parts and an optional suffix after - or +. "1.2.3-beta.1" is kept,
// while "v1.2" and "1.2.3.4.5" become "0.0.0".
QString sanitizedVersion(const QString &shortVersion)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{1,5}(?:\\.[0-9]{1,5}){0,3}(?:[-+][0-9A-Za-z.-]{1,40})?\\z"));
    return pattern.match(shortVersion).hasMatch() ? shortVersion : QStringLiteral("0.0.0");
}

// Accepts 1 to 32 characters starting with a letter or digit.
QString sanitizedBuild(const QString &bundleVersion)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,31}\\z"));
    return pattern.match(bundleVersion).hasMatch() ? bundleVersion : QStringLiteral("local");
}

} // namespace TelemetryRecords
