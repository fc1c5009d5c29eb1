/*
 * Keeps the map from hotkey actions to host key codes, decides which keys may be bound, and
 * converts the map to and from its stored JSON. Changes work on copies: bound checks a key and
 * returns either a new map or a refusal, and restore passes every stored key through that same
 * check, so a stored map obeys the same rules as a live edit. The tables of key and action names
 * serve the checks, the JSON and the texts shown to the player. Slots and action rows are found by
 * the numeric value of BridgeAction, so the enum, HotkeyKeymap::actions and actionNames must keep
 * one order.
 */
#include "HotkeyKeymap.h"

#include "JsonReader.h"

#include <QJsonDocument>

#include <algorithm>
#include <cctype>

namespace {
// There is no range check: the value must be below actionCount, as it directly indexes both m_keys
// and actionNames.
std::size_t indexOf(BridgeAction action) { return std::size_t(action); }

// Host virtual key codes with the names of their places on a US keyboard.
struct NamedKey {
    std::uint16_t code;
    std::string_view name;
};
// A row here is what makes a key bindable, unless it is also in reservedKeys. Names must differ by
// more than case, since the search by name ignores case and returns the first match.
constexpr NamedKey namedKeys[] = {
    {0x00, "A"}, {0x0B, "B"}, {0x08, "C"}, {0x02, "D"}, {0x0E, "E"}, {0x03, "F"}, {0x05, "G"},
    {0x04, "H"}, {0x22, "I"}, {0x26, "J"}, {0x28, "K"}, {0x25, "L"}, {0x2E, "M"}, {0x2D, "N"},
    {0x1F, "O"}, {0x23, "P"}, {0x0C, "Q"}, {0x0F, "R"}, {0x01, "S"}, {0x11, "T"}, {0x20, "U"},
    {0x09, "V"}, {0x0D, "W"}, {0x07, "X"}, {0x10, "Y"}, {0x06, "Z"},
    {0x1D, "0"}, {0x12, "1"}, {0x13, "2"}, {0x14, "3"}, {0x15, "4"}, {0x17, "5"}, {0x16, "6"},
    {0x1A, "7"}, {0x1C, "8"}, {0x19, "9"},
    {0x1B, "-"}, {0x18, "="}, {0x21, "["}, {0x1E, "]"}, {0x2A, "\\"}, {0x29, ";"}, {0x27, "'"},
    {0x32, "`"}, {0x2B, ","}, {0x2F, "."}, {0x2C, "/"}, {0x0A, "Section"},
    {0x31, "Space"}, {0x30, "Tab"}, {0x33, "Backspace"}, {0x75, "Forward Delete"}, {0x72, "Insert"},
    {0x73, "Home"}, {0x77, "End"}, {0x74, "Page Up"}, {0x79, "Page Down"},
    {0x7B, "Left"}, {0x7C, "Right"}, {0x7E, "Up"}, {0x7D, "Down"},
    {0x7A, "F1"}, {0x78, "F2"}, {0x63, "F3"}, {0x76, "F4"}, {0x60, "F5"}, {0x61, "F6"}, {0x62, "F7"},
    {0x64, "F8"}, {0x65, "F9"}, {0x6D, "F10"}, {0x67, "F11"}, {0x6F, "F12"}, {0x69, "F13"},
    {0x6B, "F14"}, {0x71, "F15"}, {0x6A, "F16"}, {0x40, "F17"}, {0x4F, "F18"}, {0x50, "F19"},
    {0x5A, "F20"},
    {0x52, "Keypad 0"}, {0x53, "Keypad 1"}, {0x54, "Keypad 2"}, {0x55, "Keypad 3"}, {0x56, "Keypad 4"},
    {0x57, "Keypad 5"}, {0x58, "Keypad 6"}, {0x59, "Keypad 7"}, {0x5B, "Keypad 8"}, {0x5C, "Keypad 9"},
    {0x41, "Keypad ."}, {0x43, "Keypad *"}, {0x45, "Keypad +"}, {0x4E, "Keypad -"}, {0x4B, "Keypad /"},
    {0x51, "Keypad ="}, {0x47, "Keypad Clear"},
    // Named so a refusal can say which key it was; never bound (isReserved).
    {0x35, "Escape"}, {0x24, "Return"}, {0x4C, "Enter"},
    {0x38, "Shift"}, {0x3C, "Right Shift"}, {0x3B, "Control"}, {0x3E, "Right Control"},
    {0x3A, "Option"}, {0x3D, "Right Option"}, {0x37, "Command"}, {0x36, "Right Command"},
    {0x39, "Caps Lock"}, {0x3F, "Fn"},
};

constexpr std::uint16_t reservedKeys[] = {0x35, 0x24, 0x4C, 0x38, 0x3C, 0x3B, 0x3E,
                                          0x3A, 0x3D, 0x37, 0x36, 0x39, 0x3F};

// The raw name is written to the stored map, so changing one makes maps saved earlier fail to
// restore; the label is only for display and can change freely.
struct ActionNames {
    BridgeAction action;
    std::string_view raw;
    std::string_view label;
};
constexpr ActionNames actionNames[] = {
    {BridgeAction::shop, "shop", "shop"},
    {BridgeAction::reroll, "reroll", "reroll"},
    {BridgeAction::buyXP, "buyXP", "XP"},
    {BridgeAction::sellUnit, "sellUnit", "sell unit under cursor"},
    {BridgeAction::toggleItemsAndTraits, "toggleItemsAndTraits", "items/traits"},
    {BridgeAction::togglePlayersAndDamage, "togglePlayersAndDamage", "players/damage"},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char can
               // hold, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// restore accepts exactly this number, so raising it makes it drop every map saved before and
// return the defaults.
constexpr int storedVersion = 1;
}

HotkeyKeymap HotkeyKeymap::defaults()
{
    HotkeyKeymap keymap;
    keymap.m_keys[indexOf(BridgeAction::shop)] = BridgeKeyboardBinding::shop;
    keymap.m_keys[indexOf(BridgeAction::reroll)] = BridgeKeyboardBinding::reroll;
    keymap.m_keys[indexOf(BridgeAction::buyXP)] = BridgeKeyboardBinding::buyXP;
    keymap.m_keys[indexOf(BridgeAction::sellUnit)] = BridgeKeyboardBinding::sellUnit;
    keymap.m_keys[indexOf(BridgeAction::toggleItemsAndTraits)] = BridgeKeyboardBinding::tab;
    keymap.m_keys[indexOf(BridgeAction::togglePlayersAndDamage)] = BridgeKeyboardBinding::playersAndDamage;
    return keymap;
}

std::optional<std::uint16_t> HotkeyKeymap::key(BridgeAction action) const { return m_keys[indexOf(action)]; }

// An action that is turned off holds no value and so matches no code, not even 0, which is the
// valid code of "A".
std::optional<BridgeAction> HotkeyKeymap::action(std::uint16_t keyCode) const
{
    for (BridgeAction candidate : actions)
        if (m_keys[indexOf(candidate)] == keyCode)
            return candidate;
    return std::nullopt;
}

HotkeyKeymap::Change HotkeyKeymap::bound(BridgeAction target, std::uint16_t keyCode) const
{
    // This test comes before the name lookup because the reserved keys have names too and would
    // pass it.
    if (HotkeyKeys::isReserved(keyCode))
        return {std::nullopt, Refusal::reservedKey, std::nullopt};
    if (!HotkeyKeys::name(keyCode))
        return {std::nullopt, Refusal::unknownKey, std::nullopt};
    // Binding an action to the key it already has is allowed. Because a key held by another action
    // is refused, no code is ever in two slots and the lookup by code has one answer.
    if (std::optional<BridgeAction> holder = action(keyCode); holder && *holder != target)
        return {std::nullopt, Refusal::alreadyBound, holder};
    HotkeyKeymap changed = *this;
    // Overwriting the slot also frees the action's former key for the others.
    changed.m_keys[indexOf(target)] = keyCode;
    return {changed, std::nullopt, std::nullopt};
}

HotkeyKeymap HotkeyKeymap::turnedOff(BridgeAction target) const
{
    HotkeyKeymap changed = *this;
    changed.m_keys[indexOf(target)].reset();
    return changed;
}

std::string HotkeyKeymap::storedValue() const
{
    // Written by hand so the keys stay in the actions' order.
    std::string text = "{\"version\":" + std::to_string(storedVersion) + ",\"keys\":{";
    // Slot i is written under the name of actions[i], which is right only while the enum values
    // follow that order.
    for (std::size_t i = 0; i < actionCount; ++i) {
        if (i)
            text += ',';
        text += '"';
        text += HotkeyActions::rawName(actions[i]);
        text += "\":";
        // An action turned off is written as null rather than left out, because restore gives a
        // missing action its default key.
        text += m_keys[i] ? std::to_string(*m_keys[i]) : std::string("null");
    }
    text += "}}";
    return text;
}

// Works in two passes: the stored keys are bound first, then actions the value does not name get
// their defaults. Any problem discards the whole value, so a half-restored map is never returned.
HotkeyKeymap::Restored HotkeyKeymap::restore(std::string_view storedValue)
{
    const auto fallback = [](std::string problem) { return Restored{defaults(), std::move(problem)}; };
    if (storedValue.empty())
        return {defaults(), std::nullopt};
    // Starts with every action off, not from the defaults. If shop and reroll had swapped keys,
    // binding the first onto the defaults would be refused because the other still held its key.
    HotkeyKeymap keymap;
    try {
        const JsonReader reader = JsonReader::parse(QByteArray(storedValue.data(), qsizetype(storedValue.size())));
        const qint64 version = reader.integer(QStringLiteral("version"));
        if (version != storedVersion)
            return fallback("unknown keymap version " + std::to_string(version));
        const QJsonObject keys = reader.child(QStringLiteral("keys")).object();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            const std::optional<BridgeAction> action = HotkeyActions::fromRawName(it.key().toStdString());
            if (!action)
                return fallback("unknown hotkey action " + it.key().toStdString());
            // The slot stays empty, and as the name is present in the object the second pass does
            // not fill it.
            if (it.value().isNull())
                continue;
            const std::optional<qint64> code = exactInteger(it.value());
            // Checked before the cast to 16 bits, which would wrap: 65536 would become 0 and
            // silently bind "A".
            if (!code || *code < 0 || *code > 0xFFFF)
                return fallback("the key of " + it.key().toStdString() + " is not a key code");
            const Change change = keymap.bound(*action, std::uint16_t(*code));
            if (!change.keymap)
                return fallback("the key of " + it.key().toStdString() + " cannot be bound: "
                                + HotkeyActions::refusalText(change, std::uint16_t(*code)));
            keymap = *change.keymap;
        }
        // An action the value does not name keeps its default key; if another action took
        // that key, the stored map is not used.
        const HotkeyKeymap standard = defaults();
        for (BridgeAction action : actions) {
            if (keys.contains(QString::fromUtf8(HotkeyActions::rawName(action).data(),
                                                qsizetype(HotkeyActions::rawName(action).size()))))
                continue;
            // The dereference relies on defaults() giving every action a key; a default with no
            // key would have to be handled here.
            const Change change = keymap.bound(action, *standard.key(action));
            if (!change.keymap)
                return fallback("the default key of " + std::string(HotkeyActions::rawName(action)) + " is taken");
            keymap = *change.keymap;
        }
    } catch (const std::exception &error) {
        // Errors thrown while parsing or reading fields end here, so a damaged value costs the
        // player the custom keys but does not stop the caller.
        return fallback("unreadable keymap: " + errorDescription(error).toStdString());
    }
    return {keymap, std::nullopt};
}

