#include "BoundedCommand.h"

#include <QMap>

#include <algorithm>
#include <chrono>

std::optional<QByteArray> BoundedCommandRunner::run(const QString &executable, const QStringList &arguments,
                                                    qint64 maximumBytes, bool allowStopped, double timeoutSeconds)
{
    ProcessSpec invocation = ProcessSpec::command(executable, arguments);
    invocation.environment = QMap<QString, QString>{{QStringLiteral("ANDROID_ADB_SERVER_PORT"), QStringLiteral("5038")},
                                                    {QStringLiteral("ADB_MDNS_AUTO_CONNECT"), QString()}};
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
