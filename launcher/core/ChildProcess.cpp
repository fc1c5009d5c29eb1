/*
 * Starts a child program with fork and exec, moves bytes through its pipes and collects its exit
 * status. start() gathers what the child needs before the fork, then learns over a private report
 * pipe whether exec worked. Callers then read output and feed input through the parent's pipe
 * ends, which are set to -1 once closed. isRunning, wait, waitFor and kill go through reap(),
 * which stores the status in m_exit under m_exitLock. signal() takes the same lock, so a pid is
 * not signalled after it has been given back to the system.
 */
#include "ChildProcess.h"

#include "DataRootLock.h"
#include "LauncherError.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
// A pattern ending in '*' matches by prefix: "QT_*" is cut to "QT_" and drops QT_PLUGIN_PATH, and
// a lone "*" drops every inherited name. Other patterns must equal the whole name.
bool isRemoved(const QString &name, const QStringList &removed)
{
    for (const QString &pattern : removed) {
        if (pattern.endsWith(QLatin1Char('*')) ? name.startsWith(pattern.chopped(1)) : name == pattern)
            return true;
    }
    return false;
}

// Builds the child's environment as "NAME=value" strings. An inherited variable is skipped when
// the overlay has its name, so no name appears twice with different values. The removal patterns
// apply to inherited variables alone: an overlay entry is added even if a pattern matches it.
std::vector<std::string> buildEnvironment(const std::optional<QMap<QString, QString>> &overlay,
                                          const QStringList &removed)
{
    std::vector<std::string> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        QString name = QString::fromLocal8Bit(text.substr(0, equals));
        if ((overlay && overlay->contains(name)) || isRemoved(name, removed))
            continue;
        entries.push_back(std::move(text));
    }
    if (overlay) {
        for (auto it = overlay->cbegin(); it != overlay->cend(); ++it)
            entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    }
    return entries;
}

// Makes the null-terminated pointer array that execve expects. The pointers lead into the given
// strings, which must stay alive and unchanged while the array is used.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    result.reserve(strings.size() + 1);
    for (auto &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Resets the descriptor to -1, so closing twice does nothing and cannot hit a number the system
// has since reused.
void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char *path, char **argv, char **envp, const char *cwd, int inFd, int outFd, int errFd,
                            bool errToOut, bool newGroup, int keptFd, int reportFd)
{
    if (newGroup)
        setpgid(0, 0);
    // Clears close-on-exec on the data-root lock's descriptor, so the executed program keeps it
    // open and with it the lock.
    if (keptFd >= 0 && fcntl(keptFd, F_SETFD, 0) != 0)
        goto fail;
    if (inFd >= 0 && dup2(inFd, STDIN_FILENO) < 0)
        goto fail;
    // The signal mask and ignored signals survive exec, so a mask set in the launcher's thread
    // would otherwise carry over into the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (cwd && chdir(cwd) != 0)
        goto fail;
    if (outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0)
        goto fail;
    // Must follow the redirection of standard output: standard error copies whatever descriptor 1
    // refers to at this moment.
    if (errToOut) {
        if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
            goto fail;
    } else if (errFd >= 0 && dup2(errFd, STDERR_FILENO) < 0) {
        goto fail;
    }
    // execve does not search PATH, and a relative path is resolved against the directory entered
    // above.
    execve(path, argv, envp);
// Sends errno to the parent, which throws it from start(). _exit skips the exit handlers and stdio
// buffers copied from the launcher.
fail:
    int err = errno;
    (void)!write(reportFd, &err, sizeof err);
    _exit(127);
}
}

// hasExited() tells only whether the child was reaped. One that ended unnoticed still goes through
// kill(), where the signal has no effect and the wait collects it.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !hasExited())
        kill();
    closePipes();
}

void ChildProcess::closePipes()
{
    closeQuietly(m_stdinPipe);
    closeQuietly(m_stdoutPipe);
    closeQuietly(m_stderrPipe);
}

