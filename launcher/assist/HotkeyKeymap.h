#pragma once

#include "HotkeyPolicy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which host key (by physical position, as BridgeKeyboardBinding's codes) triggers each
// hotkey action; an action may have no key (turned off). Plain value: the player's map is
// stored in the user defaults and handed to each bridge session as it starts.
class HotkeyKeymap {
public:
    static constexpr std::size_t actionCount = 6;
    static constexpr std::array<BridgeAction, actionCount> actions{
        BridgeAction::shop,     BridgeAction::reroll,
        BridgeAction::buyXP,    BridgeAction::sellUnit,
        BridgeAction::toggleItemsAndTraits, BridgeAction::togglePlayersAndDamage};

    // The fixed six of BridgeKeyboardBinding.
    static HotkeyKeymap defaults();

    std::optional<std::uint16_t> key(BridgeAction action) const;
    std::optional<BridgeAction> action(std::uint16_t keyCode) const;
    bool isActionKey(std::uint16_t keyCode) const { return action(keyCode).has_value(); }
    bool isDefault() const { return *this == defaults(); }

    enum class Refusal { reservedKey, unknownKey, alreadyBound };
    struct Change;
    // The map with `action` on `keyCode`, or why that key cannot be bound.
    Change bound(BridgeAction action, std::uint16_t keyCode) const;
    HotkeyKeymap turnedOff(BridgeAction action) const;

    // One versioned value for the user defaults: {"version":1,"keys":{"shop":49,...,"reroll":null}}.
    std::string storedValue() const;
    struct Restored;
    // An unreadable, unknown-version or conflicting value gives the defaults and the reason.
    static Restored restore(std::string_view storedValue);

    bool operator==(const HotkeyKeymap &) const = default;

private:
    std::array<std::optional<std::uint16_t>, actionCount> m_keys{};
};

struct HotkeyKeymap::Change {
    std::optional<HotkeyKeymap> keymap;
    std::optional<Refusal> refusal;
    // With alreadyBound: the action that holds the key.
    std::optional<BridgeAction> holder;
};

struct HotkeyKeymap::Restored {
    HotkeyKeymap keymap;
    // Why the stored value was not used; none when it was (or nothing was stored).
    std::optional<std::string> problem;
};

namespace HotkeyKeys {
// The key's name on a US layout ("D", "Space", "F5", "Keypad 1"), or none for a code
// without one.
std::optional<std::string_view> name(std::uint16_t keyCode);
// The code of a name, case-insensitively ("r", "space", "F5").
std::optional<std::uint16_t> code(std::string_view name);
// Keys the window and the system keep: Escape, Return, Enter and the modifiers.
bool isReserved(std::uint16_t keyCode);
}

namespace HotkeyActions {
// The action's stored name ("shop", "reroll", "buyXP", ...).
std::string_view rawName(BridgeAction action);
std::optional<BridgeAction> fromRawName(std::string_view name);
// What the action does, for the summary and the settings ("shop", "reroll", "XP", ...).
std::string_view summaryLabel(BridgeAction action);
// "Space — shop  •  D — reroll  • ...  •  Control + Fn + F — fill window." for the bound keys.
std::string summary(const HotkeyKeymap &keymap);
// One line saying why a key was refused, for the settings and the command line.
std::string refusalText(const HotkeyKeymap::Change &change, std::uint16_t keyCode);
}
