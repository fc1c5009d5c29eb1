/*
 * Runs the keyboard hotkeys as sessions, each with an event tap on its own thread, an activity
 * monitor and a tap dispatcher. Events enter through handle, which lets them pass, swallows them,
 * or swallows them and queues a touch on the dispatcher. Status travels the other way: the session
 * thread posts it to the main thread, where a generation number filters out reports from replaced
 * sessions. Ending a session has a fixed order: detach it and advance the generation, stop it,
 * join its thread, then drop the last reference.
 */
#include "InputBridgeService.h"

#include "KestrelynIdentity.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <thread>

// The service owns this state, while sessions and posted reports hold it weakly, so a report
// delivered after the service is gone finds nothing and does no harm. The lock guards the other
// three members.
struct InputBridgeCore {
    std::mutex lock;
    BridgeSessionGeneration sessionGeneration;
    std::shared_ptr<BridgeEventTapSession> session;
    std::optional<InputBridgeService::StatusHandler> statusHandler;
};

namespace {
// Posts to the main thread; there, only a report of the current session reaches the handler.
void reportStatus(const std::weak_ptr<InputBridgeCore> &owner, std::uint64_t generation, bool active, bool failed)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [owner, generation, active, failed] {
        auto core = owner.lock();
        if (!core)
            return;
        std::unique_lock lock(core->lock);
        // The generation is checked on delivery, not when posting, because the session may be
        // replaced while the report waits in the event queue.
        if (!core->sessionGeneration.accepts(generation) || !core->statusHandler)
            return;
        // The handler is copied and the lock released first, so that it can call back into the
        // service without blocking on a mutex this thread already holds.
        InputBridgeService::StatusHandler handler = *core->statusHandler;
        lock.unlock();
        handler(active, failed);
    }, Qt::QueuedConnection);
}
}

// One bridge session: its tap thread, activity monitor and dispatcher. Never restarted.
class BridgeEventTapSession : public std::enable_shared_from_this<BridgeEventTapSession> {
public:
    // m_host is declared before the two workers and so is set before they are built; they must use
    // the member, as the parameter has been moved from by then.
    BridgeEventTapSession(std::weak_ptr<InputBridgeCore> owner, std::uint64_t generation,
                          const BridgeConfiguration &configuration, std::shared_ptr<DesktopHost> host)
        : m_owner(std::move(owner)), m_generation(generation), m_configuration(configuration), m_host(std::move(host)),
          dispatcher(std::make_shared<BridgeTapDispatcher>(configuration, m_host)),
          activityMonitor(std::make_shared<BridgeAndroidActivityMonitor>(configuration, m_host))
    {
    }

    // Body of the session thread. Each round creates a tap, serves it until its loop ends, removes
    // it and waits before trying again, so a permission granted later is picked up without a
    // restart.
    void run()
    {
        while (!isStopped()) {
            bool attemptFailed = true;
            // The callback's context does not own the session: this thread keeps it alive.
            std::shared_ptr<HostEventTap> tap =
                m_host->createEventTap(m_configuration.targetPID, [this](const HostTapEvent &event) { return handle(event); });
            if (tap) {
                bool stoppedNow;
                {
                    // Checking the flag and publishing the tap under one lock closes a gap: either
                    // stop finds the tap and ends its loop, or this thread sees the flag and
                    // leaves. Otherwise the loop could run with nobody left to end it.
                    std::lock_guard lock(m_lock);
                    stoppedNow = m_stopped;
                    if (!m_stopped)
                        m_resources = tap;
                }
                if (stoppedNow)
                    return;
                if (tap->setEnabled(true)) {
                    attemptFailed = false;
                    if (!isStopped()) {
                        reportStatus(m_owner, m_generation, true, false);
                        tap->run();
                    }
                }
                {
                    std::lock_guard lock(m_lock);
                    // Cleared before the tap is disabled, so a late stop or a re-enable in handle
                    // no longer reaches it through this member.
                    m_resources.reset();
                }
                tap->setEnabled(false);
                tap.reset();
                if (!attemptFailed)
                    reportStatus(m_owner, m_generation, false, false);
            }
            // A failure caused by stopping is not worth reporting.
            if (attemptFailed && !isStopped())
                reportStatus(m_owner, m_generation, false, true);
            std::unique_lock lock(m_lock);
            // The pause follows a tap that ended by itself as well as a failed attempt. The
            // predicate is tested under the lock, so a stop that came before the wait is noticed
            // at once and a spurious wakeup does not shorten the pause.
            m_wake.wait_for(lock, InputBridgeService::retryInterval, [this] { return m_stopped; });
        }
    }

