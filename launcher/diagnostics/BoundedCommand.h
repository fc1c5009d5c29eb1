#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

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

    void stop();
    bool isStopped() const;

private:
    mutable QMutex m_lock;
    bool m_stopped = false;
    // Process groups of the commands running now that `stop` may end; each is removed before
    // its command is reaped, so `stop` never signals a process id the system may have reused.
    QList<pid_t> m_processes;
};
