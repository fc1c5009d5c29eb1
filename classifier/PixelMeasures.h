#pragma once

#include "Constants.h"
#include "Image.h"

#include <optional>
#include <vector>

namespace scenewright {

struct CyanMetrics {
    int pixels = 0;
    int longestRun = 0;
    bool operator==(const CyanMetrics&) const = default;
};

struct Color {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Color&) const = default;
};

// Cyan pixels of the combat progress bar at the top of the screen, and their longest row run.
CyanMetrics combatCyanMetrics(const RgbaImage& image);

// The most common dark colour of a region (six bits per channel, bucket middles).
std::optional<Color> dominantColor(const RgbaImage& image, const PixelRect& region);

// Cost tier (1 to 5, 0 when unreadable) of each of the four shop cards; empty when the shop is closed.
std::vector<int> shopCosts(const RgbaImage& image, bool shopOpen);

int costForColor(const Color& color);

} // namespace scenewright
