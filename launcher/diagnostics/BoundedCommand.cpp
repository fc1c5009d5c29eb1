/*
 * Runs one external command at a time per caller, collecting its standard output through a pipe
 * under a byte limit and a deadline. `run` starts the child under `m_lock`, reads until end of
 * file, waits for the exit, kills the process group if a limit was hit, and only then reaps the
 * child. `stop` shares `m_lock`, `m_stopped` and the list of running groups with it, so a command
 * is either refused or visible to be signalled. The reaping order matters throughout: a process id
 * stays valid only until `wait`.
 */
#include "BoundedCommand.h"

#include "ChildProcess.h"
#include "UniqueFd.h"

#include <QMap>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// True once the child has exited; leaves it unreaped so its id stays ours.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    int result;
    do {
        // With WNOHANG and a child still running, waitid succeeds and leaves `si_pid` at the 0 set
        // above, so a match with `pid` is what proves the exit.
        result = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result < 0 || info.si_pid == pid;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Capped at a minute per wait; a longer deadline just takes several rounds of the caller's
    // loop.
    return int(std::clamp<long long>(left, 0, 60'000));
}
}

std::optional<QByteArray> BoundedCommandRunner::run(const QString &executable, const QStringList &arguments,
                                                    qint64 maximumBytes, bool allowStopped, double timeoutSeconds)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

    ProcessSpec invocation = ProcessSpec::command(executable, arguments);
    invocation.environment = QMap<QString, QString>{{QStringLiteral("ANDROID_ADB_SERVER_PORT"), QStringLiteral("5038")},
                                              {QStringLiteral("ADB_MDNS_AUTO_CONNECT"), QString()}};
    invocation.standardOutput = ChildOutput::toFd(writeEnd.get());
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;
    // Its own process group, so the deadline also ends whatever the command started.
    invocation.newProcessGroup = true;

    ChildProcess child;
    {
        // Held across the check, the start and the registration, so `stop` cannot slip in between
        // and miss a child that has just started.
        QMutexLocker lock(&m_lock);
        if (m_stopped && !allowStopped)
            return std::nullopt;
        try {
            child.start(invocation);
        } catch (const std::exception &) {
            return std::nullopt;
        }
        // Commands allowed after stop are the clean-up that stop itself relies on.
        if (!allowStopped)
            m_processes << child.pid();
    }
    // The parent's copy must close here: while any write end is open, the read below would never
    // see end of file.
    writeEnd.reset();

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    bool fired = false;
    bool overflowed = false;
    QByteArray output;
    static constexpr qsizetype pieceBytes = 65536;
    while (true) {
        pollfd ready{readEnd.get(), POLLIN, 0};
        const int timeout = millisecondsUntil(deadline);
        // The remaining time rounds down, so 0.4 ms left gives 0; the clock decides whether the
        // deadline has really passed.
        if (timeout == 0 && Clock::now() >= deadline) {
            fired = true;
            break;
        }
        const int polled = ::poll(&ready, 1, timeout);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;
        const qsizetype had = output.size();
        // Grown by a full piece for the read, then trimmed to what arrived; a failed read (-1)
        // trims back to the old size.
        output.resize(had + pieceBytes);
        const ssize_t got = ::read(readEnd.get(), output.data() + had, size_t(pieceBytes));
        output.resize(had + std::max<ssize_t>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output.size() > maximumBytes) {
            overflowed = true;
            break;
        }
    }

    // Output is complete; the command still has until the deadline to exit.
    auto pause = std::chrono::milliseconds(1);
    // End of file only shows that the output was closed, which a process can do long before it
    // exits.
    while (!fired && !overflowed && !hasExited(child.pid())) {
        if (Clock::now() >= deadline) {
            fired = true;
            break;
        }
        // The pause doubles from 1 ms to 20 ms, so short commands return quickly and slow ones
        // cost few wake-ups.
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(std::max(1, millisecondsUntil(deadline)))));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // The whole group, while the leader is still unreaped and its id cannot be reused.
    if (fired || overflowed)
        child.signal(SIGKILL);
    {
        // Unregistered before the reaping `wait`, so `stop` cannot signal a group whose id is free
        // again.
        QMutexLocker lock(&m_lock);
        m_processes.removeOne(child.pid());
    }
    const ExitStatus status = child.wait();
    if (fired || overflowed || !status.succeeded())
        return std::nullopt;
    return output;
}

void BoundedCommandRunner::stop()
{
    QMutexLocker lock(&m_lock);
    m_stopped = true;
    // Signalled under the lock: the runner reaps only after removing its process under it.
    for (const pid_t process : std::as_const(m_processes))
        ::kill(-process, SIGTERM);
}

bool BoundedCommandRunner::isStopped() const
{
    QMutexLocker lock(&m_lock);
    return m_stopped;
}
