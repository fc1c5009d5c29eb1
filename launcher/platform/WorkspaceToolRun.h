#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// A host tool run to completion with a deadline and an output cap, so a tool that hangs
// (a FIFO handed to it, a wedged file system) or floods its output cannot stall the
// launcher. Used by the workspace and code-signing layers and the bundle validator.
struct WorkspaceToolResult {
    QByteArray standardOutput;
    QByteArray standardError;
    int exitCode = 0;      // the exit status, or -1 when killed by a signal or the deadline
    bool timedOut = false; // the deadline passed and the tool was killed
    bool succeeded() const { return !timedOut && exitCode == 0; }
};

namespace WorkspaceToolRun {
inline constexpr std::chrono::seconds defaultDeadline{30};
inline constexpr qint64 defaultOutputCap = 1 << 20;

// Throws SystemError when the tool cannot be started.
WorkspaceToolResult run(const QString &executable, const QStringList &arguments,
                        std::chrono::milliseconds deadline = defaultDeadline, qint64 outputCap = defaultOutputCap);
}
