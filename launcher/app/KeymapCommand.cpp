#include "KeymapCommand.h"

#include "HotkeyKeymap.h"
#include "LauncherModel.h"


namespace {
// The US names, which `keymap set` reads back.
void printKeymap(const LauncherModel &model, QTextStream &output)
{
    for (BridgeAction action : HotkeyKeymap::actions) {
        const std::optional<std::uint16_t> key = model.hotkeyKeymap().key(action);
        const std::string_view name = key ? HotkeyKeys::name(*key).value_or("?") : std::string_view("off");
        output << QString::fromUtf8(HotkeyActions::rawName(action).data(), qsizetype(HotkeyActions::rawName(action).size()))
               << '\t' << QString::fromUtf8(name.data(), qsizetype(name.size())) << '\n';
    }
}
}

namespace KeymapCommand {
std::optional<QString> usageProblem(const QStringList &arguments)
{
    const QString verb = arguments.value(0);
    const qsizetype expected = verb == "show" || verb == "reset" ? 1 : verb == "off" ? 2 : verb == "set" ? 3 : -1;
    if (expected < 0)
        return verb.isEmpty() ? QStringLiteral("keymap needs show, set, off or reset")
                              : QStringLiteral("unknown keymap command \"%1\"").arg(verb);
    if (arguments.size() != expected)
        return QStringLiteral("keymap %1 takes %2").arg(verb, verb == "set"   ? QStringLiteral("ACTION KEY")
                                                              : verb == "off" ? QStringLiteral("ACTION")
                                                                              : QStringLiteral("no further words"));
    return std::nullopt;
}

int run(LauncherModel &model, const QStringList &arguments, QTextStream &output, QTextStream &errors)
{
    const QString verb = arguments.value(0);
    QString refusal;
    if (verb == "set") {
        const std::optional<std::uint16_t> key = HotkeyKeys::code(arguments[2].toStdString());
        if (!key) {
            errors << "There is no key named \"" << arguments[2] << "\" (for example R, Space, Tab or F5).\n";
            return 1;
        }
        refusal = model.bindHotkey(arguments[1], *key);
    } else if (verb == "off") {
        refusal = model.turnOffHotkey(arguments[1]);
    } else if (verb == "reset") {
        refusal = model.restoreDefaultHotkeys();
    }
    if (!refusal.isEmpty()) {
        errors << refusal << '\n';
        return 1;
    }
    printKeymap(model, output);
    return 0;
}
}
