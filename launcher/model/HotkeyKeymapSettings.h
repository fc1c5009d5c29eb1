#pragma once

#include "HotkeyKeymap.h"

#include <QSettings>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

// The player's hotkey keys in the user defaults: read once at start (a value that cannot be
// used falls back to the default keys and is logged once), written on every change.
class HotkeyKeymapSettings {
public:
    static inline const QString defaultsKey = QStringLiteral("hotkeys.keymap.v1");

    HotkeyKeymapSettings(QSettings &defaults, QString logFile);

    const HotkeyKeymap &keymap() const { return m_keymap; }
    // Reads the stored keys again (quietly: a bad value was logged at start).
    void reload();

    // Each returns why nothing changed, or none once the new keys are stored.
    std::optional<QString> bind(const QString &actionName, std::uint16_t keyCode);
    std::optional<QString> turnOff(const QString &actionName);
    void restoreDefaults();

    // One map per action, in the actions' order: action (raw name), label, key (code or
    // undefined when off), keyName ("" when off): what the key types on the player's layout
    // (`layoutLabel`), else its US name.
    using LayoutLabel = std::function<std::optional<QString>(std::uint16_t)>;
    QVariantList rows(const LayoutLabel &layoutLabel) const;

private:
    void store(const HotkeyKeymap &keymap);

    QSettings &m_defaults;
    HotkeyKeymap m_keymap;
};
