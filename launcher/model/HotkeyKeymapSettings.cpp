#include "HotkeyKeymapSettings.h"

#include "SystemServices.h"

#include <QVariantMap>

namespace {
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

std::optional<BridgeAction> actionNamed(const QString &name) { return HotkeyActions::fromRawName(name.toStdString()); }

QString unknownAction(const QString &name) { return QStringLiteral("There is no hotkey action named \"%1\".").arg(name); }
}

namespace {
HotkeyKeymap::Restored readStored(const QSettings &defaults)
{
    const QVariant stored = defaults.value(HotkeyKeymapSettings::defaultsKey);
    std::string value;
    if (stored.isValid())
        value = stored.metaType() == QMetaType::fromType<QString>() ? stored.toString().toStdString()
                                                                    : std::string("(not a text)");
    return HotkeyKeymap::restore(value);
}
}

HotkeyKeymapSettings::HotkeyKeymapSettings(QSettings &defaults, QString logFile) : m_defaults(defaults)
{
    const HotkeyKeymap::Restored restored = readStored(m_defaults);
    m_keymap = restored.keymap;
    if (restored.problem)
        SystemServices::appendLog(QStringLiteral("Hotkeys: the saved keys are not used (%1); the default keys apply.")
                                      .arg(QString::fromStdString(*restored.problem)),
                                  logFile);
}

void HotkeyKeymapSettings::reload()
{
    // Another launcher (the command line beside the window) may have changed the keys.
    m_defaults.sync();
    m_keymap = readStored(m_defaults).keymap;
}

std::optional<QString> HotkeyKeymapSettings::bind(const QString &actionName, std::uint16_t keyCode)
{
    reload();
    const std::optional<BridgeAction> action = actionNamed(actionName);
    if (!action)
        return unknownAction(actionName);
    const HotkeyKeymap::Change change = m_keymap.bound(*action, keyCode);
    if (!change.keymap)
        return QString::fromStdString(HotkeyActions::refusalText(change, keyCode));
    store(*change.keymap);
    return std::nullopt;
}

std::optional<QString> HotkeyKeymapSettings::turnOff(const QString &actionName)
{
    reload();
    const std::optional<BridgeAction> action = actionNamed(actionName);
    if (!action)
        return unknownAction(actionName);
    store(m_keymap.turnedOff(*action));
    return std::nullopt;
}

void HotkeyKeymapSettings::restoreDefaults()
{
    // Nothing stored means the default keys, whatever they become in a later version.
    m_keymap = HotkeyKeymap::defaults();
    m_defaults.remove(defaultsKey);
    m_defaults.sync();
}

QVariantList HotkeyKeymapSettings::rows(const LayoutLabel &layoutLabel) const
{
    QVariantList rows;
    for (BridgeAction action : HotkeyKeymap::actions) {
        QVariantMap row{{QStringLiteral("action"), text(HotkeyActions::rawName(action))},
                        {QStringLiteral("label"), text(HotkeyActions::summaryLabel(action))},
                        {QStringLiteral("keyName"), QString()}};
        if (const std::optional<std::uint16_t> key = m_keymap.key(action)) {
            row.insert(QStringLiteral("key"), int(*key));
            const std::optional<QString> typed = layoutLabel ? layoutLabel(*key) : std::nullopt;
            row.insert(QStringLiteral("keyName"), typed ? *typed : text(HotkeyKeys::name(*key).value_or("?")));
        }
        rows.append(row);
    }
    return rows;
}

void HotkeyKeymapSettings::store(const HotkeyKeymap &keymap)
{
    m_keymap = keymap;
    m_defaults.setValue(defaultsKey, QString::fromStdString(keymap.storedValue()));
    m_defaults.sync();
}
