#pragma once

#include "AndroidDevice.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// SurfaceFlinger's per-layer frame statistics ("timestats"): the present-to-present
// histogram of the game's layer, and the difference of two dumps.
namespace SurfaceFlingerTimeStats {

constexpr int bucketCount = 85;
// Lower bounds in milliseconds: 0…34, 36…50 by 2, 54…150 by 4, 200…1000 by 50.
const std::array<int, bucketCount> &buckets();
// The largest count a dump may hold for one bucket.
constexpr qint64 maximumBucketCount = 10'000'000;

struct Layer {
    QString name;
    std::vector<qint64> histogram;
    bool operator==(const Layer &) const = default;
};

// Shell strings run after "adb … shell", with their output caps and time limits.
inline const QString &enableCommand = Adb::Dumpsys::timeStatsEnable;
inline const QString &dumpCommand = Adb::Dumpsys::timeStatsDump;
inline const QString &disableCommand = Adb::Dumpsys::timeStatsDisable;
constexpr qint64 dumpMaximumBytes = 2 * 1024 * 1024;
constexpr qint64 disableMaximumBytes = 1024;
constexpr double commandTimeoutSeconds = 10;

// The game layer's histogram: the sum of its blocks (one per refresh rate, render rate and
// game mode it had), when every one is well formed and all name the same layer.
std::optional<Layer> parse(const QString &output, const QString &package);
// Frames per bucket between two dumps of the same layer; nothing unless every bucket
// grew or stayed and at least one frame was presented.
std::optional<std::vector<qint64>> delta(const Layer &before, const Layer &after);
// Why `delta` refused: "layer_changed", "counter_reset" or "no_frames".
QString refusalReason(const Layer &before, const Layer &after);
// Why a dump that did not parse gave no layer: "invalid_histogram" or "layer_not_found".
QString parseFailureReason(const QString &output, const QString &package);
}
