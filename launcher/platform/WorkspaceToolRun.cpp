#include "WorkspaceToolRun.h"

#include "ChildProcess.h"

namespace WorkspaceToolRun {

WorkspaceToolResult run(const QString &executable, const QStringList &arguments, std::chrono::milliseconds deadline,
                        qint64 outputCap)
{
    ProcessSpec launch = ProcessSpec::command(executable, arguments);
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::pipe();
    ChildProcess child;
    child.start(launch);
    const auto until = std::chrono::steady_clock::now() + deadline;
    ChildProcess::Output output = child.readOutput(until, outputCap);

    WorkspaceToolResult result;
    result.standardOutput = std::move(output.standardOutput);
    result.standardError = std::move(output.standardError);
    std::optional<ExitStatus> exit;
    if (!output.timedOut) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        exit = child.waitFor(std::max(left, std::chrono::milliseconds(0)));
    }
    if (!exit) {
        child.kill();
        result.timedOut = true;
        result.exitCode = -1;
        return result;
    }
    result.exitCode = exit->signaled ? -1 : exit->code;
    return result;
}
}
