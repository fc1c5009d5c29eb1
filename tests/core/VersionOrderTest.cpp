/*
 * Checks a version comparison against a table of pairs, asking each pair both ways round so that
 * the sign must flip with the operands.
 */
#include "VersionOrder.h"

#include <gtest/gtest.h>

// The order the launcher's update check and the web API both use.
TEST(VersionOrder, NumbersThenPreReleasesAndBuildMetadataIgnored)
{
    const struct {
        const char *left, *right;
        // 1 when left is newer, -1 when it is older, 0 when they rank equal; the match is exact,
        // so a result of 2 would fail.
        int expected;
    } cases[] = {
        {"1.5+7", "1.4", 1},         {"1.5+7", "1.5", 0},          {"1.5.0+7", "1.5.0+8", 0},
        {"1.4", "1.4.0", 0},         {"0", "0.0.0.0", 0},          {"1.10.0", "1.9.9", 1},
        {"1.4.2", "1.4.10", -1},     {"2.0.0-beta.1", "2.0.0", -1}, {"2.0.0-beta.2", "2.0.0-beta.1", 1},
        {"2.0.0-beta.10", "2.0.0-beta.2", 1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-rc.1", "1.0.0", -1}, {"1.5.0-beta.1", "1.4.9", 1}, {"1.5.0-beta+exp.sha.5114f85", "1.5.0-beta", 0},
        {"1.5-rc.1+7", "1.5.0-rc.1", 0}, {"1.5.0-rc.1", "1.5.0+7", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VersionOrder::compare(c.left, c.right), c.expected) << c.left << " vs " << c.right;
        // Negating 0 leaves 0, so equal pairs must be equal both ways.
        EXPECT_EQ(VersionOrder::compare(c.right, c.left), -c.expected) << c.right << " vs " << c.left;
    }
}
