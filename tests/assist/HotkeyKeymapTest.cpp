/*
 * Checks the table that links each hotkey action to a key, from changing it to storing it. A
 * HotkeyKeymap is changed by copy: bound gives back either a new keymap or a refusal, and
 * turnedOff gives back a new keymap, so the result has to be kept. The event policy reads a keymap
 * to decide what becomes of a key press, while HotkeyActions and HotkeyKeys turn actions, codes
 * and refusals into text. storedValue and restore carry a keymap through JSON, where a bad value
 * yields the defaults together with a problem text.
 */
#include "HotkeyKeymap.h"

#include <gtest/gtest.h>

namespace {
// Key codes in hexadecimal; the stored JSON below shows them in decimal: R is 15, D 2, Q 12, Space
// 49 and F5 96.
constexpr std::uint16_t keyR = 0x0F, keyD = 0x02, keyQ = 0x0C, keySpace = 0x31, keyF5 = 0x60;

// Binds a key that the test expects to be accepted. On a refusal it records a failure with the
// refusal text and returns the keymap unchanged, so the caller can go on. EXPECT is needed because
// the ASSERT macros work only in functions that return void.
HotkeyKeymap bound(const HotkeyKeymap &keymap, BridgeAction action, std::uint16_t key)
{
    const HotkeyKeymap::Change change = keymap.bound(action, key);
    EXPECT_TRUE(change.keymap) << HotkeyActions::refusalText(change, key);
    return change.keymap.value_or(keymap);
}
}

TEST(HotkeyKeymapTest, DefaultsAreTheFixedSix)
{
    const HotkeyKeymap keymap = HotkeyKeymap::defaults();
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int key = 0; key <= 0xFFFF; ++key) {
        ASSERT_EQ(keymap.action(std::uint16_t(key)), BridgeKeyboardBinding::action(std::uint16_t(key))) << key;
        // Leaving the keymap out must mean the same as passing the defaults, for each code and not
        // just the six bound ones.
        ASSERT_EQ(BridgeKeyboardEventPolicy::disposition(std::uint16_t(key), BridgeForegroundActivityState::gameplay, 0, keymap),
                  BridgeKeyboardEventPolicy::disposition(std::uint16_t(key), BridgeForegroundActivityState::gameplay, 0))
            << key;
    }
    // The summary follows the order of the actions, not of the key codes. The window shortcut at
    // its end is no BridgeAction and stays there whatever the keymap holds.
    EXPECT_EQ(HotkeyActions::summary(keymap),
              "Space \u2014 shop  \u2022  D \u2014 reroll  \u2022  F \u2014 XP  \u2022  E \u2014 sell unit under cursor  \u2022  "
              "Tab \u2014 items/traits  \u2022  V \u2014 players/damage  \u2022  Control + Fn + F \u2014 fill window.");
}

TEST(HotkeyKeymapTest, ARemappedKeyActsAndTheOldOneIsAnOrdinaryKey)
{
    HotkeyKeymap keymap = bound(HotkeyKeymap::defaults(), BridgeAction::reroll, keyR);
    // turnedOff leaves its object as it was, so without the assignment the action would still be
    // on.
    keymap = keymap.turnedOff(BridgeAction::togglePlayersAndDamage);
    using Disposition = BridgeKeyboardEventDisposition;
    // Captures the keymap by reference, so it judges keys by the keymap as changed above.
    const auto disposition = [&](std::uint16_t key, std::uint64_t modifiers = 0) {
        return BridgeKeyboardEventPolicy::disposition(key, BridgeForegroundActivityState::gameplay, modifiers, keymap);
    };
    EXPECT_EQ(keymap.action(keyR), BridgeAction::reroll);
    EXPECT_EQ(disposition(keyR), Disposition::hotkey);
    EXPECT_EQ(keymap.action(keyD), std::nullopt);
    // In gameplay a key without an action is withheld rather than passed on, so freeing D does not
    // hand it to the game.
    EXPECT_EQ(disposition(keyD), Disposition::consume);
    EXPECT_EQ(keymap.key(BridgeAction::togglePlayersAndDamage), std::nullopt);
    EXPECT_EQ(disposition(BridgeKeyboardBinding::playersAndDamage), Disposition::consume);
    // Modifiers and the activity rule hold for the new keys as for the old.
    EXPECT_EQ(disposition(keyR, BridgeKeyboardEventPolicy::commandModifiersMask), Disposition::passThrough);
    EXPECT_EQ(BridgeKeyboardEventPolicy::disposition(keyR, BridgeForegroundActivityState::nonGameplay, 0, keymap),
              Disposition::passThrough);
    // R takes the place of D in the line, and the action that was turned off disappears from it
    // instead of being shown without a key.
    EXPECT_EQ(HotkeyActions::summary(keymap),
              "Space \u2014 shop  \u2022  R \u2014 reroll  \u2022  F \u2014 XP  \u2022  E \u2014 sell unit under cursor  \u2022  "
              "Tab \u2014 items/traits  \u2022  Control + Fn + F \u2014 fill window.");
    // Binding an action to the key it already has changes nothing.
    EXPECT_EQ(bound(keymap, BridgeAction::reroll, keyR), keymap);
}

