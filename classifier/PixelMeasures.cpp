/*
 * Measures colours in fixed areas of a screenshot: cyan in the combat progress bar and the
 * dominant dark colour of each shop card. Both paths take their pixels from drawRegion, which
 * clips the area and yields nothing if it falls outside the image. shopCosts feeds the result of
 * dominantColor to costForColor to get a tier.
 */
#include "PixelMeasures.h"

#include <algorithm>

namespace scenewright {

namespace {

// The region as an RGBA bitmap of its own size with alpha premultiplied, the form the
// thresholds below were chosen for.
std::optional<RgbaImage> drawRegion(const RgbaImage& image, const PixelRect& region)
{
    const auto cut = integralCut(region, image.width, image.height);
    if (!cut)
        return std::nullopt;
    RgbaImage bitmap = cropImage(image, *cut);
    for (std::size_t i = 0; i < bitmap.pixels.size(); i += 4) {
        const unsigned alpha = bitmap.pixels[i + 3];
        if (alpha == 255)
            continue;
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Fully
        // transparent pixels become black.
        for (std::size_t c = 0; c < 3; ++c)
            bitmap.pixels[i + c] = static_cast<std::uint8_t>((bitmap.pixels[i + c] * alpha + 127) / 255);
    }
    return bitmap;
}

} // namespace

CyanMetrics combatCyanMetrics(const RgbaImage& image)
{
    const double sx = image.width / static_cast<double>(referenceWidth);
    const double sy = image.height / static_cast<double>(referenceHeight);
    const PixelRect& r = referenceCombatProgressRegion;
    // The region is defined at the reference size, so each axis is scaled separately to this
    // image.
    const auto bitmap = drawRegion(image, {r.x * sx, r.y * sy, r.width * sx, r.height * sy});
    if (!bitmap)
        return {};
    CyanMetrics metrics;
    for (int y = 0; y < bitmap->height; ++y) {
        // Restarts on each row, so a run cannot continue from one row's end into the next.
        int run = 0;
        for (int x = 0; x < bitmap->width; ++x) {
            const std::uint8_t* p = bitmap->pixel(x, y);
            if (p[0] <= 119 && p[1] >= 171 && p[2] >= 171) {
                ++metrics.pixels;
                metrics.longestRun = std::max(metrics.longestRun, ++run);
            } else {
                run = 0;
            }
        }
    }
    return metrics;
}

std::optional<Color> dominantColor(const RgbaImage& image, const PixelRect& region)
{
    const auto bitmap = drawRegion(image, region);
    if (!bitmap)
        return std::nullopt;
    std::vector<int> keys;
    keys.reserve(bitmap->pixels.size() / 4);
    for (std::size_t i = 0; i < bitmap->pixels.size(); i += 4) {
        const int r = bitmap->pixels[i];
        const int g = bitmap->pixels[i + 1];
        const int b = bitmap->pixels[i + 2];
        // Bright pixels are left out, so text or highlights cannot win the vote.
        if (std::max({r, g, b}) > 139)
            continue;
        // Packs six bits per channel into one integer. (10, 70, 139) becomes 2 * 4096 + 17 * 64 +
        // 34 = 9314, which the return statement unpacks to (10, 70, 138).
        keys.push_back((r / 4) * 4096 + (g / 4) * 64 + (b / 4));
    }
    if (keys.empty())
        return std::nullopt;
    std::sort(keys.begin(), keys.end());
    // Ties go to the smallest key so the answer does not depend on pixel order.
    int bestKey = keys.front();
    std::size_t bestCount = 0;
    for (std::size_t start = 0; start < keys.size();) {
        std::size_t end = start;
        while (end < keys.size() && keys[end] == keys[start])
            ++end;
        if (end - start > bestCount) {
            bestCount = end - start;
            bestKey = keys[start];
        }
        start = end;
    }
    return Color{(bestKey / 4096) * 4 + 2, (bestKey / 64 % 64) * 4 + 2, (bestKey % 64) * 4 + 2};
}

// The order of the tests matters, since the first match wins. (100, 40, 90) has green well below
// both others and gives 4; (20, 60, 110) gives 3; (20, 80, 40) gives 2. Colours without a clear
// lead fall to 1.
int costForColor(const Color& color)
{
    const int r = color.red;
    const int g = color.green;
    const int b = color.blue;
    if (g * 5 / 4 < r && g * 5 / 4 < b)
        return 4;
    if (b * 5 / 4 < r && b * 5 / 4 < g)
        return 5;
    if (b > g * 3 / 2)
        return 3;
    if (g > 2 * r)
        return b < g ? 2 : 1;
    return 1;
}

std::vector<int> shopCosts(const RgbaImage& image, bool shopOpen)
{
    std::vector<int> costs;
    if (!shopOpen)
        return costs;
    const double h = image.height;
    for (const int center : referenceShopCardCenters) {
        // Offsets from 2040 are scaled by 1.25 at any height, while 2040 itself scales with h /
        // 1152. A centre of 2040 gives x = 1915 at height 1152 and 2425 at height 1440.
        const double x = (h / 1152.0) * ((center - 2040) / (h / 1440.0) + 2040) - 125;
        const auto color = dominantColor(image, {x, 315, 40, 30});
        costs.push_back(color ? costForColor(*color) : 0);
    }
    return costs;
}

} // namespace scenewright
