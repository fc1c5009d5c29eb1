#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// Whether the user allowed extended diagnostics. Stored as these lower-case words.
enum class LauncherTelemetryConsentState { unknown, denied, granted };
QString rawValue(LauncherTelemetryConsentState state);
std::optional<LauncherTelemetryConsentState> consentStateFromRaw(const QString &raw);

// The launch settings a diagnostics or performance event describes.
struct LauncherTelemetrySettings {
    QString profileID;
    QString effectsQualityID;
    int displayWidth = 0;
    int displayHeight = 0;
    int displayDensity = 0;
    int uiScalePercent = 100;
    int guestMemoryMB = 0;
    int guestCPUCores = 0;

    QJsonObject toJson() const;
};

// A coarse description of the Mac: nothing that identifies it.
struct LauncherTelemetryDevice {
    QString modelIdentifier = QStringLiteral("unknown");
    QString macOSVersion = QStringLiteral("unknown");
    qint64 physicalMemoryMB = 0;
    int logicalCPUCount = 0;

    // `hardwareModel` is the host's model string and `osVersion` its "major.minor.patch";
    // anything odd in either becomes "unknown".
    static LauncherTelemetryDevice describe(const QString &hardwareModel, const QString &osVersion,
                                            quint64 physicalMemoryBytes, int processorCount);
    // The machine the launcher runs on.
    static LauncherTelemetryDevice current();
#ifndef Q_OS_MACOS
    // Read from the system's own files below `root` ("/" for this machine): the firmware's
    // product name or the device tree's model, the distribution's version, the memory and
    // the online processors. What a machine does not have is "unknown" (or 0 for a count).
    static LauncherTelemetryDevice fromLinuxSystem(const QString &root);
#endif
    QJsonObject toJson() const;
};

// Names and rules every telemetry record shares. Records travel and rest as JSON objects;
// `isWellFormed` is the one place that says what a stored record must hold.
namespace TelemetryRecords {
constexpr int schemaVersion = 2;
constexpr int consentVersion = 2;

inline const QString firstSession = QStringLiteral("first_game_session");
inline const QString activationSnapshot = QStringLiteral("activation_snapshot");
inline const QString sessionSummary = QStringLiteral("game_session_summary");
inline const QString dailyActive = QStringLiteral("daily_active");
inline const QString diagnostics = QStringLiteral("game_session_diagnostics");
inline const QString performance = QStringLiteral("game_session_performance");

// "2025-01-31T12:34:56Z"
QString timeText(const QDateTime &time);
std::optional<QDateTime> timeFromText(const QString &text);
// "2025-01-31", the UTC day of `time`.
QString utcDay(const QDateTime &time);
QString durationBucket(qint64 seconds);
QString newEventID();

// A record of `event` with the fields every record carries.
QJsonObject record(const QString &event, const QString &launcherVersion, const QString &launcherBuild);
bool isWellFormed(const QJsonObject &record);
// The record as sent and stored: compact JSON with every object's keys in the order its
// record declares them (QJsonObject sorts them). Empty when the record is not well formed.
QByteArray encode(const QJsonObject &record);
QString eventID(const QJsonObject &record);
QString eventName(const QJsonObject &record);

// The launcher version and build as sent: odd bundle values become "0.0.0" and "local".
QString sanitizedVersion(const QString &shortVersion);
QString sanitizedBuild(const QString &bundleVersion);
}

// Wall-clock length of one game session.
class GameSessionTracker {
public:
    void start(const QDateTime &at)
    {
        if (!m_startedAt)
            m_startedAt = at;
    }
    // Whole seconds since the start, at least 1; nothing when no session was started.
    std::optional<qint64> finish(const QDateTime &at)
    {
        if (!m_startedAt)
            return std::nullopt;
        const qint64 seconds = m_startedAt->secsTo(at);
        m_startedAt.reset();
        return std::max<qint64>(1, seconds);
    }

private:
    std::optional<QDateTime> m_startedAt;
};
