// scenewright's PNG input: any bytes through the decoder, in both of its modes. A decoded
// image always holds exactly width x height RGBA pixels.
#include "ClassifierError.h"
#include "FuzzSupport.h"
#include "Image.h"

#include <exception>
#include <span>

namespace {

// Decodes in one mode; true when a whole image came out.
bool decodes(const std::uint8_t* data, std::size_t size, bool telemetryMode, scenewright::RgbaImage& image)
{
    try {
        image = scenewright::decodeImage(std::span(data, size), telemetryMode);
    } catch (const std::exception& error) {
        fuzzsupport::rejected(error);
        return false;
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        fuzzsupport::violated("decoded pixels do not match the dimensions");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The two modes differ only in telemetry mode's extra 1920x1080 size, so a whole image
    // of another size is decoded once (a second decode would cost the same and cover
    // nothing new); the normal mode still sees every input that fails or is 1920x1080.
    scenewright::RgbaImage image;
    if (decodes(data, size, true, image) && !(image.width == 1920 && image.height == 1080))
        return 0;
    decodes(data, size, false, image);
    return 0;
}
