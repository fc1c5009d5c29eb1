/*
 * Carries out the device side of the hotkeys over adb: one worker learns which activity is in
 * front, the other writes touch commands into a shell kept open. The monitor's poll stores what
 * queryState finds under m_lock, and freshState hands it to the key path without waiting. The
 * dispatcher's send goes through command, ensureShell and a write, all on its own queue, so that
 * state needs no lock. Both must be owned by a shared_ptr, since queued tasks hold them weakly.
 */
#include "InputBridge.h"

#include "ChildProcess.h"
#include "KestrelynIdentity.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
const QStringList adbDevice{QStringLiteral("-P"), QStringLiteral("5038"), QStringLiteral("-s"),
                            QStringLiteral("emulator-5582")};

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error. The decode result is lazy:
    // assigning it to a QString is what runs the conversion.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

// SIGPIPE from a write into a dead shell must not end the launcher: the writing thread blocks
// it, takes the pending signal back and sees EPIPE instead.
void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discardBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}
}

void releaseWorkQueue(std::shared_ptr<WorkQueue> queue)
{
    // On the queue's own thread the reference travels inside the posted call and is dropped when
    // the main event loop runs it.
    if (queue && queue->isCurrent() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [queue = std::move(queue)]() mutable { queue.reset(); },
                                  Qt::QueuedConnection);
        return;
    }
    queue.reset();
}

QMap<QString, QString> adbEnvironment()
{
    return {{QStringLiteral("ANDROID_ADB_SERVER_PORT"), QStringLiteral("5038")},
            {QStringLiteral("ADB_MDNS_AUTO_CONNECT"), QString()}};
}

// ---- Activity monitor

BridgeAndroidActivityMonitor::BridgeAndroidActivityMonitor(BridgeConfiguration configuration,
                                                           std::shared_ptr<DesktopHost> host)
    : m_configuration(std::move(configuration)), m_host(std::move(host)),
      m_queue(std::make_shared<WorkQueue>(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".input-bridge.activity")))
{
}

BridgeAndroidActivityMonitor::~BridgeAndroidActivityMonitor() { releaseWorkQueue(std::move(m_queue)); }

void BridgeAndroidActivityMonitor::start()
{
    {
        std::lock_guard lock(m_lock);
        // A second start while polling runs returns here, so it adds no second chain of polls.
        if (!m_stopped)
            return;
        m_stopped = false;
    }
    std::weak_ptr<BridgeAndroidActivityMonitor> weak = shared_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock())
            self->poll();
    });
}

// The next poll is scheduled after the query ends, so a slow query delays its successor and the
// period is the query's time plus one second.
void BridgeAndroidActivityMonitor::poll()
{
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
    }
    BridgeForegroundActivityState state = queryState();
    {
        std::lock_guard lock(m_lock);
        // Stop came during the query: storing the result would overwrite the unknown it has set,
        // and not scheduling ends the chain.
        if (m_stopped)
            return;
        m_state = state;
        m_stateUpdatedAt = m_host->uptimeSeconds();
    }
    std::weak_ptr<BridgeAndroidActivityMonitor> weak = shared_from_this();
    m_queue->after(std::chrono::milliseconds(1000), [weak] {
        if (auto self = weak.lock())
            self->poll();
    });
}

BridgeForegroundActivityState BridgeAndroidActivityMonitor::queryState()
{
    ProcessSpec invocation = ProcessSpec::command(
        m_configuration.adb,
        adbDevice + QStringList{QStringLiteral("shell"),
                                QStringLiteral("dumpsys activity activities 2>/dev/null | grep -m 1 'topResumedActivity='")});
    invocation.standardOutput = ChildOutput::pipe();
    invocation.standardError = ChildOutput::null();
    invocation.environment = adbEnvironment();
    ChildProcess process;
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return BridgeForegroundActivityState::unknown;
    }
    // Started outside the lock: the key tap only tries that lock, and a process start on a
    // busy machine takes long enough for keys to find it taken and pass as if unknown.
    try {
        process.start(invocation);
    } catch (const std::exception &) {
        return BridgeForegroundActivityState::unknown;
    }
    // The check and the publishing of the pid share one lock, so stop either finds the pid and
    // signals it, or is noticed here.
    bool stoppedMeanwhile;
    {
        std::lock_guard lock(m_lock);
        stoppedMeanwhile = m_stopped;
        if (!stoppedMeanwhile)
            m_process = process.pid();
    }
    if (stoppedMeanwhile) { // stop found no process to end; this one is ours to end
        process.kill();
        return BridgeForegroundActivityState::unknown;
    }
    // A hanging adb or a flood of output ends the query; the state then reads as unknown and
    // the next poll tries again.
    ChildProcess::Output output =
        process.readOutput(std::chrono::steady_clock::now() + queryDeadline, outputCap);
    {
        std::lock_guard lock(m_lock);
        m_process = -1; // before the child is reaped, so stop never signals a reused pid
    }
    if (output.timedOut)
        process.kill();
    // This wait has a deadline of its own after the read's, so a query can take about 10 seconds
    // at worst.
    std::optional<ExitStatus> exit = process.waitFor(queryDeadline);
    if (!exit) {
        process.kill();
        return BridgeForegroundActivityState::unknown;
    }
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return BridgeForegroundActivityState::unknown;
    }
    if (!exit->succeeded() || output.timedOut || output.truncated || !isValidUtf8(output.standardOutput))
        return BridgeForegroundActivityState::unknown;
    const QByteArray package = m_configuration.packageName.toUtf8();
    return BridgeAndroidActivityClassifier::classify(
        std::string_view(output.standardOutput.constData(), size_t(output.standardOutput.size())),
        std::string_view(package.constData(), size_t(package.size())));
}

