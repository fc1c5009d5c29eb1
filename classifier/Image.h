#pragma once

#include "Constants.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace scenewright {

// Decoded screenshot: 8-bit RGBA, straight alpha, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* pixel(int x, int y) const
    {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
};

// Whole-pixel rectangle inside an image, origin at the top-left.
struct IntegralRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
};

// Makes a rectangle integral (origin rounded down, far edges up) and clips it to the
// image; nothing when the cut would be empty.
std::optional<IntegralRect> integralCut(const PixelRect& rect, int imageWidth, int imageHeight);

RgbaImage cropImage(const RgbaImage& image, const IntegralRect& rect);

// Checks and decodes PNG bytes. Standard-input callers also accept 1920x1080.
RgbaImage decodeImage(std::span<const std::uint8_t> bytes, bool telemetryMode);

// Reads a PNG file (bounded, so a device or huge file cannot exhaust memory) and decodes it.
RgbaImage loadImage(const std::string& path);

// Reads all of a descriptor in bounded chunks; more than the input bound is an invalid image.
// Read failures surface as std::system_error.
std::vector<std::uint8_t> readStandardInput(int fd);

} // namespace scenewright
