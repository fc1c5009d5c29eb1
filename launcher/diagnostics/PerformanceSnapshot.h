#pragma once

#include "GameLogObservation.h"
#include "GameOptions.h"
#include "PerformanceSample.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class JsonReader;
class LauncherPaths;
struct GameRelease;

// What was measured: the game build, the runtime files and the buffer-view cache state.
struct PerformanceRuntime {
    QString edition;
    QString gameVersion;
    qint64 gameVersionCode = 0;
    QString gameSHA256;
    QString runtimeRevision = QStringLiteral("unknown");
    QString profileSHA256 = QStringLiteral("unknown");
    QString cacheState = QStringLiteral("unknown");

    bool operator==(const PerformanceRuntime &) const = default;

    // Reads the runtime revision and hashes the effects profile; unreadable files give "unknown".
    static PerformanceRuntime current(const LauncherPaths &paths, GameEdition edition, const GameRelease &game,
                                      EffectsQuality effects);
    // The effects profile file of the runtime template that `current` hashes.
    static QString profilePath(const LauncherPaths &paths, EffectsQuality effects);

    QByteArray toJson() const;
    static PerformanceRuntime fromJson(const JsonReader &reader);
};

// The summed histogram of every accepted window with the same scene, stage band and age band.
struct PerformanceSegment {
    QString scene;
    QString stageBand;
    QString ageBand;
    qint64 windows = 0;
    qint64 sampledMS = 0;
    std::vector<qint64> histogram = std::vector<qint64>(85, 0);

    bool operator==(const PerformanceSegment &) const = default;
    QByteArray toJson() const;
    static PerformanceSegment fromJson(const JsonReader &reader);
};

// Counters that explain how a snapshot came to be.
struct PerformanceDiagnostics {
    int version = 3;
    QString implementation = QStringLiteral("game-log-context-v1");
    QString language;
    QMap<QString, qint64> measurements;
    QMap<QString, qint64> endpoints;
    QMap<QString, qint64> states;
    QMap<QString, qint64> signalCounts; // "signals", a Qt keyword
    QMap<QString, qint64> dimensions;
    QMap<QString, qint64> contexts;
    QMap<QString, PerformanceTimings::Histogram> timings;
    qint64 backoffWindows = 0;
    std::optional<GameLogDiagnostics> gameLog = GameLogDiagnostics{};

    bool operator==(const PerformanceDiagnostics &) const = default;

    void record(const PerformanceSample &sample, const QString &measurement, const std::optional<QString> &context);
    static void observe(const QString &name, qint64 milliseconds, QMap<QString, PerformanceTimings::Histogram> &timings);

    QByteArray toJson() const;
    static PerformanceDiagnostics fromJson(const JsonReader &reader);
};

// The performance of one game session, folded from its samples.
struct PerformanceSnapshot {
    static constexpr int maximumSegments = 24;
    static constexpr qint64 minimumWindowMS = 1000;
    static constexpr qint64 maximumWindowMS = 10000;
    inline static const QString collector = QStringLiteral("sf-timestats-sampled-v1");

    qint64 revision = 1;
    QString status = QStringLiteral("starting");
    QString classifier = QStringLiteral("game-log-bracket-v1");
    PerformanceRuntime runtime;
    QList<PerformanceSegment> segments;
    std::optional<PerformanceDiagnostics> diagnostics;
    qint64 elapsedMS = 0;
    std::optional<qint64> readyMS;
    qint64 windowsAttempted = 0;
    qint64 windowsMissing = 0;
    qint64 backgroundSkipped = 0;
    qint64 collectorMS = 0;
    qint64 peakResidentMB = 0;
    std::array<qint64, 4> thermalSamples{};

    bool operator==(const PerformanceSnapshot &) const = default;

    bool terminal() const { return status != QLatin1String("starting") && status != QLatin1String("running"); }

    void record(const PerformanceSample &sample);

    QByteArray toJson() const;
    // Throws DecodingError for a missing key or a value of the wrong type or size.
    static PerformanceSnapshot fromJson(const JsonReader &reader);
    static PerformanceSnapshot fromJson(const QByteArray &document);
};