namespace HotkeyKeys {
std::optional<std::string_view> name(std::uint16_t keyCode)
{
    for (const NamedKey &key : namedKeys)
        if (key.code == keyCode)
            return key.name;
    return std::nullopt;
}

std::optional<std::uint16_t> code(std::string_view name)
{
    for (const NamedKey &key : namedKeys)
        if (equalsIgnoringCase(key.name, name))
            return key.code;
    return std::nullopt;
}

bool isReserved(std::uint16_t keyCode)
{
    return std::find(std::begin(reservedKeys), std::end(reservedKeys), keyCode) != std::end(reservedKeys);
}
}

namespace HotkeyActions {
std::string_view rawName(BridgeAction action) { return actionNames[indexOf(action)].raw; }

std::optional<BridgeAction> fromRawName(std::string_view name)
{
    // Matches case exactly, unlike the search for key names: "buyxp" is not an action.
    for (const ActionNames &names : actionNames)
        if (names.raw == name)
            return names.action;
    return std::nullopt;
}

std::string_view summaryLabel(BridgeAction action) { return actionNames[indexOf(action)].label; }

std::string summary(const HotkeyKeymap &keymap)
{
    // Each bound action adds its own trailing separator and the fixed window hint closes the line,
    // so with every action off only the hint remains.
    std::string text;
    for (BridgeAction action : HotkeyKeymap::actions) {
        const std::optional<std::uint16_t> key = keymap.key(action);
        if (!key)
            continue;
        text += HotkeyKeys::name(*key).value_or("?");
        text += " \u2014 ";
        text += summaryLabel(action);
        text += "  \u2022  ";
    }
    return text + "Control + Fn + F \u2014 fill window.";
}

// Expects the key code that was passed to bound, since the change itself does not carry it. A
// change without a refusal gives an empty text.
std::string refusalText(const HotkeyKeymap::Change &change, std::uint16_t keyCode)
{
    const std::string keyName(HotkeyKeys::name(keyCode).value_or("This key"));
    if (!change.refusal)
        return {};
    switch (*change.refusal) {
    case HotkeyKeymap::Refusal::reservedKey:
        return keyName + " is kept for the window and the system; choose another key.";
    case HotkeyKeymap::Refusal::unknownKey:
        return "This key cannot be used as a hotkey; choose a letter, digit or function key.";
    case HotkeyKeymap::Refusal::alreadyBound:
        // holder is read without a check, so whoever builds an alreadyBound change must set it, as
        // bound does.
        return keyName + " already triggers " + std::string(summaryLabel(*change.holder)) + ".";
    }
    return {};
}
}
