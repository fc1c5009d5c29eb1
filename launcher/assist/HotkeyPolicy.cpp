/*
 * Turns key codes, cursor positions and device text into decisions and shell lines, with no input
 * or output of its own. A key event goes to disposition, which weighs the activity state that
 * classify read from the device's dump; a hotkey's action then becomes either one tap through
 * point and tap, or a drag through source and command. Positions travel as fractions of the
 * display and become pixels only when a shell line is built, so one table of targets serves
 * different display sizes. The one state changed here is the caller's BridgeToggleState, which
 * point flips.
 */
#include "HotkeyPolicy.h"

#include "AndroidDevice.h"
#include "GameOptions.h"
#include "HotkeyKeymap.h"

#include <algorithm>
#include <cmath>

namespace BridgeKeyboardBinding {
std::optional<BridgeAction> action(std::uint16_t keyCode)
{
    switch (keyCode) {
    case shop: return BridgeAction::shop;
    case reroll: return BridgeAction::reroll;
    case buyXP: return BridgeAction::buyXP;
    case sellUnit: return BridgeAction::sellUnit;
    case tab: return BridgeAction::toggleItemsAndTraits;
    case playersAndDamage: return BridgeAction::togglePlayersAndDamage;
    default: return std::nullopt;
    }
}

bool isActionKey(std::uint16_t keyCode) { return action(keyCode).has_value(); }

std::optional<BridgeAction> action(std::uint16_t keyCode, const HotkeyKeymap &keymap) { return keymap.action(keyCode); }
bool isActionKey(std::uint16_t keyCode, const HotkeyKeymap &keymap) { return keymap.isActionKey(keyCode); }
}

namespace {
int toPixel(double fraction, int size)
{
    // An empty display would give the last clamp an upper bound below its lower one, which
    // std::clamp does not allow.
    if (size <= 0)
        return 0;
    double scaled = double(size) * fraction;
    // NaN compares false with both bounds, so clamp would hand it on to lround, whose result for
    // it is unspecified.
    if (std::isnan(scaled))
        return 0;
    // Clamp before rounding so no out-of-range double is converted to an integer.
    scaled = std::clamp(scaled, -1.0, double(size));
    long rounded = std::lround(scaled);
    // The last valid pixel is size - 1: a fraction of 1.0 on 1920 scales to 1920 and ends as 1919.
    return int(std::clamp<long>(rounded, 0, size - 1));
}
}

BridgePixel BridgeRelativePoint::pixels(int width, int height) const
{
    return {toPixel(x, width), toPixel(y, height)};
}

namespace BridgeTapCommand {
// On a 1920 x 1080 display the shop target gives 1843.2 and 1004.4, so the line reads "input tap
// 1843 1004". The newline makes the shell run it at once.
std::string tap(BridgeRelativePoint point, int width, int height)
{
    BridgePixel pixel = point.pixels(width, height);
    return "input tap " + std::to_string(pixel.x) + ' ' + std::to_string(pixel.y) + '\n';
}

std::optional<BridgeRelativePoint> point(BridgeAction action, BridgeToggleState &toggles)
{
    switch (action) {
    case BridgeAction::shop: return BridgeHotkeyTarget::shop;
    case BridgeAction::reroll: return BridgeHotkeyTarget::reroll;
    case BridgeAction::buyXP: return BridgeHotkeyTarget::buyXP;
    case BridgeAction::sellUnit: return std::nullopt;
    case BridgeAction::toggleItemsAndTraits: {
        // The flag is read before it is flipped: from the initial true, the first press touches
        // traits, the second items, the third traits again. It follows the presses, not what the
        // game really shows.
        bool traits = toggles.showTraitsNext;
        toggles.showTraitsNext = !traits;
        return traits ? BridgeHotkeyTarget::traits : BridgeHotkeyTarget::items;
    }
    case BridgeAction::togglePlayersAndDamage: {
        bool damage = toggles.showDamageNext;
        toggles.showDamageNext = !damage;
        return damage ? BridgeHotkeyTarget::damage : BridgeHotkeyTarget::players;
    }
    }
    return std::nullopt;
}
}

namespace BridgeUnitSale {
std::optional<BridgeRelativePoint> source(BridgeScreenPoint cursor, BridgeScreenRect window, int width, int height)
{
    // The negated comparison also turns away a NaN width, which "width <= 0" would let through to
    // the divisions below.
    if (width <= 0 || height <= 0 || !(window.width > 0))
        return std::nullopt;
    // The game fills the window's width at the display's aspect ratio; the rest is title bar.
    double contentHeight = window.width * double(height) / double(width);
    // For a 1280 x 748 window and a 1920 x 1080 display the content is 720 high, which leaves a
    // title bar of 28.
    double titleBar = window.height - contentHeight;
    if (!(titleBar >= -1 && titleBar <= 80))
        return std::nullopt;
    double left = window.x;
    // The content is aligned to the window's bottom edge, so its top lies below the title bar.
    double top = window.y + window.height - contentHeight;
    // The right and bottom edges are excluded, as the first point past the content belongs to
    // whatever lies beside it.
    if (!(cursor.x >= left && cursor.x < left + window.width && cursor.y >= top && cursor.y < top + contentHeight))
        return std::nullopt;
    // With that 1280 x 748 window at (100, 50), top is 78, and a cursor at (740, 438) gives (0.5,
    // 0.5).
    return BridgeRelativePoint{(cursor.x - left) / window.width, (cursor.y - top) / contentHeight};
}

BridgeRelativePoint target(BridgeRelativePoint from)
{
    // A unit exactly in the middle goes to the left side.
    return from.x <= 0.5 ? BridgeHotkeyTarget::sellLeft : BridgeHotkeyTarget::sellRight;
}

// From (0.5, 0.5) on 1920 x 1080 this presses at 960 540, then moves to and releases at 48 1015.
// The parts are joined by semicolons, so the shell still sends UP when an earlier part fails and
// the touch is not left down.
std::string command(BridgeRelativePoint from, int width, int height)
{
    BridgePixel s = from.pixels(width, height);
    BridgePixel t = target(from).pixels(width, height);
    return "input motionevent DOWN " + std::to_string(s.x) + ' ' + std::to_string(s.y) + "; sleep 0.08; "
           + "input motionevent MOVE " + std::to_string(t.x) + ' ' + std::to_string(t.y) + "; "
           + "input motionevent UP " + std::to_string(t.x) + ' ' + std::to_string(t.y) + '\n';
}
}

