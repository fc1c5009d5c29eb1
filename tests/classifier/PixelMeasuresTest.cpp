/*
 * Checks the pixel measurements on images painted in memory, with expected values worked out by
 * hand. Each test fills a canvas with one colour, paints rectangles over it in order, so that
 * later ones cover earlier ones, and passes the result to the function under test. The tests move
 * from the cyan strip to the dominant dark colour of a region, then to the cost that a colour
 * stands for, and finally to the shop reading, which yields one cost per card.
 */
#include "PixelMeasures.h"

#include <gtest/gtest.h>

using namespace scenewright;

namespace {

// Pixels are four bytes each, row after row without padding. The cast comes first so that the
// whole product is computed in std::size_t rather than int.
RgbaImage filled(int width, int height, std::array<std::uint8_t, 4> rgba)
{
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
    return image;
}

// Does no clipping: the rectangle must lie inside the image, because the offset is computed
// straight from row and column. Pixel (2, 1) of a 100-wide image starts at byte (1 * 100 + 2) * 4
// = 408.
void paint(RgbaImage& image, int x, int y, int width, int height, std::array<std::uint8_t, 4> rgba)
{
    for (int row = y; row < y + height; ++row)
        for (int col = x; col < x + width; ++col)
            std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + (static_cast<std::ptrdiff_t>(row) * image.width + col) * 4);
}

const std::array<std::uint8_t, 4> dark{10, 12, 20, 255};
const std::array<std::uint8_t, 4> cyan{40, 220, 230, 255};

} // namespace

TEST(CombatCyan, FullyCyanTopStripAtReferenceSize)
{
    RgbaImage image = filled(2560, 1440, dark);
    paint(image, 0, 0, 2560, 200, cyan);
    // Only 700-1350 by 0-95 of the painted strip is measured: 650 * 95 = 61750 pixels, with a
    // longest run of 650.
    EXPECT_EQ(combatCyanMetrics(image), (CyanMetrics{61750, 650}));
}

TEST(CombatCyan, RegionScalesWithTheImage)
{
    // 700-1350 by 0-95 at 2560x1440 becomes 1050-2025 by 0-142.5 (made 143) at 3840x2160.
    RgbaImage image = filled(3840, 2160, cyan);
    EXPECT_EQ(combatCyanMetrics(image), (CyanMetrics{975 * 143, 975}));
}

TEST(CombatCyan, RunsStayWithinOneRow)
{
    RgbaImage image = filled(2560, 1440, dark);
    paint(image, 710, 10, 30, 1, cyan);
    paint(image, 760, 10, 50, 1, cyan);
    paint(image, 1310, 20, 40, 1, cyan); // ends at the region's right edge
    paint(image, 700, 21, 45, 1, cyan);  // starts on the next row: no join
    paint(image, 1350, 30, 100, 1, cyan); // right of the region
    // The total is 165 pixels, and the longest run is 50. Had the run ending row 20 joined the one
    // starting row 21, the longest would be 40 + 45 = 85.
    EXPECT_EQ(combatCyanMetrics(image), (CyanMetrics{30 + 50 + 40 + 45, 50}));
}

TEST(CombatCyan, ThresholdsAndPremultipliedAlpha)
{
    // Red must be below 120, and green and blue above 170. The last two cases have full green and
    // blue but differ in alpha: premultiplied, 255 becomes 128 at alpha 128, which is too low, and
    // 250 at alpha 250, which passes.
    struct Case {
        std::array<std::uint8_t, 4> rgba;
        bool cyan;
    } cases[] = {
        {{119, 171, 171, 255}, true},  {{120, 171, 171, 255}, false}, {{119, 170, 171, 255}, false},
        {{119, 171, 170, 255}, false}, {{0, 255, 255, 128}, false},    {{0, 255, 255, 250}, true},
    };
    for (const auto& c : cases) {
        // A tenth of the reference size: the measured strip is 70-135 by 0-9.5 here.
        RgbaImage image = filled(256, 144, dark);
        // Row 5 and columns 80-89 lie wholly inside the scaled strip, so a matching colour gives
        // exactly 10 pixels.
        paint(image, 80, 5, 10, 1, c.rgba);
        EXPECT_EQ(combatCyanMetrics(image).pixels, c.cyan ? 10 : 0)
            << int(c.rgba[0]) << "," << int(c.rgba[1]) << "," << int(c.rgba[2]) << "," << int(c.rgba[3]);
    }
}

