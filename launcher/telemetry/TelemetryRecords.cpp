/*
 * Turns telemetry facts into JSON records and checks records against the same rules. `record` lays
 * down the shared fields under a fresh id, the `toJson` methods supply the nested settings and
 * device objects, and `isWellFormed` decides by event name which further fields must be present.
 * The helpers for times, days, durations and versions reduce their input to a few fixed text
 * forms. A new event name or required field has to be reflected in `isWellFormed`, or records
 * carrying it are judged by the old rules.
 */
#include "TelemetryRecords.h"

#include <QJsonArray>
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
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return {};
}

std::optional<LauncherTelemetryConsentState> consentStateFromRaw(const QString &raw)
{
    // Searching through `rawValue` keeps the spelling of each word in one place. The match is
    // exact, so "Granted" or an empty string yields nothing.
    for (const auto state : {LauncherTelemetryConsentState::unknown, LauncherTelemetryConsentState::denied,
                             LauncherTelemetryConsentState::granted})
        if (rawValue(state) == raw)
            return state;
    return std::nullopt;
}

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
    // `\z` matches only at the very end, whereas `$` would also let a trailing newline through.
    static const QRegularExpression modelPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z,_-]{0,63}\\z"));
    LauncherTelemetryDevice device;
    if (modelPattern.match(hardwareModel).hasMatch())
        device.modelIdentifier = hardwareModel;
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}\\z"));
    // Model and version are judged separately, so a rejected one keeps its "unknown" default
    // without affecting the other.
    if (versionPattern.match(osVersion).hasMatch())
        device.macOSVersion = osVersion;
    // Shifting by 20 divides by 1048576 and drops the remainder: 8589934592 bytes become 8192.
    device.physicalMemoryMB = qint64(physicalMemoryBytes >> 20);
    device.logicalCPUCount = processorCount;
    return device;
}

QJsonObject LauncherTelemetryDevice::toJson() const
{
    // The version goes out under "macos_version" on Linux as well, since both systems fill the
    // same field.
    return {{QStringLiteral("model_identifier"), modelIdentifier},
            {QStringLiteral("macos_version"), macOSVersion},
            {QStringLiteral("physical_memory_mb"), physicalMemoryMB},
            {QStringLiteral("logical_cpu_count"), logicalCPUCount}};
}