// Ending adb by signal keeps the final wait short, since the poll could otherwise sit out the
// query's deadlines. The state already reads unknown before that wait.
void BridgeAndroidActivityMonitor::stop()
{
    pid_t process = -1;
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_state = BridgeForegroundActivityState::unknown;
        m_stateUpdatedAt = m_host->uptimeSeconds();
        process = m_process;
        m_process = -1;
    }
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (process > 0)
        ::kill(process, SIGTERM);
    // A poll under way (its query was just ended) finishes before stop returns, so the
    // monitor ends where its owner lets go of it, not on its own queue.
    m_queue->sync([] {});
}

BridgeForegroundActivityState BridgeAndroidActivityMonitor::freshState()
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return BridgeForegroundActivityState::unknown;
    BridgeForegroundActivityState state = m_state;
    double updatedAt = m_stateUpdatedAt;
    lock.unlock();
    // Age counts from the end of the query. After a result at 0 s the next query starts at 1 s; if
    // it takes 2.5 s, a key at 3.2 s reads unknown until the new result arrives at 3.5 s.
    if (m_host->uptimeSeconds() - updatedAt > 3.0)
        return BridgeForegroundActivityState::unknown;
    return state;
}

// ---- Tap dispatcher

BridgeTapDispatcher::BridgeTapDispatcher(BridgeConfiguration configuration, std::shared_ptr<DesktopHost> host)
    : m_queue(std::make_shared<WorkQueue>(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".adb-input"))),
      m_configuration(std::move(configuration)), m_host(std::move(host))
{
    // A signal mask belongs to a thread, so the block is set on the queue, ahead of the tasks that
    // write.
    m_queue->async([] { blockBrokenPipeSignal(); });
}

BridgeTapDispatcher::~BridgeTapDispatcher()
{
    // Tasks hold the dispatcher weakly, so the last one may end here; the shell goes with it.
    if (m_input >= 0)
        ::close(m_input);
    pid_t shell = m_shell.load();
    if (shell > 0) {
        ::kill(shell, SIGTERM);
        ::waitpid(shell, nullptr, 0);
    }
    releaseWorkQueue(std::move(m_queue));
}

pid_t BridgeTapDispatcher::shellProcessID() { return m_shell.load(); }

void BridgeTapDispatcher::warmUp()
{
    std::weak_ptr<BridgeTapDispatcher> weak = shared_from_this();
    m_queue->async([weak] {
        auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        if (!self->ensureShell())
            self->stopShell();
    });
}

