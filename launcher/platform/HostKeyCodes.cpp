#include "HostKeyCodes.h"

#include <array>

namespace {
// Kernel scan codes (linux/input-event-codes.h, US positions) to host virtual key codes.
struct Position {
    std::uint8_t scanCode;
    std::uint16_t hostKey;
};
constexpr Position positions[] = {
    {1, 0x35},   // Escape
    {2, 0x12},  {3, 0x13},  {4, 0x14},  {5, 0x15},  {6, 0x17},  {7, 0x16}, // 1 ... 6
    {8, 0x1A},  {9, 0x1C},  {10, 0x19}, {11, 0x1D},                        // 7 8 9 0
    {12, 0x1B}, {13, 0x18}, // - =
    {14, 0x33}, // Backspace (Delete)
    {15, 0x30}, // Tab
    {16, 0x0C}, {17, 0x0D}, {18, 0x0E}, {19, 0x0F}, {20, 0x11}, // Q W E R T
    {21, 0x10}, {22, 0x20}, {23, 0x22}, {24, 0x1F}, {25, 0x23}, // Y U I O P
    {26, 0x21}, {27, 0x1E}, // [ ]
    {28, 0x24}, // Return
    {29, 0x3B}, // Left Control
    {30, 0x00}, {31, 0x01}, {32, 0x02}, {33, 0x03}, {34, 0x05}, // A S D F G
    {35, 0x04}, {36, 0x26}, {37, 0x28}, {38, 0x25},             // H J K L
    {39, 0x29}, {40, 0x27}, {41, 0x32}, // ; ' `
    {42, 0x38}, // Left Shift
    {43, 0x2A}, // Backslash
    {44, 0x06}, {45, 0x07}, {46, 0x08}, {47, 0x09}, {48, 0x0B}, // Z X C V B
    {49, 0x2D}, {50, 0x2E}, // N M
    {51, 0x2B}, {52, 0x2F}, {53, 0x2C}, // , . /
    {54, 0x3C}, // Right Shift
    {55, 0x43}, // Keypad *
    {56, 0x3A}, // Left Alt (Option)
    {57, 0x31}, // Space
    {58, 0x39}, // Caps Lock
    {59, 0x7A}, {60, 0x78}, {61, 0x63}, {62, 0x76}, {63, 0x60}, // F1 ... F5
    {64, 0x61}, {65, 0x62}, {66, 0x64}, {67, 0x65}, {68, 0x6D}, // F6 ... F10
    {69, 0x47}, // Num Lock (Keypad Clear)
    {71, 0x59}, {72, 0x5B}, {73, 0x5C}, {74, 0x4E}, // Keypad 7 8 9 -
    {75, 0x56}, {76, 0x57}, {77, 0x58}, {78, 0x45}, // Keypad 4 5 6 +
    {79, 0x53}, {80, 0x54}, {81, 0x55},             // Keypad 1 2 3
    {82, 0x52}, {83, 0x41},                         // Keypad 0 .
    {86, 0x0A}, // the ISO key beside Left Shift
    {87, 0x67}, {88, 0x6F}, // F11 F12
    {89, 0x5E}, // JIS underscore (Ro)
    {96, 0x4C}, // Keypad Enter
    {97, 0x3E}, // Right Control
    {98, 0x4B}, // Keypad /
    {100, 0x3D}, // Right Alt (Option)
    {102, 0x73}, {103, 0x7E}, {104, 0x74}, // Home Up PageUp
    {105, 0x7B}, {106, 0x7C}, {107, 0x77}, // Left Right End
    {108, 0x7D}, {109, 0x79},              // Down PageDown
    {110, 0x72}, {111, 0x75}, // Insert (Help), Delete (Forward Delete)
    {113, 0x4A}, {114, 0x49}, {115, 0x48}, // Mute, Volume Down, Volume Up
    {117, 0x51}, // Keypad =
    {121, 0x5F}, // Keypad , (JIS)
    {124, 0x5D}, // Yen
    {125, 0x37}, {126, 0x36}, // Left and Right Meta (Command)
    {183, 0x69}, {184, 0x6B}, {185, 0x71}, {186, 0x6A}, // F13 ... F16
    {187, 0x40}, {188, 0x4F}, {189, 0x50}, {190, 0x5A}, // F17 ... F20
};

constexpr std::uint16_t none = 0xFFFF;

constexpr std::array<std::uint16_t, 256> buildTable()
{
    std::array<std::uint16_t, 256> table{};
    for (auto &entry : table)
        entry = none;
    for (const Position &position : positions)
        if (position.scanCode + 8 < 256)
            table[position.scanCode + 8] = position.hostKey;
    return table;
}

constexpr std::array<std::uint16_t, 256> x11Table = buildTable();
}

namespace HostKeyCodes {
std::optional<std::uint16_t> fromX11Keycode(std::uint8_t keycode)
{
    std::uint16_t key = x11Table[keycode];
    if (key == none)
        return std::nullopt;
    return key;
}

std::optional<std::uint16_t> fromNativeKeyEvent(std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey)
{
#if defined(__APPLE__)
    (void)nativeScanCode;
    // macOS's virtual key codes end at 0x7F.
    if (nativeVirtualKey > 0x7F)
        return std::nullopt;
    return std::uint16_t(nativeVirtualKey);
#else
    (void)nativeVirtualKey;
    if (nativeScanCode == 0 || nativeScanCode > 0xFF)
        return std::nullopt;
    return fromX11Keycode(std::uint8_t(nativeScanCode));
#endif
}
}