void ChildProcess::start(const ProcessSpec &launch)
{
    m_executable = launch.executable;
    // Argument and environment strings are built before the fork, since allocating memory in the
    // child of a multithreaded process can deadlock.
    std::vector<std::string> argStrings{launch.executable.toStdString()};
    for (const auto &argument : launch.arguments)
        argStrings.push_back(argument.toStdString());
    auto argv = pointers(argStrings);
    auto envStrings = buildEnvironment(launch.environment, launch.removedEnvironment);
    auto envp = pointers(envStrings);
    std::string path = launch.executable.toStdString();
    std::string cwd = launch.workingDirectory.toStdString();

    int nullFd = -1;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
    auto cleanup = [&] {
        closeQuietly(nullFd);
        for (int *fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &report[0], &report[1]})
            closeQuietly(*fd);
    };
    // Picks the descriptor the child gets for one output stream; -1 leaves the stream as
    // inherited. Two null outputs share one /dev/null descriptor, and a caller's own descriptor is
    // left out of cleanup.
    auto childFd = [&](const ChildOutput &target, int pipeFds[2]) -> int {
        switch (target.kind) {
        case ChildOutput::Kind::null:
            if (nullFd < 0)
                nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            return nullFd;
        case ChildOutput::Kind::pipe:
            if (pipe2(pipeFds, O_CLOEXEC) != 0)
                throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
            return pipeFds[1];
        case ChildOutput::Kind::fd:
            return target.fd;
        default:
            return -1;
        }
    };
    int inFd = -1, outFd, errFd;
    int inPipe[2] = {-1, -1};
    try {
        if (launch.pipeStandardInput) {
            if (pipe2(inPipe, O_CLOEXEC) != 0)
                throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
            inFd = inPipe[0];
        } else if (launch.nullStandardInput) {
            inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (inFd < 0)
                throw SystemError::fromErrno(QStringLiteral("Could not open /dev/null"), errno);
        }
        outFd = childFd(launch.standardOutput, outPipe);
        errFd = childFd(launch.standardError, errPipe);
        if (pipe2(report, O_CLOEXEC) != 0)
            throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
    } catch (...) {
        cleanup();
        closeQuietly(inFd);
        closeQuietly(inPipe[1]);
        throw;
    }

    pid_t pid = fork();
    if (pid < 0) {
        // Saved first, because the closes below may overwrite errno.
        int err = errno;
        cleanup();
        closeQuietly(inFd);
        closeQuietly(inPipe[1]);
        throw SystemError::fromErrno(QStringLiteral("Could not start ") + launch.executable, err);
    }
    if (pid == 0)
        execChild(path.c_str(), argv.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str(), inFd, outFd, errFd,
                  launch.standardError.kind == ChildOutput::Kind::sameAsStdout, launch.newProcessGroup,
                  launch.dataRootLock ? launch.dataRootLock->fd() : -1, report[1]);
    closeQuietly(inFd);

    if (launch.newProcessGroup)
        setpgid(pid, pid); // also from the parent, so signals right after start reach the group
    // The parent must drop its copies of the write ends. With report[1] open the read below would
    // never end, and with an output end open readOutput would never see the end of the stream.
    closeQuietly(report[1]);
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    closeQuietly(nullFd);
    int childErrno = 0;
    ssize_t got;
    do {
        // The report pipe closes on a successful exec, so the read returns 0; a failed step in the
        // child delivers its errno instead. start() therefore blocks until the outcome is known.
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    closeQuietly(report[0]);
    m_pid = pid;
    m_groupLeader = launch.newProcessGroup;
    m_stdinPipe = inPipe[1];
#ifdef F_SETNOSIGPIPE
    if (m_stdinPipe >= 0)
        fcntl(m_stdinPipe, F_SETNOSIGPIPE, 1); // a Mac marks the pipe instead of masking the signal
#endif
    m_stdoutPipe = outPipe[0];
    m_stderrPipe = errPipe[0];
    if (got == sizeof childErrno) {
        // Reaps the child that failed to exec. It has not yet been entered in the data-root
        // record, so nothing has to be removed there.
        wait();
        closePipes();
        throw SystemError::fromErrno(QStringLiteral("Could not start ") + launch.executable, childErrno);
    }
    m_dataRootLock = launch.dataRootLock;
    if (m_dataRootLock)
        m_dataRootLock->recordChild(pid, launch.newProcessGroup);
}

ChildProcess::Output ChildProcess::readOutput(std::optional<std::chrono::steady_clock::time_point> deadline,
                                              std::optional<qint64> cap, bool endAtCap)
{
    Output output;
    readOutput(output, deadline, cap, endAtCap);
    return output;
}