    // Decides one event for the tap. It must answer quickly, since the system disables a tap that
    // takes too long; device queries and shell writes therefore happen on the workers' queues.
    HostTapVerdict handle(const HostTapEvent &event)
    {
        std::unique_lock lock(m_lock);
        if (event.type == HostTapEventType::tapDisabledByTimeout || event.type == HostTapEventType::tapDisabledByUserInput) {
            // The tap is copied under the lock and enabled after it is released. Once stop has
            // taken the tap the member is empty, so a stopped session does not switch it back on.
            std::shared_ptr<HostEventTap> tap = m_resources;
            lock.unlock();
            if (tap)
                tap->setEnabled(true);
            return HostTapVerdict::letThrough;
        }
        bool stopped = m_stopped;
        lock.unlock();
        if (stopped)
            return HostTapVerdict::letThrough;

        std::optional<HostApplication> front = m_host->frontmostApplication();
        // The game counts as in front by process id or, failing that, by bundle identifier; other
        // applications keep their input.
        if (!front
            || (front->pid != m_configuration.targetPID
                && (!front->bundleIdentifier || *front->bundleIdentifier != m_configuration.targetBundleID)))
            return HostTapVerdict::letThrough;

        switch (event.type) {
        // Right-button events are withheld whenever the game is in front, whatever activity the
        // device shows.
        case HostTapEventType::rightMouseDown:
        case HostTapEventType::rightMouseUp:
        case HostTapEventType::rightMouseDragged:
            return HostTapVerdict::swallow;
        case HostTapEventType::keyDown:
        case HostTapEventType::keyUp: {
            if (!event.keyCode)
                return HostTapVerdict::letThrough;
            // freshState does not wait: if the monitor's lock is taken or its state is older than
            // 3 seconds it gives unknown, and the key passes.
            BridgeKeyboardEventDisposition disposition = BridgeKeyboardEventPolicy::disposition(
                *event.keyCode, activityMonitor->freshState(), event.modifierFlags, m_configuration.keymap);
            switch (disposition) {
            case BridgeKeyboardEventDisposition::passThrough:
                return HostTapVerdict::letThrough;
            case BridgeKeyboardEventDisposition::consume:
                return HostTapVerdict::swallow;
            case BridgeKeyboardEventDisposition::hotkey:
                // Only the first key-down acts, so holding a key gives one touch. Repeats and the
                // key-up are still swallowed, or the emulator would see half a key press.
                if (event.type == HostTapEventType::keyDown && !event.autorepeat) {
                    if (auto action = BridgeKeyboardBinding::action(*event.keyCode, m_configuration.keymap))
                        dispatcher->send(*action, {event.location.x, event.location.y});
                }
                return HostTapVerdict::swallow;
            }
            return HostTapVerdict::letThrough;
        }
        default:
            return HostTapVerdict::letThrough;
        }
    }

    // Called from outside the session thread and followed by a join. The flag goes first, since it
    // makes handle let keys pass and ends the retry loop; both worker stops then wait for their
    // queues.
    void stop()
    {
        std::shared_ptr<HostEventTap> taken;
        {
            std::lock_guard lock(m_lock);
            m_stopped = true;
            // Empty when the session is between taps; the notification below then ends the wait
            // instead.
            taken = std::move(m_resources);
        }
        m_wake.notify_all();
        activityMonitor->stop();
        dispatcher->stop();
        // Keys already pass (stopped is set); ending the tap's loop lets its thread remove it.
        if (taken)
            taken->stop();
    }

    bool isStopped()
    {
        std::lock_guard lock(m_lock);
        return m_stopped;
    }

private:
    std::weak_ptr<InputBridgeCore> m_owner;
    const std::uint64_t m_generation;
    // A constant copy, so the tap thread reads it without a lock.
    const BridgeConfiguration m_configuration;
    std::shared_ptr<DesktopHost> m_host;

public:
    const std::shared_ptr<BridgeTapDispatcher> dispatcher;
    const std::shared_ptr<BridgeAndroidActivityMonitor> activityMonitor;

private:
    // Guards m_stopped and m_resources, which the session thread and the stopping thread share.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::shared_ptr<HostEventTap> m_resources;
};

