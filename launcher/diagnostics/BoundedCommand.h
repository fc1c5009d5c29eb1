#pragma once

#include "StoppableRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Runs the collector's commands, each with an output cap and a time limit after which the
// command (and anything it started) is killed; independent commands may run side by side
// from several threads. `stop` from any thread ends the commands in progress and refuses
// new ones; commands allowed after stop (the clean-up) are neither refused nor ended by
// it, only bounded by their own time limit.
class BoundedCommandRunner {
public:
    BoundedCommandRunner() = default;
    BoundedCommandRunner(const BoundedCommandRunner &) = delete;
    BoundedCommandRunner &operator=(const BoundedCommandRunner &) = delete;

    // The command's standard output, or nothing when it could not start, printed more than
    // `maximumBytes`, ran past `timeoutSeconds`, exited with a non-zero status, or was
    // refused or ended by `stop`. Standard input and error are the null device; the
    // environment is the launcher's with the adb server port 5038 and no mDNS auto-connect.
    std::optional<QByteArray> run(const QString &executable, const QStringList &arguments, qint64 maximumBytes,
                                  bool allowStopped, double timeoutSeconds);

    void stop() { m_runner.stop(); }
    bool isStopped() const { return m_runner.isStopped(); }

private:
    StoppableRunner m_runner;
};