void ChildProcess::readOutput(Output &output, std::optional<std::chrono::steady_clock::time_point> deadline,
                              std::optional<qint64> cap, bool endAtCap)
{
    char buffer[65536];
    while (m_stdoutPipe >= 0 || m_stderrPipe >= 0) {
        pollfd fds[2];
        int count = 0;
        for (int fd : {m_stdoutPipe, m_stderrPipe})
            if (fd >= 0)
                fds[count++] = {fd, POLLIN, 0};
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                output.timedOut = true;
                break;
            }
            // Waits at most a minute per round, which keeps the value within int; a longer
            // deadline is simply checked again on the next round.
            timeout = int(std::min<long long>(left.count(), 1000 * 60));
        }
        int ready = ::poll(fds, nfds_t(count), timeout);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            bool isOut = fds[i].fd == m_stdoutPipe;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closeQuietly(isOut ? m_stdoutPipe : m_stderrPipe);
                continue;
            }
            QByteArray &target = isOut ? output.standardOutput : output.standardError;
            // The cap counts what the target already holds. With a cap of 100, 90 bytes stored and
            // 30 read, room is 10: ten bytes are kept, twenty dropped and truncated is set.
            // Exactly reaching the cap does not count as truncation.
            qint64 room = cap ? std::max<qint64>(0, *cap - target.size()) : n;
            if (room < n)
                output.truncated = true;
            target.append(buffer, qsizetype(std::min<qint64>(room, n)));
        }
        if (output.truncated && endAtCap)
            break;
    }
}

// Blocks while the pipe is full, until the child reads more or closes its end. Empty input
// succeeds without a write.
bool ChildProcess::writeInput(const QByteArray &bytes)
{
    if (m_stdinPipe < 0)
        return false;
#ifndef F_SETNOSIGPIPE
    // A write to a pipe nobody reads raises SIGPIPE in the writing thread: blocked here, and
    // taken back before the mask is restored unless it was already pending.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
#endif
    qsizetype written = 0;
    bool broken = false;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_stdinPipe, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = true;
            break;
        }
        written += n;
    }
#ifndef F_SETNOSIGPIPE
    if (broken && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    return !broken;
}

void ChildProcess::closeInput() { closeQuietly(m_stdinPipe); }

// Does one read of at most 65536 bytes; anything beyond stays in the pipe for the next call. True
// can also mean that nothing was ready.
bool ChildProcess::readAvailableOutput(QByteArray &into)
{
    if (m_stdoutPipe < 0)
        return false;
    pollfd ready{m_stdoutPipe, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0)
        return true;
    char buffer[65536];
    ssize_t n;
    do {
        n = ::read(m_stdoutPipe, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        closeQuietly(m_stdoutPipe);
        return false;
    }
    into.append(buffer, qsizetype(n));
    return true;
}

std::optional<ExitStatus> ChildProcess::reap(bool block)
{
    if (block) {
        // Wait without reaping, outside the lock, so other threads can still ask and signal;
        // the pid stays ours until the locked reap below.
        siginfo_t info{};
        while (true) {
            {
                std::lock_guard lock(m_exitLock);
                if (m_exit || m_pid <= 0)
                    return m_exit;
            }
            // Errors other than an interruption also leave the loop; the locked waitpid below then
            // settles the result.
            if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR)
                break;
        }
    }
    std::lock_guard lock(m_exitLock);
    if (m_exit || m_pid <= 0)
        return m_exit;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG keeps the lock held only briefly. A result of 0 means the child still runs and
        // leaves m_exit empty.
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        if (WIFSIGNALED(status))
            m_exit = ExitStatus{true, WTERMSIG(status)};
        else
            m_exit = ExitStatus{false, WEXITSTATUS(status)};
    } else if (result < 0) {
        m_exit = ExitStatus{false, -1}; // not our child any more; nothing left to wait for
    }
    if (m_exit && m_dataRootLock) {
        m_dataRootLock->forgetChild(m_pid);
        m_dataRootLock.reset(); // a reaped child no longer keeps the root owned
    }
    return m_exit;
}

bool ChildProcess::hasExited() const
{
    std::lock_guard lock(m_exitLock);
    return m_exit.has_value();
}

bool ChildProcess::isRunning() { return m_pid > 0 && !reap(false); }

// A child that was never started yields code -1, which does not count as success.
ExitStatus ChildProcess::wait()
{
    if (m_pid <= 0)
        return ExitStatus{false, -1};
    while (true)
        if (auto exit = reap(true))
            return *exit;
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 20 ms, so short runs are noticed quickly. The child
// is checked before the clock, so a zero timeout still looks once.
std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        if (auto exit = reap(false))
            return exit;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

// Holding the lock keeps the child from being reaped between the check and the kill. Once a group
// leader is reaped nothing more is sent, even to members of its group that still run.
void ChildProcess::signal(int signalNumber)
{
    std::lock_guard lock(m_exitLock);
    if (m_pid <= 0 || m_exit)
        return;
    if (m_groupLeader)
        ::kill(-m_pid, signalNumber);
    else
        ::kill(m_pid, signalNumber);
}

void ChildProcess::kill()
{
    signal(SIGKILL);
    wait();
}
