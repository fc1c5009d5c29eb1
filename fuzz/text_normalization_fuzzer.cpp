// scenewright's text normalisation, run on whatever the recogniser might return: any
// bytes (valid UTF-8 or not) through the folding, the compact form and the counters.
#include "TextNormalization.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized = scenewright::normalizedText(text);
    (void)scenewright::compactText(normalized);
    (void)scenewright::compactText(text);
    (void)scenewright::stageCounter(normalized);
    if (const auto occupancy = scenewright::occupancyCounter(normalized);
        occupancy && (occupancy->first < 0 || occupancy->second < 0)) {
        std::fprintf(stderr, "fuzz property violated: a negative occupancy count\n");
        std::abort();
    }
    return 0;
}