TEST(HotkeyKeymapTest, RefusesReservedUnknownAndTakenKeys)
{
    struct Case {
        std::uint16_t key;
        HotkeyKeymap::Refusal refusal;
        std::string text;
    };
    // Reserved keys are refused whether or not an action uses them, and a code that has no name is
    // refused as unknown. A taken key is reported with the action that holds it, which the player
    // would have to move or turn off first.
    const Case cases[] = {
        {0x35, HotkeyKeymap::Refusal::reservedKey, "Escape is kept for the window and the system; choose another key."},
        {0x24, HotkeyKeymap::Refusal::reservedKey, "Return is kept for the window and the system; choose another key."},
        {0x4C, HotkeyKeymap::Refusal::reservedKey, "Enter is kept for the window and the system; choose another key."},
        {0x38, HotkeyKeymap::Refusal::reservedKey, "Shift is kept for the window and the system; choose another key."},
        {0x3B, HotkeyKeymap::Refusal::reservedKey, "Control is kept for the window and the system; choose another key."},
        {0x37, HotkeyKeymap::Refusal::reservedKey, "Command is kept for the window and the system; choose another key."},
        {0x3A, HotkeyKeymap::Refusal::reservedKey, "Option is kept for the window and the system; choose another key."},
        {0x39, HotkeyKeymap::Refusal::reservedKey, "Caps Lock is kept for the window and the system; choose another key."},
        {0x3F, HotkeyKeymap::Refusal::reservedKey, "Fn is kept for the window and the system; choose another key."},
        {0x80, HotkeyKeymap::Refusal::unknownKey,
         "This key cannot be used as a hotkey; choose a letter, digit or function key."},
        {keySpace, HotkeyKeymap::Refusal::alreadyBound, "Space already triggers shop."},
        {BridgeKeyboardBinding::tab, HotkeyKeymap::Refusal::alreadyBound, "Tab already triggers items/traits."},
    };
    const HotkeyKeymap keymap = HotkeyKeymap::defaults();
    for (const Case &c : cases) {
        // Each case starts again from the defaults, since bound does not alter the keymap it is
        // called on.
        const HotkeyKeymap::Change change = keymap.bound(BridgeAction::reroll, c.key);
        EXPECT_FALSE(change.keymap) << c.key;
        EXPECT_EQ(change.refusal, c.refusal) << c.key;
        EXPECT_EQ(HotkeyActions::refusalText(change, c.key), c.text) << c.key;
    }
    // A key freed by turning its action off can be taken.
    EXPECT_TRUE(keymap.turnedOff(BridgeAction::shop).bound(BridgeAction::reroll, keySpace).keymap);
}

