#pragma once

#include <QStringList>
#include <QTextStream>

#include <optional>

class LauncherModel;

// The `keymap` command: `keymap show`, `keymap set ACTION KEY`, `keymap off ACTION` and
// `keymap reset` (`arguments` are those after "keymap"). A change the model refuses exits 1
// with its reason.
namespace KeymapCommand {
// The usage problem of `arguments`, checked before a model is made; none when well formed.
std::optional<QString> usageProblem(const QStringList &arguments);
int run(LauncherModel &model, const QStringList &arguments, QTextStream &output, QTextStream &errors);
}
