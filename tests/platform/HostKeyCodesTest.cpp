#include "HostKeyCodes.h"

#include <gtest/gtest.h>

#include <set>

TEST(HostKeyCodesTest, X11KeycodesMapByPhysicalPosition)
{
    // evdev keycodes as Xvfb and every modern X server number them (scan code + 8).
    const std::pair<int, int> cases[] = {
        {40, 2},   // D
        {41, 3},   // F
        {26, 14},  // E
        {55, 9},   // V
        {65, 49},  // Space
        {23, 48},  // Tab
        {38, 0},   // A
        {24, 12},  // Q
        {9, 53},   // Escape
        {36, 36},  // Return
        {37, 59},  // Left Control
        {50, 56},  // Left Shift
        {64, 58},  // Left Alt
        {133, 55}, // Left Meta
        {111, 126}, // Up
        {119, 117}, // Delete
        {10, 18},  // 1
        {19, 29},  // 0
    };
    for (auto [keycode, expected] : cases)
        EXPECT_EQ(HostKeyCodes::fromX11Keycode(std::uint8_t(keycode)), std::uint16_t(expected)) << keycode;
    EXPECT_EQ(HostKeyCodes::fromX11Keycode(0), std::nullopt);
    EXPECT_EQ(HostKeyCodes::fromX11Keycode(255), std::nullopt);
    EXPECT_EQ(HostKeyCodes::fromX11Keycode(78), std::nullopt); // Scroll Lock has no place on a Mac
    // No two keys share a host code.
    std::set<std::uint16_t> seen;
    for (int keycode = 0; keycode < 256; ++keycode)
        if (auto code = HostKeyCodes::fromX11Keycode(std::uint8_t(keycode))) {
            EXPECT_TRUE(seen.insert(*code).second) << keycode;
        }
}
