// SurfaceFlinger's layer list and latency dump: any text gives a layer name or none and a
// list of times; a rate estimated from them is within what a display can show.
#include "FuzzSupport.h"
#include "SurfaceFlingerFPS.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)SurfaceFlingerFPS::gameLayer(text, "com.riotgames.league.teamfighttactics");
    const std::vector<std::uint64_t> times = SurfaceFlingerFPS::presentationTimestamps(text);
    // First byte odd: continue after the median time, as a later estimate would.
    std::optional<std::uint64_t> after;
    if ((data[0] & 1) != 0 && !times.empty())
        after = times[times.size() / 2];
    const auto result = SurfaceFlingerFPS::estimate(times, after);
    if (result) {
        if (!(result->framesPerSecond >= 1 && result->framesPerSecond <= 240))
            fuzzsupport::violated("an estimated rate is outside 1 to 240 frames per second");
        if (after && result->newestTimestamp <= *after)
            fuzzsupport::violated("an estimate after a time reports nothing newer");
        (void)SurfaceFlingerFPS::roundedRate(result->framesPerSecond);
    }
    return 0;
}