namespace TelemetryRecords {

QString timeText(const QDateTime &time)
{
    // The Z is literal text in the format, so the conversion to UTC must come first or a local
    // time would be labelled as UTC. Fractions of a second are dropped.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> timeFromText(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\\z"));
    // The ISO parser accepts more shapes than this, such as a bare date or an offset, so the
    // pattern narrows the form first. The validity check then catches impossible values such as
    // "2025-02-30T00:00:00Z".
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

QString utcDay(const QDateTime &time)
{
    // The day can differ from the local one: 00:30 on 1 February at UTC+2 belongs to 31 January.
    const QDate day = time.toUTC().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

QString durationBucket(qint64 seconds)
{
    // Bounds are inclusive and tested in rising order, so 299 is "under_5m" and 300 is "5_15m".
    // The last bound differs: exactly 14400 seconds, four hours, still counts as "120_240m".
    // Negative lengths land in the first bucket.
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

// Lower case matters here, because `isWellFormed` accepts only lower-case hexadecimal digits in an
// id.
QString newEventID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QJsonObject record(const QString &event, const QString &launcherVersion, const QString &launcherBuild)
{
    // Each call draws a new id, so building the same event twice gives two distinct records. The
    // versions are stored as given; `sanitizedVersion` and `sanitizedBuild` are not applied here.
    // The result does not pass `isWellFormed` until the event's own fields are added.
    return {{QStringLiteral("schema_version"), schemaVersion},
            {QStringLiteral("event_id"), newEventID()},
            {QStringLiteral("event"), event},
            {QStringLiteral("launcher_version"), launcherVersion},
            {QStringLiteral("launcher_build"), launcherBuild}};
}

// A missing or non-text field reads as an empty string.
QString eventID(const QJsonObject &record) { return record.value(QStringLiteral("event_id")).toString(); }
QString eventName(const QJsonObject &record) { return record.value(QStringLiteral("event")).toString(); }

namespace {
enum class Kind { text, integer, time, object };

bool holds(const QJsonObject &record, const QString &key, Kind kind)
{
    // An absent key gives an undefined value, which fails each of the kinds below.
    const QJsonValue value = record.value(key);
    switch (kind) {
    case Kind::text:
        return value.isString();
    case Kind::integer:
        // JSON numbers are held as doubles here, so a whole number is recognised by surviving the
        // round trip: 12.0 passes, while 12.5 becomes 12 and fails.
        return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
    case Kind::time:
        return value.isString() && timeFromText(value.toString()).has_value();
    case Kind::object:
        return value.isObject();
    }
    return false;
}
} // namespace

bool isWellFormed(const QJsonObject &record)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    // A missing or non-integer schema version reads as -1 and so never equals the current one.
    // Raising `schemaVersion` therefore makes records stored under the old number ill formed.
    if (record.value(QStringLiteral("schema_version")).toInt(-1) != schemaVersion
        || !uuid.match(record.value(QStringLiteral("event_id")).toString()).hasMatch()
        || !holds(record, QStringLiteral("launcher_version"), Kind::text)
        || !holds(record, QStringLiteral("launcher_build"), Kind::text))
        return false;
    // Only presence and kind are checked: "occurred_on" may be any text, nested objects are not
    // looked into, and extra fields are ignored.
    const QList<QPair<QString, Kind>> fields = [&]() -> QList<QPair<QString, Kind>> {
        const QString event = eventName(record);
        if (event == firstSession)
            return {{QStringLiteral("occurred_on"), Kind::text}, {QStringLiteral("duration_bucket"), Kind::text}};
        if (event == activationSnapshot)
            return {{QStringLiteral("snapshot_version"), Kind::integer},
                    {QStringLiteral("diagnostics_consent_state"), Kind::text},
                    {QStringLiteral("diagnostics_consent_version"), Kind::integer}};
        if (event == sessionSummary)
            return {{QStringLiteral("duration_seconds"), Kind::integer}};
        if (event == dailyActive)
            return {{QStringLiteral("occurred_on"), Kind::text}};
        if (event == diagnostics)
            return {{QStringLiteral("occurred_at"), Kind::time}, {QStringLiteral("duration_seconds"), Kind::integer},
                    {QStringLiteral("consent_version"), Kind::integer}, {QStringLiteral("launcher_settings"), Kind::object},
                    {QStringLiteral("device"), Kind::object}};
        if (event == performance)
            return {{QStringLiteral("occurred_at"), Kind::time}, {QStringLiteral("launcher_settings"), Kind::object},
                    {QStringLiteral("device"), Kind::object}, {QStringLiteral("performance"), Kind::object}};
        return {{QString(), Kind::object}}; // unknown event: never well formed
    }();
    for (const auto &[key, kind] : fields)
        if (!holds(record, key, kind))
            return false;
    return true;
}

QString sanitizedVersion(const QString &shortVersion)
{
    // One to four numeric parts with an optional suffix: "1.2.3-beta.1" is kept, while "v1.2" and
    // "1.2.3.4.5" become "0.0.0".
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{1,5}(?:\\.[0-9]{1,5}){0,3}(?:[-+][0-9A-Za-z.-]{1,40})?\\z"));
    return pattern.match(shortVersion).hasMatch() ? shortVersion : QStringLiteral("0.0.0");
}

QString sanitizedBuild(const QString &bundleVersion)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,31}\\z"));
    return pattern.match(bundleVersion).hasMatch() ? bundleVersion : QStringLiteral("local");
}

} // namespace TelemetryRecords