TEST(DominantColor, MostCommonDarkBucketMiddle)
{
    RgbaImage image = filled(100, 100, {250, 250, 250, 255});
    paint(image, 0, 0, 40, 30, {41, 121, 62, 255});
    // Covers the last 10 of the 30 green rows, so order matters: 40 * 20 = 800 green pixels
    // remain.
    paint(image, 0, 20, 40, 10, {100, 10, 10, 255});
    // 800 green pixels against 400 red ones; bright pixels do not count.
    EXPECT_EQ(dominantColor(image, {0, 0, 40, 30}), (Color{42, 122, 62}));
    // The 8800 pixels at 250 are the majority of the whole image, yet the answer stays green. The
    // expected colour is a bucket's middle, not the painted value: with buckets four wide, 41
    // falls in 40-43 and gives 42.
    EXPECT_EQ(dominantColor(image, {0, 0, 100, 100}), (Color{42, 122, 62}));
}

TEST(DominantColor, NothingForBrightOrMissingRegions)
{
    // One channel at 140 is enough to leave a pixel out, even with the other two at 20.
    const RgbaImage bright = filled(100, 100, {140, 20, 20, 255});
    EXPECT_EQ(dominantColor(bright, {0, 0, 40, 30}), std::nullopt);
    const RgbaImage image = filled(100, 100, dark);
    // A region wholly outside the image and one of zero width both give no colour instead of
    // failing.
    EXPECT_EQ(dominantColor(image, {200, 200, 40, 30}), std::nullopt);
    EXPECT_EQ(dominantColor(image, {10, 10, 0, 30}), std::nullopt);
    EXPECT_TRUE(dominantColor(image, {90, 90, 40, 30})); // clipped to the image
}

TEST(ShopCosts, ColourRules)
{
    struct Case {
        Color color;
        int cost;
    } cases[] = {
        {{98, 98, 98}, 1},    // grey
        {{42, 122, 62}, 2},   // green
        {{42, 122, 130}, 1},  // green but blue not below green
        {{30, 62, 130}, 3},   // blue
        {{110, 42, 122}, 4},  // purple
        {{130, 102, 30}, 5},  // gold
        {{2, 2, 2}, 1},       // black
    };
    for (const auto& c : cases)
        EXPECT_EQ(costForColor(c.color), c.cost) << c.color.red << "," << c.color.green << "," << c.color.blue;
}

TEST(ShopCosts, EmptyWhenTheShopIsClosed)
{
    // A closed shop gives an empty list, which differs from an open shop whose cards read as 0.
    EXPECT_TRUE(shopCosts(filled(2560, 1440, dark), false).empty());
}

class ShopCards : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ShopCards, ReadsEachCardPatch)
{
    const auto [width, height] = GetParam();
    RgbaImage image = filled(width, height, {250, 250, 250, 255});
    // Index i pairs a colour with a centre. The blue entry is not painted, but it keeps the fourth
    // colour aligned with the fourth centre.
    const std::array<std::uint8_t, 4> colors[] = {{98, 98, 98, 255}, {40, 120, 60, 255}, {30, 60, 130, 255}, {130, 100, 30, 255}};
    const int centers[] = {1055, 1275, 1490, 1710};
    for (int i = 0; i < 4; ++i) {
        // The region's x follows the image height; y, width and height are absolute pixels.
        const double h = height;
        // For the first card at height 1440 this is 1.25 * 1055 - 125 = 1193.75, painted from
        // column 1193. At height 2160 it is 1.875 * 1383.33 - 125 = 2468.75. The distance between
        // cards stays the same at each height, 1.25 * 220 = 275 pixels for the first two.
        const double x = (h / 1152) * ((centers[i] - 2040) / (h / 1440) + 2040) - 125;
        if (i != 2)
            paint(image, static_cast<int>(x), 315, 41, 30, colors[i]);
    }
    // The third card is left bright: no dark pixels, cost 0.
    EXPECT_EQ(shopCosts(image, true), (std::vector<int>{1, 2, 0, 5}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShopCards, ::testing::Values(std::pair{2560, 1440}, std::pair{3840, 2160}, std::pair{1920, 1080}));
