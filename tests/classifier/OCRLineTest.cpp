#include "OCRLine.h"

#include <gtest/gtest.h>

using namespace scenewright;

namespace {

TextObservation observation(const std::string& text, double x, double y, double height = 0.03)
{
    return TextObservation{text, 0.5f, NormalizedRect{x, y, 0.1, height}};
}

std::vector<std::string> texts(const std::vector<OCRLine>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(l.text);
    return out;
}

} // namespace

TEST(LinesFromObservations, TopToBottomThenLeftToRightWithinARow)
{
    // Middles within 0.01 of each other share a row; the earlier observation stays first on ties.
    const auto lines = linesFromObservations({observation("low", 0.1, 0.2), observation("right", 0.6, 0.805),
                                              observation("left", 0.2, 0.8), observation("top", 0.9, 0.9),
                                              observation("same-x-first", 0.4, 0.5), observation("same-x-second", 0.4, 0.5)},
                                             0.008);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"top", "left", "right", "same-x-first", "same-x-second", "low"}));
}

TEST(LinesFromObservations, DropsEmptyTextAndLinesBelowTheMinimumHeight)
{
    const auto lines = linesFromObservations({observation("  \t ", 0.1, 0.9), observation("tiny", 0.1, 0.8, 0.0079),
                                              observation("\u2014", 0.1, 0.7), observation("Play", 0.1, 0.6, 0.008)},
                                             0.008);
    ASSERT_EQ(texts(lines), (std::vector<std::string>{"\u2014", "Play"}));
    EXPECT_EQ(lines[0].normalized, "-");
    EXPECT_EQ(lines[0].compact, "");
    EXPECT_EQ(lines[1].normalized, "PLAY");
    EXPECT_EQ(lines[1].compact, "PLAY");
    EXPECT_FLOAT_EQ(lines[1].confidence, 0.5f);
    EXPECT_EQ(lines[1].boundingBox, (NormalizedRect{0.1, 0.6, 0.1, 0.008}));
}

TEST(LinesFromObservations, ToleranceChainsDoNotBreakTheSort)
{
    // Each neighbour is within the row tolerance of the next, the ends are not: a comparison
    // that is not a strict weak order. The sort still terminates with every line present.
    std::vector<TextObservation> chain;
    for (int i = 0; i < 200; ++i)
        chain.push_back(observation(std::to_string(i), (i * 37 % 100) / 100.0, 0.5 + (i % 7) * 0.006));
    const auto lines = linesFromObservations(chain, 0.008);
    EXPECT_EQ(lines.size(), 200u);
}