// True means that adb was started and its input is open, not that the device has answered.
bool BridgeTapDispatcher::ensureShell()
{
    if (pid_t shell = m_shell.load(); shell > 0) {
        // WNOHANG gives 0 while the child runs. Otherwise it has been reaped or is not ours, and
        // its pid may be reused, so stopShell must not see it.
        pid_t reaped = ::waitpid(shell, nullptr, WNOHANG);
        if (reaped == 0 && m_input >= 0)
            return true;
        if (reaped != 0)
            m_shell.store(-1); // gone (killed from outside): nothing left to signal
    }
    stopShell();

    int pipeFds[2];
    // Close-on-exec keeps the write end out of other children; a copy held there would keep the
    // shell's input open after m_input is closed.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // The environment: the launcher's, with adb's entries laid over it.
    const QMap<QString, QString> overlay = adbEnvironment();
    std::vector<std::string> environment;
    // Inherited entries that the overlay also names are left out: an inherited
    // ANDROID_ADB_SERVER_PORT=5037 is skipped here and 5038 is appended below.
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        if (!overlay.contains(QString::fromLocal8Bit(text.substr(0, text.find('=')))))
            environment.push_back(std::move(text));
    }
    for (auto it = overlay.cbegin(); it != overlay.cend(); ++it)
        environment.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    std::vector<std::string> arguments{m_configuration.adb.toStdString()};
    for (const QString &argument : adbDevice + QStringList{QStringLiteral("shell")})
        arguments.push_back(argument.toStdString());
    std::vector<char *> argv, envp;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Both the signal mask and an ignored signal survive exec. adb gets an empty mask and the
    // default SIGPIPE action, so this thread's block does not reach it.
    sigset_t none, pipeSignal;
    sigemptyset(&none);
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // No PATH search takes place here, so the configured adb has to be a path.
    int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[0]);
    if (result != 0) {
        ::close(pipeFds[1]);
        return false;
    }
    // Only the write end is left in this process. Once the shell dies the pipe has no reader, and
    // the next write fails with EPIPE instead of filling the pipe.
    m_shell.store(pid);
    m_input = pipeFds[1];
    return true;
}

// Works with no shell, half a shell or a running one, and leaves both fields at -1. The blocking
// wait reaps the child.
void BridgeTapDispatcher::stopShell()
{
    if (m_input >= 0)
        ::close(m_input); // a close error changes nothing here
    m_input = -1;
    pid_t shell = m_shell.exchange(-1);
    if (shell > 0) {
        ::kill(shell, SIGTERM);
        ::waitpid(shell, nullptr, 0);
    }
}

std::optional<std::string> BridgeTapDispatcher::command(BridgeAction action, BridgeScreenPoint cursor)
{
    const int width = m_configuration.width, height = m_configuration.height;
    if (action != BridgeAction::sellUnit) {
        // Toggles flip their flag here, when the line is built. On a 1920 x 1080 display the shop
        // point (0.96, 0.93) gives 1843.2 and 1004.4, hence "input tap 1843 1004".
        auto point = BridgeTapCommand::point(action, m_toggles);
        return point ? std::optional(BridgeTapCommand::tap(*point, width, height)) : std::nullopt;
    }
    // A sale is a press and drag of its own, so none is made while the user holds the left button.
    if (m_host->isLeftMouseButtonDown())
        return std::nullopt;
    auto windows = m_host->onScreenWindows();
    if (!windows)
        return std::nullopt;
    // The largest landscape window wins: 1280 x 748 (957440) beats 640 x 400 (256000), and 600 x
    // 600 is skipped as not wider than high. Equal areas keep the one listed first.
    std::optional<HostRect> best;
    for (const HostWindow &window : *windows) {
        const HostRect &b = window.bounds;
        if (window.ownerPID != m_configuration.targetPID || window.layer != 0 || b.width < 500 || b.height < 300
            || b.width <= b.height)
            continue;
        if (!best || b.width * b.height > best->width * best->height)
            best = b;
    }
    if (!best)
        return std::nullopt;
    auto from = BridgeUnitSale::source(cursor, {best->x, best->y, best->width, best->height}, width, height);
    if (!from)
        return std::nullopt;
    return BridgeUnitSale::command(*from, width, height);
}

void BridgeTapDispatcher::send(BridgeAction action, BridgeScreenPoint cursor)
{
    std::weak_ptr<BridgeTapDispatcher> weak = shared_from_this();
    m_queue->async([weak, action, cursor] {
        auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        std::optional<std::string> line = self->command(action, cursor);
        if (!line)
            return;
        if (!self->ensureShell()) {
            self->stopShell();
            return;
        }
        const char *data = line->data();
        size_t left = line->size();
        // A write may take only part: if 12 of the 20 bytes of "input tap 1843 1004" and its
        // newline go out, the next round sends the last 8.
        while (left > 0) {
            ssize_t written = ::write(self->m_input, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                discardBrokenPipeSignal();
                self->stopShell(); // the next command starts a new shell
                return;
            }
            data += written;
            left -= size_t(written);
        }
    });
}

void BridgeTapDispatcher::stop()
{
    // Waited for: a task still holding the dispatcher when its owner lets go would end it on
    // its own queue, whose release then needs an event loop that may already have ended.
    m_queue->sync([this] {
        // Nothing clears this flag, so warmUp and send do nothing from here on.
        m_stopped = true;
        stopShell();
    });
}