namespace {
// Length of the whitespace character at the start of `text` (UTF-8), or 0 when there is none.
// Covers ASCII white space and the Unicode space separators the device could print.
size_t whitespaceLength(std::string_view text)
{
    // The text must not be empty; classify checks that before both of its calls.
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    // substr shortens the prefix when less text is left, so a sequence cut off at the end compares
    // unequal instead of being read past.
    auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
    if (starts("\xC2\x85") || starts("\xC2\xA0"))
        return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF")
        || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
        return 3;
    // In valid UTF-8 the third byte is at least 0x80, so the upper bound alone limits the range.
    if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80
        && static_cast<unsigned char>(text[2]) <= 0x8A)
        return 3; // U+2000 ... U+200A
    return 0;
}

std::string_view trimmed(std::string_view word)
{
    // Only the ends are stripped: "com.example/.Main}" becomes "com.example/.Main", while the same
    // characters inside a word stay.
    constexpr std::string_view edges = "{}(),";
    size_t begin = word.find_first_not_of(edges);
    if (begin == std::string_view::npos)
        return {};
    size_t end = word.find_last_not_of(edges);
    return word.substr(begin, end - begin + 1);
}
}

namespace BridgeAndroidActivityClassifier {
BridgeForegroundActivityState classify(std::string_view dumpsysOutput, std::string_view packageName)
{
    constexpr std::string_view marker = "topResumedActivity=";
    // The first line holding the marker; empty lines hold nothing, so skipping them is implied.
    size_t found = dumpsysOutput.find(marker);
    if (found == std::string_view::npos)
        return BridgeForegroundActivityState::unknown;
    // The search must stop at this line's end, or a marker with no component would pick up one
    // from a later line.
    size_t lineEnd = dumpsysOutput.find('\n', found);
    std::string_view rest = dumpsysOutput.substr(found + marker.size(),
                                                 lineEnd == std::string_view::npos ? std::string_view::npos
                                                                                   : lineEnd - found - marker.size());
    // The views below point into dumpsysOutput and copy nothing, so they hold only as long as the
    // caller's text.
    std::string_view component;
    while (!rest.empty()) {
        if (size_t space = whitespaceLength(rest)) {
            rest.remove_prefix(space);
            continue;
        }
        // Stepping by single bytes is enough: a multi-byte space is recognised at its lead byte,
        // and the word ends just before it.
        size_t end = 0;
        while (end < rest.size() && whitespaceLength(rest.substr(end)) == 0)
            ++end;
        std::string_view word = trimmed(rest.substr(0, end));
        rest.remove_prefix(end);
        // The first word with a slash wins. In "ActivityRecord{1a2b u0 com.example/.Main t5}" the
        // first two words have none, so the third is taken.
        if (word.find('/') != std::string_view::npos) {
            component = word;
            break;
        }
    }
    if (component.empty())
        return BridgeForegroundActivityState::unknown;
    size_t slash = component.find('/');
    std::string_view package = component.substr(0, slash);
    std::string_view activity = component.substr(slash + 1);
    if (activity.empty())
        return BridgeForegroundActivityState::unknown;
    // Both halves are compared as exact text, so a shortened activity name is not expanded before
    // the comparison.
    if (package == packageName && activity == AndroidDevice::gameActivity)
        return BridgeForegroundActivityState::gameplay;
    return BridgeForegroundActivityState::nonGameplay;
}

BridgeForegroundActivityState classify(std::string_view dumpsysOutput)
{
    // Built once, on the first call, and kept for the life of the process, so the view passed on
    // never dangles.
    static const std::string globalPackage = GameEdition(GameEdition::global).packageName().toStdString();
    return classify(dumpsysOutput, globalPackage);
}
}

namespace BridgeKeyboardEventPolicy {
BridgeKeyboardEventDisposition disposition(std::uint16_t keyCode, BridgeForegroundActivityState activity,
                                           std::uint64_t modifierFlags, const HotkeyKeymap &keymap)
{
    // An unknown state counts as not in the game, so a failed or outdated query leaves the
    // keyboard working normally. One of the masked modifiers is enough to let the key pass; Shift
    // is not among them.
    if (activity != BridgeForegroundActivityState::gameplay || (modifierFlags & commandModifiersMask) != 0)
        return BridgeKeyboardEventDisposition::passThrough;
    // In the game even unmapped keys are kept from the emulator.
    return keymap.isActionKey(keyCode) ? BridgeKeyboardEventDisposition::hotkey
                                       : BridgeKeyboardEventDisposition::consume;
}

BridgeKeyboardEventDisposition disposition(std::uint16_t keyCode, BridgeForegroundActivityState activity,
                                           std::uint64_t modifierFlags)
{
    return disposition(keyCode, activity, modifierFlags, HotkeyKeymap::defaults());
}
}
