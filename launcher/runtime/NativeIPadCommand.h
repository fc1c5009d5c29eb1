#pragma once

#include "NativeIPadRuntimeValidator.h"

#include <QStringList>
#include <QTextStream>

// The `ipad` command of the launcher's command line, so a player can see why a bundle is
// refused: `ipad validate PATH` prints the descriptor as JSON (exit status 0) or the
// validation message (exit status 1); a malformed command prints its usage (status 2).
// `arguments` are those after "ipad".
int runNativeIPadCommand(const QStringList &arguments, QTextStream &output, QTextStream &errors,
                         const NativeIPadRuntimeValidator &validator = NativeIPadRuntimeValidator{});
