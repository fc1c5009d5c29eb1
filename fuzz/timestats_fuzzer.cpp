// SurfaceFlinger's timestats dump: a layer parsed holds the 85 counts within their bound,
// a dump that does not parse says why, and a layer compared with itself shows no frames.
#include "AndroidDevice.h"
#include "QtFuzzSupport.h"
#include "SurfaceFlingerTimeStats.h"

namespace {
const QString game = QStringLiteral("com.riotgames.league.teamfighttactics");
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (qint64(size) > SurfaceFlingerTimeStats::dumpMaximumBytes)
        return 0; // the command's output cap
    const QString dump = QString::fromUtf8(fuzzsupport::bytes(data, size));
    const auto layer = SurfaceFlingerTimeStats::parse(dump, game);
    if (!layer) {
        const QString reason = SurfaceFlingerTimeStats::parseFailureReason(dump, game);
        if (reason != QLatin1String("invalid_histogram") && reason != QLatin1String("layer_not_found"))
            fuzzsupport::violated("a dump that does not parse has no known reason");
        return 0;
    }
    if (layer->histogram.size() != size_t(SurfaceFlingerTimeStats::bucketCount))
        fuzzsupport::violated("a parsed histogram does not have every bucket");
    // The layer's blocks are summed: each count is within the bound once per block.
    const qint64 blocks = dump.count(QStringLiteral("layerName = "));
    for (const qint64 count : layer->histogram)
        if (count < 0 || count > SurfaceFlingerTimeStats::maximumBucketCount * blocks)
            fuzzsupport::violated("a parsed count is out of bounds");
    if (!layer->name.contains(AndroidDevice::gameLayer(game)))
        fuzzsupport::violated("the parsed layer is not the game's");
    if (SurfaceFlingerTimeStats::delta(*layer, *layer))
        fuzzsupport::violated("a layer compared with itself shows frames");
    (void)SurfaceFlingerTimeStats::refusalReason(*layer, *layer);
    return 0;
}
