#pragma once

#include "GameLogObservation.h"

#include <QMap>
#include <QString>

#include <array>
#include <limits>
#include <optional>
#include <vector>

// Step durations as histograms: bucket i counts durations up to bounds()[i] milliseconds.
namespace PerformanceTimings {
constexpr int bucketCount = 11;
using Histogram = std::array<qint64, bucketCount>;
constexpr std::array<qint64, bucketCount> bounds = {
    100, 500, 1000, 2500, 5000, 10000, 30000, 60000, 180000, 600000, std::numeric_limits<qint64>::max()};
// Adds one observation of `milliseconds` (negative counts as 0) under `name`.
void observe(QMap<QString, Histogram> &timings, const QString &name, qint64 milliseconds);
}

// Seconds of a clock that only moves forward (the system uptime).
double systemUptime();

struct PerformanceScene {
    QString scene = QStringLiteral("unknown");
    QString stage;
    // None of the scenes the game log can tell apart has stages yet.
    QString stageBand() const { return QStringLiteral("unknown"); }
    bool operator==(const PerformanceScene &) const = default;
};

// One tick of the performance collector.
struct PerformanceSample {
    std::optional<std::vector<qint64>> histogram;
    qint64 durationMS = 0;
    PerformanceScene scene;
    bool background = false;
    qint64 collectorMS = 0;
    qint64 residentMB = 0;
    int thermalState = 0;
    QString cacheState = QStringLiteral("unknown");
    QString missingReason = QStringLiteral("measurement_failed");
    std::optional<QString> contextReason;
    QMap<QString, PerformanceTimings::Histogram> timings;
    bool backoff = false;
    GameLogObservation logBefore = GameLogObservation::failed(QStringLiteral("read_failed"));
    GameLogObservation gameLog = GameLogObservation::failed(QStringLiteral("read_failed"));

    bool operator==(const PerformanceSample &) const = default;

    // Observes the milliseconds since the given system uptime under `name`.
    void observe(const QString &name, double since);
};
