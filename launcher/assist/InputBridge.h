#pragma once

#include "DesktopHost.h"
#include "HotkeyKeymap.h"

#include "StoppableRunner.h"
#include "WorkQueue.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

// The workers of one input bridge session: what the game shows (activity monitor), where the
// touches go (tap dispatcher), and the key tap that decides (event tap session).

struct BridgeConfiguration {
    qint32 targetPID = 0;
    QString packageName;
    QString targetBundleID;
    QString adb;
    int width = 0;
    int height = 0;
    HotkeyKeymap keymap = HotkeyKeymap::defaults();
};

struct BridgeSessionGeneration {
    std::uint64_t current = 0;
    std::uint64_t advance() { return ++current; } // unsigned, so it wraps around
    bool accepts(std::uint64_t generation) const { return generation == current; }
};

// Ends a worker's queue: at once, or from the main thread when the worker's last owner was a
// task on that very queue (a thread cannot wait for itself).
void releaseWorkQueue(std::shared_ptr<WorkQueue> queue);

// Polls the device once a second for the activity in front.
class BridgeAndroidActivityMonitor : public std::enable_shared_from_this<BridgeAndroidActivityMonitor> {
public:
    BridgeAndroidActivityMonitor(BridgeConfiguration configuration, std::shared_ptr<DesktopHost> host);
    ~BridgeAndroidActivityMonitor();
    void start();
    // Ends the polling; returns once a poll under way has finished. Not from its own queue.
    void stop();
    // The last classified state if it can be read without waiting and is at most 3 seconds old.
    BridgeForegroundActivityState freshState();
    // One query, as each poll runs it.
    BridgeForegroundActivityState queryState();

    // The query's limits: output beyond the cap and queries beyond the deadline give unknown.
    static constexpr qint64 outputCap = 1 << 20;
    static constexpr std::chrono::seconds queryDeadline{5};

private:
    void poll();

    BridgeConfiguration m_configuration;
    std::shared_ptr<DesktopHost> m_host;
    std::shared_ptr<WorkQueue> m_queue;
    std::mutex m_lock;
    BridgeForegroundActivityState m_state = BridgeForegroundActivityState::unknown;
    double m_stateUpdatedAt = 0;
    bool m_stopped = true;
    StoppableRunner m_adb; // stop ends the query under way; start lets queries run again
};

// Keeps one `adb shell` open and writes the touch commands into it, in key order.
class BridgeTapDispatcher : public std::enable_shared_from_this<BridgeTapDispatcher> {
public:
    BridgeTapDispatcher(BridgeConfiguration configuration, std::shared_ptr<DesktopHost> host);
    ~BridgeTapDispatcher();
    void warmUp();
    void send(BridgeAction action, BridgeScreenPoint cursor);
    // Closes the shell; returns once the queue has done so. Not from its own queue.
    void stop();
    // The running shell's process id, or -1 (for diagnostics and tests).
    pid_t shellProcessID();

private:
    bool ensureShell();
    void stopShell();
    std::optional<std::string> command(BridgeAction action, BridgeScreenPoint cursor);

    std::shared_ptr<WorkQueue> m_queue;
    BridgeConfiguration m_configuration;
    std::shared_ptr<DesktopHost> m_host;
    // Used only on m_queue, except the pid, which tests and diagnostics may read.
    std::atomic<pid_t> m_shell{-1};
    std::unique_ptr<ChildProcess> m_shellProcess; // its standard input is the pipe written to
    bool m_stopped = false;
    BridgeToggleState m_toggles;
};
