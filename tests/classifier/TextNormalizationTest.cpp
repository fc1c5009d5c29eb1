/*
 * Checks how recognised text is folded to a comparable form and how the stage and board counters
 * are read from it. The tables run each raw string through normalizedText first, and its result
 * then goes to compactText, stageCounter or occupancyCounter. The counter parsers are therefore
 * tested only on folded text, which is why a stage typed with an en dash can match. Sentinel
 * values in the tables mark strings that must give no counter.
 */
#include "EvidenceMatcher.h"
#include "TextNormalization.h"

#include <gtest/gtest.h>

using namespace scenewright;

namespace {
struct NormalizationCase {
    const char* input;
    const char* normalized;
    const char* compact;
};
} // namespace

class NormalizedText : public ::testing::TestWithParam<NormalizationCase> {};

TEST_P(NormalizedText, FoldsAndCompacts)
{
    const auto& c = GetParam();
    EXPECT_EQ(normalizedText(c.input), c.normalized);
    EXPECT_EQ(compactText(normalizedText(c.input)), c.compact);
}

// Folding drops accents after splitting letters, so the Russian short i becomes a plain И and ё
// becomes Е, in phrases as well as in screen text. The compact form then keeps letters and digits
// only, so a lone dash ends up empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedText,
    ::testing::Values(
        NormalizationCase{"Tocker\u2019s Trials", "TOCKER'S TRIALS", "TOCKERSTRIALS"},
        NormalizationCase{"Tocker\u2018s `x", "TOCKER'S 'X", "TOCKERSX"},
        NormalizationCase{"4\u20136", "4-6", "46"},
        NormalizationCase{"4 \u2014 6 \u2212 1", "4 - 6 - 1", "461"},
        NormalizationCase{"\u2014", "-", ""},
        NormalizationCase{"ещё", "ЕЩЕ", "ЕЩЕ"},
        NormalizationCase{"Учётная запись Riot", "УЧЕТНАЯ ЗАПИСЬ RIOT", "УЧЕТНАЯЗАПИСЬRIOT"},
        NormalizationCase{"Бой", "БОИ", "БОИ"},
        NormalizationCase{"café crème", "CAFE CREME", "CAFECREME"},
        NormalizationCase{"straße", "STRASSE", "STRASSE"},
        NormalizationCase{"\uFF2D\uFF41\uFF54\uFF43\uFF48\u3000\uFF11", "MATCH 1", "MATCH1"},
        NormalizationCase{"  time \t bonus\n +12  ", "TIME BONUS +12", "TIMEBONUS12"},
        NormalizationCase{"473/4", "473/4", "4734"},
        NormalizationCase{"\u00A0\u2003", "", ""},
        NormalizationCase{"", "", ""}));

TEST(NormalizedText, TypographicApostropheMatchesAsciiPhrase)
{
    EXPECT_EQ(compactPhrase("TOCKER\u2019S TRIALS"), compactPhrase("TOCKER'S TRIALS"));
    EXPECT_EQ(normalizedText("учётная запись"), normalizedText("УЧЕТНАЯ ЗАПИСЬ"));
}

namespace {
struct CounterCase {
    const char* text;
    const char* stage; // empty: none
};
} // namespace

class StageCounter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(StageCounter, ReadsRoundAndStep)
{
    const auto& c = GetParam();
    const auto stage = stageCounter(normalizedText(c.text));
    if (*c.stage)
        EXPECT_EQ(stage, std::optional<std::string>(c.stage)) << c.text;
    else
        EXPECT_EQ(stage, std::nullopt) << c.text;
}

// The numbers must stand whole: 2-20 is not cut down to 2-2, nor 12-3 to 2-3. Neighbouring letters
// do no harm, as x9-1y shows.
INSTANTIATE_TEST_SUITE_P(Cases, StageCounter,
                         ::testing::Values(CounterCase{"4-6", "4-6"}, CounterCase{"4 - 6", "4-6"},
                                           CounterCase{"4\u20136", "4-6"}, CounterCase{"STAGE 3-2 12:30", "3-2"},
                                           CounterCase{"2-19", "2-19"}, CounterCase{"2-20", ""},
                                           CounterCase{"12-3", ""}, CounterCase{"0-5", ""},
                                           CounterCase{"4-0", ""}, CounterCase{"4/6", ""},
                                           CounterCase{"4-", ""}, CounterCase{"x9-1y", "9-1"}));

namespace {
struct OccupancyCase {
    const char* text;
    int units; // -1: no match
    int capacity;
};
} // namespace

class OccupancyCounter : public ::testing::TestWithParam<OccupancyCase> {};

TEST_P(OccupancyCounter, ReadsTheCounterAtTheEnd)
{
    const auto& c = GetParam();
    const auto counter = occupancyCounter(normalizedText(c.text));
    if (c.units < 0) {
        EXPECT_EQ(counter, std::nullopt) << c.text;
    } else {
        // An assertion rather than an expectation, because the lines below dereference the
        // optional.
        ASSERT_TRUE(counter) << c.text;
        EXPECT_EQ(counter->first, c.units);
        EXPECT_EQ(counter->second, c.capacity);
    }
}

// Only the last digit before the slash counts as units, so 473/4 reads as 3 of 4, and the slash
// itself may be absent, as in 34. Zero units are allowed, zero capacity is not, and text after the
// counter rules it out.
INSTANTIATE_TEST_SUITE_P(Cases, OccupancyCounter,
                         ::testing::Values(OccupancyCase{"3/4", 3, 4}, OccupancyCase{"473/4", 3, 4},
                                           OccupancyCase{"3 / 4", 3, 4}, OccupancyCase{"34", 3, 4},
                                           OccupancyCase{"0/4", 0, 4}, OccupancyCase{"3/4 UNITS", -1, 0},
                                           OccupancyCase{"3/0", -1, 0}, OccupancyCase{"/4", -1, 0}));