InputBridgeService::InputBridgeService(std::shared_ptr<DesktopHost> host, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_core(std::make_shared<InputBridgeCore>())
{
}

// The thread must be joined before its member is destroyed, as destroying a joinable std::thread
// terminates the process.
InputBridgeService::~InputBridgeService() { stop(); }

void InputBridgeService::start(qint32 targetPID, const QString &adb, int width, int height, const QString &packageName,
                               const HotkeyKeymap &keymap)
{
    std::shared_ptr<BridgeEventTapSession> old;
    std::uint64_t replaced;
    {
        std::lock_guard lock(m_core->lock);
        old = std::move(m_core->session);
        // Advancing before the old session stops makes its remaining reports stale, so they cannot
        // pass for news of the new one.
        replaced = m_core->sessionGeneration.advance();
    }
    // Stopped outside the core's lock, because it waits for the workers and posted reports need
    // that lock on the main thread.
    if (old)
        old->stop();
    // Must follow the stop, or the join would wait on a tap loop that nobody ends.
    joinSessionThread();
    old.reset();
    reportStatus(m_core, replaced, false, false);

    BridgeConfiguration configuration;
    configuration.targetPID = targetPID;
    configuration.packageName = packageName;
    configuration.targetBundleID = KestrelynIdentity::bundleIdentifier() + QStringLiteral(".game-host");
    configuration.adb = adb;
    configuration.width = width;
    configuration.height = height;
    configuration.keymap = keymap;

    std::shared_ptr<BridgeEventTapSession> session;
    {
        std::lock_guard lock(m_core->lock);
        // On a fresh service the first start uses 1 for the reset above and 2 for this session.
        // Number and session change under one lock, so they stay matched.
        std::uint64_t generation = m_core->sessionGeneration.advance();
        session = std::make_shared<BridgeEventTapSession>(m_core, generation, configuration, m_host);
        m_core->session = session;
    }
    // Until the first query is done the state is unknown, so early keys pass to the emulator.
    session->activityMonitor->start();
    session->dispatcher->warmUp();
    // The service keeps the session too: its workers end on this thread, after the join,
    // never on a queue of their own.
    m_sessionThread = std::thread([session] { session->run(); });
}

void InputBridgeService::joinSessionThread()
{
    // Not joinable before the first start or after an earlier join, which makes repeated stops
    // harmless.
    if (m_sessionThread.joinable())
        m_sessionThread.join();
}

void InputBridgeService::stop()
{
    std::shared_ptr<BridgeEventTapSession> taken;
    std::uint64_t generation;
    {
        std::lock_guard lock(m_core->lock);
        taken = std::move(m_core->session);
        // Advances even without a session, so a second stop simply posts another inactive report
        // under a newer number.
        generation = m_core->sessionGeneration.advance();
    }
    if (taken)
        taken->stop();
    joinSessionThread();
    taken.reset();
    reportStatus(m_core, generation, false, false);
}

void InputBridgeService::observeStatus(StatusHandler handler)
{
    std::lock_guard lock(m_core->lock);
    // Reports look the handler up on delivery, so a new one also receives those already posted.
    m_core->statusHandler = std::move(handler);
}

QString InputBridgeService::accessibilitySettingsURL()
{
    return QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

void InputBridgeService::requestPermissions()
{
    if (!m_host->isInputTrusted(true))
        m_host->openSettings(accessibilitySettingsURL());
}

LauncherHotkeyFacts InputBridgeService::permissionFacts(bool eventTapActive, bool eventTapAttemptFailed)
{
    return permissionFacts(eventTapActive, eventTapAttemptFailed, *DesktopHost::system());
}

LauncherHotkeyFacts InputBridgeService::permissionFacts(bool eventTapActive, bool eventTapAttemptFailed,
                                                        DesktopHost &host)
{
    return {host.isInputTrusted(false), eventTapActive, eventTapAttemptFailed};
}

pid_t InputBridgeService::shellProcessID() const
{
    // The lock keeps the session from being replaced during the read. Without a session or a
    // running shell the result is -1.
    std::lock_guard lock(m_core->lock);
    return m_core->session ? m_core->session->dispatcher->shellProcessID() : -1;
}
