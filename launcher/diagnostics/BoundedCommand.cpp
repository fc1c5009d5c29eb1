#include "BoundedCommand.h"

#include "AndroidDevice.h"

#include <algorithm>
#include <chrono>

std::optional<QByteArray> BoundedCommandRunner::run(const QString &executable, const QStringList &arguments,
                                                    qint64 maximumBytes, bool allowStopped, double timeoutSeconds)
{
    ProcessSpec invocation = Adb::command(executable, arguments);
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;
    // Its own process group, so the deadline also ends whatever the command started.
    invocation.newProcessGroup = true;

    StoppableRunner::Limits limits;
    limits.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    limits.outputCap = maximumBytes;
    // Commands allowed after stop are the clean-up that stop itself relies on.
    limits.survivesStop = allowStopped;
    const StoppableRunner::Result result = m_runner.run(std::move(invocation), limits);
    if (!result.succeeded())
        return std::nullopt;
    return result.output;
}
