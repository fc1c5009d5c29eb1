#pragma once

#include "ChildProcess.h"
#include "HostFacts.h"
#include "UniqueFd.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Stateless, synchronous operations every service uses to touch the host.
// Call them on a work queue, never on the main thread while the user waits.
namespace SystemServices {

// Runs a program to completion. With `captureOutput` its standard output and error
// share one pipe and are returned; otherwise they go to `logFile` (appended) or are
// inherited. A non-zero exit throws LauncherError::process with the trimmed output,
// or "Command <name> exited with status <n>" when there is none.
QString run(const QString &executable, const QStringList &arguments,
            const std::optional<QMap<QString, QString>> &environment = std::nullopt,
            const QString &workingDirectory = QString(), bool captureOutput = true,
            const QString &logFile = QString());

// Runs a prepared child the same way, capturing its standard output and error together.
QString run(ProcessSpec launch);

// "Not enough disk space[ <purpose>]: <required> required, <available> available", in file-size units.
QString notEnoughSpace(qint64 required, qint64 available, const QString &purpose = QString());

// The output of a child that has exited, decoded as `run` returns it; a failure throws as `run` does.
QString checkedOutput(const ExitStatus &exit, const QByteArray &output, const QString &executable);

// Lower-case hex SHA-256 of a file, read in 1 MiB chunks.
QString sha256(const QString &file);

// Opens a file for appending, creating it and its folders as needed. Throws SystemError.
UniqueFd appendHandle(const QString &file);

// Appends "[<time>] [<subsystem>] <message>" to the log; never fails.
void appendLog(const QString &message, const QString &logFile);

// Free space usable at `directory`, in bytes. Throws SystemError.
qint64 availableBytes(const QString &directory);

// The host preflight: macOS version, Apple Silicon, memory, free space, hypervisor.
void checkHost(qint64 minimumFreeBytes, const QString &dataRoot, const HostFacts &host);
}
