#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

class DataRootLock;

// Where a child's standard output or error goes.
struct ChildOutput {
    enum class Kind { inherit, null, pipe, fd, sameAsStdout };
    Kind kind = Kind::inherit;
    int fd = -1; // for Kind::fd; the caller keeps ownership

    static ChildOutput inherit() { return {Kind::inherit, -1}; }
    static ChildOutput null() { return {Kind::null, -1}; }
    static ChildOutput pipe() { return {Kind::pipe, -1}; }
    static ChildOutput toFd(int fd) { return {Kind::fd, fd}; }
    static ChildOutput sameAsStdout() { return {Kind::sameAsStdout, -1}; }
};

struct ProcessSpec {
    QString executable;
    QStringList arguments;
    // Entries added to (or replacing those of) the launcher's environment; none means inherit as is.
    std::optional<QMap<QString, QString>> environment;
    QString workingDirectory; // empty: the launcher's own
    ChildOutput standardOutput = ChildOutput::inherit();
    ChildOutput standardError = ChildOutput::inherit();
    // Starts the child as the leader of a new process group, so the whole tree can be signalled.
    bool newProcessGroup = false;
    // Standard input from /dev/null instead of the launcher's, so a tool that asks never waits.
    bool nullStandardInput = false;
    // Standard input from a pipe the launcher writes with `writeInput` (wins over the above).
    bool pipeStandardInput = false;
    // Inherited variables dropped before the overlay applies; a name ending in '*' drops every
    // variable it begins.
    QStringList removedEnvironment;
    // The child inherits the data-root lock and stays in its record until reaped, so a
    // launcher started after this one died can find and end it.
    std::shared_ptr<DataRootLock> dataRootLock;

    static ProcessSpec command(const QString &executable, const QStringList &arguments)
    {
        ProcessSpec launch;
        launch.executable = executable;
        launch.arguments = arguments;
        return launch;
    }
};

struct ExitStatus {
    bool signaled = false;
    int code = 0; // the exit code, or the signal number when signaled
    bool succeeded() const { return !signaled && code == 0; }
};

// A child process started with an explicit argument list (no shell), with fork and exec.
// Destroying a still-running child kills it and reaps it, so none is ever left behind.
// Reaping happens in one place under the object's lock, so any thread may ask whether it
// runs, wait for it or signal it; a signal only ever reaches a child not yet reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Throws SystemError when the program cannot be started.
    void start(const ProcessSpec &launch);

    pid_t pid() const { return m_pid; }
    QString executable() const { return m_executable; }
    bool hasExited() const;
    // Reaps the child if it has exited, without blocking.
    bool isRunning();

    struct Output {
        QByteArray standardOutput;
        QByteArray standardError;
        bool timedOut = false;
        bool truncated = false;
    };
    // Reads the piped streams until both reach their end or the deadline passes.
    // Bytes beyond `cap` per stream are drained and dropped, or with `endAtCap` end the reading.
    Output readOutput(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                      std::optional<qint64> cap = std::nullopt, bool endAtCap = false);
    // The same, appending to what earlier calls read (the cap counts it): a caller can read in slices.
    void readOutput(Output &into, std::optional<std::chrono::steady_clock::time_point> deadline,
                    std::optional<qint64> cap, bool endAtCap);

    // Writes all of `bytes` to the child's standard input pipe; false once the child no longer
    // reads it (it has exited or closed it), without a broken-pipe signal.
    bool writeInput(const QByteArray &bytes);
    // Closes the standard input pipe: the child reads its end.
    void closeInput();

    // The standard output pipe, to watch for output (with a socket notifier); -1 without one.
    int standardOutputDescriptor() const { return m_stdoutPipe; }
    // Appends what the standard output pipe has now, without waiting; false once it has
    // reached its end (the pipe is then closed).
    bool readAvailableOutput(QByteArray &into);

    ExitStatus wait();
    std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
    // Sends a signal to the child (or its process group when it leads one).
    void signal(int signalNumber);
    // SIGKILL and reap.
    void kill();

private:
    void closePipes();
    std::optional<ExitStatus> reap(bool block);

    pid_t m_pid = -1;
    bool m_groupLeader = false;
    QString m_executable;
    int m_stdinPipe = -1;
    int m_stdoutPipe = -1;
    int m_stderrPipe = -1;
    std::shared_ptr<DataRootLock> m_dataRootLock;
    mutable std::mutex m_exitLock; // guards m_exit and every waitpid and kill of m_pid
    std::optional<ExitStatus> m_exit;
};
