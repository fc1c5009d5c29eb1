#include "InputBridge.h"

#include "AndroidDevice.h"
#include "ChildProcess.h"
#include "KestrelynIdentity.h"
#include "Utf8.h"

#include <QCoreApplication>

#include <csignal>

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
        if (!m_stopped)
            return;
        m_stopped = false;
    }
    m_adb.resume();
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
    ProcessSpec invocation = Adb::command(m_configuration.adb, Adb::device(Adb::Dumpsys::topResumedActivity()));
    invocation.standardError = ChildOutput::null();
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return BridgeForegroundActivityState::unknown;
    }
    // The runner has its own lock: the key tap only tries m_lock, and a process start on a
    // busy machine takes long enough for keys to find it taken and pass as if unknown.
    // A hanging adb or a flood of output ends the query; the state then reads as unknown and
    // the next poll tries again.
    const StoppableRunner::Result result = m_adb.run(std::move(invocation), {queryDeadline, outputCap, false});
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return BridgeForegroundActivityState::unknown;
    }
    if (!result.succeeded() || !Utf8::isValid(result.output))
        return BridgeForegroundActivityState::unknown;
    const QByteArray &output = result.output;
    const QByteArray package = m_configuration.packageName.toUtf8();
    return BridgeAndroidActivityClassifier::classify(
        std::string_view(output.constData(), size_t(output.size())),
        std::string_view(package.constData(), size_t(package.size())));
}

void BridgeAndroidActivityMonitor::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        m_state = BridgeForegroundActivityState::unknown;
        m_stateUpdatedAt = m_host->uptimeSeconds();
    }
    m_adb.stop();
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
}

BridgeTapDispatcher::~BridgeTapDispatcher()
{
    // Tasks hold the dispatcher weakly, so the last one may end here; the shell goes with it.
    stopShell();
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

bool BridgeTapDispatcher::ensureShell()
{
    if (m_shellProcess && m_shellProcess->isRunning())
        return true;
    stopShell(); // gone (killed from outside): its input is closed, nothing left to signal

    ProcessSpec launch = Adb::command(m_configuration.adb, Adb::device(Adb::shell({})));
    launch.pipeStandardInput = true;
    launch.standardOutput = ChildOutput::null();
    launch.standardError = ChildOutput::null();
    auto shell = std::make_unique<ChildProcess>();
    try {
        shell->start(launch);
    } catch (const std::exception &) {
        return false;
    }
    m_shell.store(shell->pid());
    m_shellProcess = std::move(shell);
    return true;
}

void BridgeTapDispatcher::stopShell()
{
    m_shell.store(-1);
    if (!m_shellProcess)
        return;
    m_shellProcess->closeInput();
    m_shellProcess->signal(SIGTERM);
    m_shellProcess->wait();
    m_shellProcess.reset();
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
        if (!self->m_shellProcess->writeInput(QByteArray::fromStdString(*line)))
            self->stopShell(); // the next command starts a new shell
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
