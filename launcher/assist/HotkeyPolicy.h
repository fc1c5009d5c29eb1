#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The rules behind the keyboard hotkeys over the game: which keys act, where they touch
// the Android screen, and whether a key event reaches the emulator. Plain values and
// functions, no I/O, so they run on the input path and test as tables.

enum class BridgeAction { shop, reroll, buyXP, sellUnit, toggleItemsAndTraits, togglePlayersAndDamage };

class HotkeyKeymap;

// Host virtual key codes, named after the key positions of the US layout (the host layer
// maps its own key events to these by physical position, so D is D on any layout).
namespace BridgeKeyboardBinding {
inline constexpr std::uint16_t shop = 49;             // Space
inline constexpr std::uint16_t reroll = 2;            // D
inline constexpr std::uint16_t buyXP = 3;             // F
inline constexpr std::uint16_t sellUnit = 14;         // E
inline constexpr std::uint16_t tab = 48;              // Tab
inline constexpr std::uint16_t playersAndDamage = 9;  // V

// The default keys; a session reads the player's map (HotkeyKeymap) instead.
bool isActionKey(std::uint16_t keyCode);
std::optional<BridgeAction> action(std::uint16_t keyCode);
bool isActionKey(std::uint16_t keyCode, const HotkeyKeymap &keymap);
std::optional<BridgeAction> action(std::uint16_t keyCode, const HotkeyKeymap &keymap);
}

struct BridgePixel {
    int x = 0;
    int y = 0;
    bool operator==(const BridgePixel &) const = default;
};

// A position as fractions of the Android display's width and height, (0, 0) top-left.
struct BridgeRelativePoint {
    double x = 0;
    double y = 0;
    bool operator==(const BridgeRelativePoint &) const = default;

    // Rounded half away from zero, then clamped to the display.
    BridgePixel pixels(int width, int height) const;
};

namespace BridgeHotkeyTarget {
inline constexpr BridgeRelativePoint shop{0.96, 0.93};
inline constexpr BridgeRelativePoint reroll{0.955, 0.79};
inline constexpr BridgeRelativePoint buyXP{0.032, 0.925};
inline constexpr BridgeRelativePoint traits{0.029, 0.04};
inline constexpr BridgeRelativePoint items{0.059, 0.04};
inline constexpr BridgeRelativePoint damage{0.947, 0.04};
inline constexpr BridgeRelativePoint players{0.975, 0.04};
inline constexpr BridgeRelativePoint sellLeft{0.025, 0.94};
inline constexpr BridgeRelativePoint sellRight{0.975, 0.94};
}

enum class BridgeForegroundActivityState { unknown, gameplay, nonGameplay };

enum class BridgeKeyboardEventDisposition { passThrough, consume, hotkey };

// Global screen coordinates in points, origin at the top-left of the main display, y down.
struct BridgeScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const BridgeScreenPoint &) const = default;
};

struct BridgeScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const BridgeScreenRect &) const = default;
};

// The alternating panels of the two toggle keys; both start true with each bridge session.
struct BridgeToggleState {
    bool showTraitsNext = true;
    bool showDamageNext = true;
};

namespace BridgeTapCommand {
// "input tap <x> <y>\n" for the point on a width x height display.
std::string tap(BridgeRelativePoint point, int width, int height);
// The point an action touches; toggles read and flip their flag. None for sellUnit,
// which drags instead (BridgeUnitSale).
std::optional<BridgeRelativePoint> point(BridgeAction action, BridgeToggleState &toggles);
}

namespace BridgeUnitSale {
// Where the cursor sits in the game's content, or none when the window does not look like
// the emulator's (title bar outside -1 ... 80 points) or the cursor is outside the content.
std::optional<BridgeRelativePoint> source(BridgeScreenPoint cursor, BridgeScreenRect window, int width, int height);
// The nearer side of the screen's bottom, where a dropped unit is sold.
BridgeRelativePoint target(BridgeRelativePoint from);
// Press at the unit, wait 80 ms, move to the sell area and release there: one shell line.
std::string command(BridgeRelativePoint from, int width, int height);
}

namespace BridgeAndroidActivityClassifier {
// Reads the activity manager's dump (UTF-8) for its first topResumedActivity line.
BridgeForegroundActivityState classify(std::string_view dumpsysOutput, std::string_view packageName);
// The same for the global edition's package.
BridgeForegroundActivityState classify(std::string_view dumpsysOutput);
}

namespace BridgeKeyboardEventPolicy {
// Control, Option and Command in the host's modifier flags.
inline constexpr std::uint64_t commandModifiersMask = 0x1C0000;

BridgeKeyboardEventDisposition disposition(std::uint16_t keyCode, BridgeForegroundActivityState activity,
                                           std::uint64_t modifierFlags);
// The same with the player's keys as the hotkeys.
BridgeKeyboardEventDisposition disposition(std::uint16_t keyCode, BridgeForegroundActivityState activity,
                                           std::uint64_t modifierFlags, const HotkeyKeymap &keymap);
}
