#include "WorkspaceToolRun.h"

#include "StoppableRunner.h"

namespace WorkspaceToolRun {

WorkspaceToolResult run(const QString &executable, const QStringList &arguments, std::chrono::milliseconds deadline,
                        qint64 outputCap)
{
    ProcessSpec launch = ProcessSpec::command(executable, arguments);
    launch.standardError = ChildOutput::pipe();
    // Nothing stops these: the runner only bounds them. Output past the cap is dropped.
    StoppableRunner runner;
    StoppableRunner::Limits limits;
    limits.timeout = deadline;
    limits.outputCap = outputCap;
    limits.drainPastCap = true;
    StoppableRunner::Result ran = runner.run(std::move(launch), limits);
    if (ran.startFailure)
        std::rethrow_exception(ran.startFailure);

    WorkspaceToolResult result;
    result.standardOutput = std::move(ran.output);
    result.standardError = std::move(ran.standardError);
    if (ran.timedOut) {
        result.timedOut = true;
        result.exitCode = -1;
        return result;
    }
    result.exitCode = ran.exit.signaled ? -1 : ran.exit.code;
    return result;
}
}
