// scenewright's PNG input: any bytes through the decoder, in both of its modes. A decoded
// image always holds exactly width x height RGBA pixels.
#include "ClassifierError.h"
#include "FuzzSupport.h"
#include "Image.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const bool telemetryMode : {false, true}) {
        try {
            const scenewright::RgbaImage image = scenewright::decodeImage(std::span(data, size), telemetryMode);
            if (image.width <= 0 || image.height <= 0 ||
                image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
                std::fprintf(stderr, "fuzz property violated: decoded pixels do not match the dimensions\n");
                std::abort();
            }
        } catch (const std::exception& error) {
            fuzzsupport::rejected(error);
        }
    }
    return 0;
}