TEST(HotkeyKeymapTest, StoredValueRoundTripsAndBadValuesFallBackToTheDefaults)
{
    HotkeyKeymap changed = bound(HotkeyKeymap::defaults(), BridgeAction::reroll, keyQ);
    changed = bound(changed, BridgeAction::buyXP, keyF5).turnedOff(BridgeAction::sellUnit);
    // An action that is off is written as null rather than left out, because restore gives an
    // action missing from the value its default key. Leaving sellUnit out would turn it on again.
    EXPECT_EQ(changed.storedValue(), "{\"version\":1,\"keys\":{\"shop\":49,\"reroll\":12,\"buyXP\":96,\"sellUnit\":null,"
                                     "\"toggleItemsAndTraits\":48,\"togglePlayersAndDamage\":9}}");
    const HotkeyKeymap::Restored restored = HotkeyKeymap::restore(changed.storedValue());
    EXPECT_EQ(restored.keymap, changed);
    EXPECT_EQ(restored.problem, std::nullopt);

    EXPECT_EQ(HotkeyKeymap::restore("").keymap, HotkeyKeymap::defaults());
    EXPECT_EQ(HotkeyKeymap::restore("").problem, std::nullopt);
    // Two actions swapping their keys is no conflict; a value naming one action keeps the others.
    EXPECT_EQ(HotkeyKeymap::restore(R"({"version":1,"keys":{"shop":2,"reroll":49}})").keymap.action(keySpace),
              BridgeAction::reroll);
    // The code 15 is R; the five actions that are not named keep their default keys.
    EXPECT_EQ(HotkeyKeymap::restore(R"({"version":1,"keys":{"reroll":15}})").keymap,
              bound(HotkeyKeymap::defaults(), BridgeAction::reroll, keyR));

    // Each value is paired with a part of the problem text it must cause. Naming shop alone with
    // key 2 fails because reroll then falls back to its default, which is also 2. The number 70000
    // must be refused before it is narrowed: cut to 16 bits it would become 4464. Code 53 is
    // Escape, so stored values obey the same reserved keys as bound.
    const std::pair<std::string, std::string> bad[] = {
        {"not json", "unreadable keymap"},
        {R"([1,2])", "unreadable keymap"},
        {R"({"keys":{}})", "unreadable keymap"},
        {R"({"version":"1","keys":{}})", "unreadable keymap"},
        {R"({"version":2,"keys":{}})", "unknown keymap version 2"},
        {R"({"version":1,"keys":{"shop":2}})", "the default key of reroll is taken"},
        {R"({"version":1,"keys":{"shop":3,"reroll":3}})", "cannot be bound: F already triggers"},
        {R"({"version":1,"keys":{"shop":"D"}})", "is not a key code"},
        {R"({"version":1,"keys":{"shop":1.5}})", "is not a key code"},
        {R"({"version":1,"keys":{"shop":70000}})", "is not a key code"},
        {R"({"version":1,"keys":{"shop":53}})", "Escape is kept"},
        {R"({"version":1,"keys":{"jump":4}})", "unknown hotkey action jump"},
    };
    for (const auto &[value, problem] : bad) {
        const HotkeyKeymap::Restored fallback = HotkeyKeymap::restore(value);
        // One bad entry discards the whole value; no part of it is mixed into the defaults.
        EXPECT_EQ(fallback.keymap, HotkeyKeymap::defaults()) << value;
        // Must hold before the problem text is dereferenced below.
        ASSERT_TRUE(fallback.problem) << value;
        EXPECT_NE(fallback.problem->find(problem), std::string::npos) << value << ": " << *fallback.problem;
    }
}

TEST(HotkeyKeymapTest, KeyNamesReadBothWays)
{
    // Letter case does not matter when a name is read, and the digit 1 and the 1 on the keypad are
    // separate keys.
    const std::pair<std::string, std::uint16_t> names[] = {
        {"R", keyR}, {"r", keyR}, {"Space", keySpace}, {"SPACE", keySpace}, {"Tab", 0x30}, {"F5", keyF5},
        {"F12", 0x6F}, {"1", 0x12}, {"Keypad 1", 0x53}, {"Page Down", 0x79}, {";", 0x29}};
    for (const auto &[name, code] : names) {
        EXPECT_EQ(HotkeyKeys::code(name), code) << name;
        EXPECT_TRUE(HotkeyKeys::name(code)) << name;
    }
    // Reading accepts both "R" and "r", but writing gives one spelling.
    EXPECT_EQ(HotkeyKeys::name(keyR), "R");
    EXPECT_EQ(HotkeyKeys::code("Hyper"), std::nullopt);
    EXPECT_EQ(HotkeyKeys::code(""), std::nullopt);
    // Every named key has a distinct code and reads back to itself.
    for (int key = 0; key <= 0xFF; ++key) {
        // Codes without a name are skipped. Two codes sharing a name would fail here, as the name
        // can read back to only one of them.
        if (const auto name = HotkeyKeys::name(std::uint16_t(key))) {
            EXPECT_EQ(HotkeyKeys::code(*name), key) << *name;
        }
    }
    EXPECT_EQ(HotkeyActions::fromRawName("togglePlayersAndDamage"), BridgeAction::togglePlayersAndDamage);
    // Action names are the keys of the stored JSON and, unlike key names, must match in letter
    // case.
    EXPECT_EQ(HotkeyActions::fromRawName("Reroll"), std::nullopt);
}
