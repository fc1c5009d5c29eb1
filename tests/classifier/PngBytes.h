#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scenewright::testing {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct PngSpec {
    int width = 2560;
    int height = 1440;
    int colorType = 2; // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    bool interlaced = false;
    std::function<Rgba(int x, int y)> pixel = [](int, int) { return Rgba{12, 14, 24, 255}; };
    // Rows with equal keys are identical: only the first of them is computed. The default
    // treats the whole image as one repeated row.
    std::function<int(int y)> rowKey = [](int) { return 0; };
};

// Encodes with libpng; palette images get one entry per distinct colour (at most 256).
std::vector<std::uint8_t> encodePng(const PngSpec& imageShape);

// Signature, an IHDR declaring the given size (8-bit RGB), a small IDAT when `withData`
// (far too little for that size), then IEND.
std::vector<std::uint8_t> pngWithDeclaredSize(std::uint32_t width, std::uint32_t height, bool withData = true);

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace scenewright::testing
