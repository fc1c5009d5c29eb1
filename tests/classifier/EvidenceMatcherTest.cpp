/*
 * Checks phrase lookup in OCR lines and the choice of lines to report as evidence. The presence
 * checks look at the text of all lines joined together, whereas matchedText tests each line by
 * itself, so a phrase can be present without any line to show for it. Spelling is normalised on
 * both sides first.
 */
#include "EvidenceMatcher.h"
#include "SyntheticLines.h"

#include <gtest/gtest.h>

using namespace scenewright;
using namespace scenewright::testing;
using Strings = std::vector<std::string>;

TEST(EvidenceMatcher, FindsPhrasesAfterNormalisation)
{
    const EvidenceMatcher m(lines({"Tocker\u2019s Trials", "match found!", "учётная запись riot"}));
    EXPECT_TRUE(m.has("TOCKER'S TRIALS"));
    EXPECT_TRUE(m.has("TOCKER\u2019S TRIALS"));
    EXPECT_TRUE(m.has("MATCH FOUND"));
    EXPECT_TRUE(m.has("УЧЕТНАЯ ЗАПИСЬ RIOT"));
    EXPECT_TRUE(m.has("УЧЁТНАЯ ЗАПИСЬ RIOT"));
    EXPECT_FALSE(m.has("MATCH ACCEPTED"));
    // Lines are joined without a separator, spaces and punctuation are gone, and Ё has become Е,
    // which is why both spellings above match.
    EXPECT_EQ(m.compactCorpus(), "TOCKERSTRIALSMATCHFOUNDУЧЕТНАЯЗАПИСЬRIOT");
}

TEST(EvidenceMatcher, PhraseSpanningTwoLinesIsFoundButNotReported)
{
    const EvidenceMatcher m(lines({"READY? MATCH", "FOUND in 3"}));
    EXPECT_TRUE(m.has("MATCH FOUND"));
    EXPECT_EQ(m.matchedText({"MATCH FOUND"}, 4), Strings{});
}

TEST(EvidenceMatcher, DashOnlyLineStaysButNeverMatches)
{
    const auto dash = line("\u2014");
    EXPECT_EQ(dash.normalized, "-");
    EXPECT_EQ(dash.compact, "");
    const EvidenceMatcher m({dash});
    // These phrases compact to nothing, and an empty string is found in every text, so they have
    // to be refused explicitly.
    EXPECT_FALSE(m.has("-"));
    EXPECT_FALSE(m.has("\u2014"));
    EXPECT_FALSE(m.has(""));
    EXPECT_EQ(m.matchedText({"-", "\u2014", "A"}, 4), Strings{});
}

TEST(EvidenceMatcher, MatchedTextKeepsLineOrderWithoutRepeatsUpToTheLimit)
{
    const EvidenceMatcher m(lines({"ACCEPT", "MATCH FOUND", "ACCEPT", "READY CHECK", "MATCH FOUND 2", "ACCEPT NOW"}));
    // The second ACCEPT takes up no place in the limit, so ACCEPT NOW still fits as the fourth.
    EXPECT_EQ(m.matchedText({"MATCH FOUND", "ACCEPT"}, 4), (Strings{"ACCEPT", "MATCH FOUND", "MATCH FOUND 2", "ACCEPT NOW"}));
    EXPECT_EQ(m.matchedText({"MATCH FOUND", "ACCEPT"}, 2), (Strings{"ACCEPT", "MATCH FOUND"}));
    EXPECT_EQ(m.matchedText({"READY CHECK"}, 4), (Strings{"READY CHECK"}));
    EXPECT_EQ(m.matchedText({"ACCEPT"}, 0), Strings{});
}

TEST(EvidenceMatcher, AnyAllAndCount)
{
    const EvidenceMatcher m(lines({"NORMAL", "RANKED"}));
    EXPECT_TRUE(m.hasAny({"DOUBLE UP", "RANKED"}));
    EXPECT_FALSE(m.hasAny({"DOUBLE UP"}));
    EXPECT_FALSE(m.hasAny({}));
    EXPECT_TRUE(m.hasAll({"NORMAL", "RANKED"}));
    EXPECT_FALSE(m.hasAll({"NORMAL", "DOUBLE UP"}));
    EXPECT_EQ(m.countPresent({"NORMAL", "DOUBLE UP", "RANKED", "TOCKER'S TRIALS"}), 2u);
}
