#pragma once

#include "InputBridge.h"

#include <QObject>

#include <functional>
#include <thread>

// What the launcher shows about hotkeys: may it observe keys, is the tap on, did it fail.
struct LauncherHotkeyFacts {
    bool accessibilityTrusted = false;
    bool eventTapActive = false;
    bool eventTapAttemptFailed = false;
    bool operator==(const LauncherHotkeyFacts &) const = default;
};

class BridgeEventTapSession;
struct InputBridgeCore;

// The keyboard hotkey bridge over a running game: one session at a time, each with its own
// key tap thread, activity monitor and adb shell. Call everything on the main thread; status
// handlers are called there too, and only for the current session.
class InputBridgeService : public QObject {
    Q_OBJECT
public:
    using StatusHandler = std::function<void(bool eventTapActive, bool eventTapAttemptFailed)>;

    explicit InputBridgeService(std::shared_ptr<DesktopHost> host = DesktopHost::system(), QObject *parent = nullptr);
    ~InputBridgeService() override;

    void start(qint32 targetPID, const QString &adb, int width, int height, const QString &packageName,
               const HotkeyKeymap &keymap = HotkeyKeymap::defaults());
    void stop();
    void observeStatus(StatusHandler handler);
    void requestPermissions();

    static LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed);
    static LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed, DesktopHost &host);

    static QString accessibilitySettingsURL();
    // Waits between attempts to install the tap.
    static constexpr std::chrono::seconds retryInterval{2};

    // The running session's adb shell, or -1 (tests and diagnostics).
    pid_t shellProcessID() const;

private:
    // Waits for the stopped session's tap thread; the session then ends on this thread.
    void joinSessionThread();

    std::shared_ptr<DesktopHost> m_host;
    std::shared_ptr<InputBridgeCore> m_core;
    // The current session's tap thread; nothing of a session outlives the service.
    std::thread m_sessionThread;
};
