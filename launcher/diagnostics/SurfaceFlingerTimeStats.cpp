/*
 * Turns the text of a SurfaceFlinger timestats dump into one 85-bucket histogram for the game's
 * layer, and subtracts two such histograms to get the frames presented between the dumps. A caller
 * parses a dump before and after a window and passes both layers to `delta`. When either step
 * gives nothing, the matching reason function takes the same arguments and names the cause. No
 * state survives a call: the only shared data is the constant bucket table, against which each
 * histogram line is checked.
 */
#include "SurfaceFlingerTimeStats.h"

#include "DecimalText.h"

#include <QStringList>

namespace SurfaceFlingerTimeStats {
namespace {
constexpr std::array<int, bucketCount> makeBuckets()
{
    // The four runs fill 35 + 8 + 25 + 17 = 85 entries. Because the table is built at compile
    // time, a run that writes past the end stops the build.
    std::array<int, bucketCount> bounds{};
    int i = 0;
    for (int ms = 0; ms <= 34; ++ms)
        bounds[i++] = ms;
    for (int ms = 36; ms <= 50; ms += 2)
        bounds[i++] = ms;
    for (int ms = 54; ms <= 150; ms += 4)
        bounds[i++] = ms;
    for (int ms = 200; ms <= 1000; ms += 50)
        bounds[i++] = ms;
    return bounds;
}
constexpr std::array<int, bucketCount> bucketBounds = makeBuckets();
static_assert(bucketBounds[34] == 34 && bucketBounds[35] == 36 && bucketBounds[43] == 54
              && bucketBounds[67] == 150 && bucketBounds[68] == 200 && bucketBounds[84] == 1000);

const QString layerNamePrefix = QStringLiteral("layerName = ");
const QString histogramHeader = QStringLiteral("present2present histogram is as below:");

// "0ms=12 1ms=0 …": the 85 counts, or nothing when any piece is out of place.
std::optional<std::vector<qint64>> histogramLine(QStringView line)
{
    const auto pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() != bucketCount)
        return std::nullopt;
    std::vector<qint64> counts;
    counts.reserve(bucketCount);
    for (int i = 0; i < bucketCount; ++i) {
        // A piece such as "16ms=7" gives exactly two parts, the bound "16" and the count "7".
        const auto parts = pieces[i].split(u"ms=");
        if (parts.size() != 2)
            return std::nullopt;
        const auto bound = strictDecimal(parts[0]);
        const auto count = strictDecimal(parts[1]);
        // The bound must match its position, so a missing, repeated or reordered bucket refuses
        // the line instead of shifting counts into the wrong bucket.
        if (!bound || *bound != bucketBounds[i] || !count || *count < 0 || *count > maximumBucketCount)
            return std::nullopt;
        counts.push_back(*count);
    }
    return counts;
}
}

const std::array<int, bucketCount> &buckets() { return bucketBounds; }

std::optional<Layer> parse(const QString &output, const QString &package)
{
    const QString gameLayer = AndroidDevice::gameLayer(package);
    std::optional<QString> currentLayer;
    bool headerSeen = false;
    std::vector<Layer> layers;
    for (QStringView rawLine : QStringView(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringView line = rawLine.trimmed();
        if (line.startsWith(layerNamePrefix)) {
            // A new block cancels a header still waiting for its counts, so that header cannot
            // claim a line of the next block.
            headerSeen = false;
            if (line.contains(gameLayer))
                currentLayer = line.mid(layerNamePrefix.size()).toString();
            else
                currentLayer.reset();
            continue;
        }
        if (!currentLayer)
            continue;
        if (line == histogramHeader) {
            headerSeen = true;
            continue;
        }
        if (headerSeen) {
            // One malformed game histogram discards the whole dump; skipping the block would give
            // a sum that is too low.
            auto counts = histogramLine(line);
            if (!counts)
                return std::nullopt;
            layers.push_back(Layer{*currentLayer, std::move(*counts)});
            headerSeen = false;
            // One present2present histogram per block: later ones belong to no layer we know.
            currentLayer.reset();
        }
    }
    // SurfaceFlinger keeps a block per refresh rate, render rate, uid and game mode, so one
    // layer can have several: together they are its statistics.
    if (layers.empty())
        return std::nullopt;
    Layer merged = layers.front();
    for (size_t i = 1; i < layers.size(); ++i) {
        if (layers[i].name != merged.name)
            return std::nullopt; // two game surfaces: which one the player saw is unknown
        // Blocks add up bucket by bucket: 100 frames at 16 ms in one and 40 in another become 140.
        for (int bucket = 0; bucket < bucketCount; ++bucket)
            if (__builtin_add_overflow(merged.histogram[bucket], layers[i].histogram[bucket], &merged.histogram[bucket]))
                return std::nullopt;
    }
    return merged;
}

std::optional<std::vector<qint64>> delta(const Layer &before, const Layer &after)
{
    // The sizes are checked because `Layer` is a plain struct that can hold a vector of any
    // length, and the loop below indexes all 85 buckets.
    if (before.name != after.name || before.histogram.size() != size_t(bucketCount)
        || after.histogram.size() != size_t(bucketCount))
        return std::nullopt;
    std::vector<qint64> frames(bucketCount);
    qint64 total = 0;
    for (int i = 0; i < bucketCount; ++i) {
        // Counts of 100 before and 160 after give 60 frames; a lower count after means the two
        // dumps do not continue each other.
        if (__builtin_sub_overflow(after.histogram[i], before.histogram[i], &frames[i]) || frames[i] < 0)
            return std::nullopt;
        if (__builtin_add_overflow(total, frames[i], &total))
            return std::nullopt;
    }
    if (total < 1)
        return std::nullopt;
    return frames;
}

QString refusalReason(const Layer &before, const Layer &after)
{
    if (before.name != after.name)
        return QStringLiteral("layer_changed");
    // Limiting the loop to the common length keeps it from reading past the shorter histogram.
    const size_t common = std::min(before.histogram.size(), after.histogram.size());
    for (size_t i = 0; i < common; ++i)
        if (after.histogram[i] < before.histogram[i])
            return QStringLiteral("counter_reset");
    return QStringLiteral("no_frames");
}

QString parseFailureReason(const QString &output, const QString &package)
{
    return output.contains(AndroidDevice::gameLayer(package)) ? QStringLiteral("invalid_histogram")
                                                   : QStringLiteral("layer_not_found");
}
}
