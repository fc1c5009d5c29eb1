#pragma once

#include "SessionServices.h"

#include <functional>
#include <memory>

class DesktopHost;

// The in-game assistance of an Android session: the sign-in page repair, audio recovery, the
// frame-rate badge and the keyboard hotkeys. Started when the game is up, stopped at every end
// of the session. Main thread.
class ActiveSessionAssistance final : public SessionAssistance {
public:
    // One service as a session drives it. The launcher's services are wrapped by
    // `launcherServices`; a test may put in its own where a real one cannot run.
    class Service {
    public:
        virtual ~Service() = default;
        virtual void start(const Target &target) = 0;
        // Harmless when idle.
        virtual void stop() = 0;
    };
    // The hotkey bridge also answers for the keyboard permission and reports its tap.
    class HotkeyService : public Service {
    public:
        virtual LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const = 0;
        virtual void requestPermissions() = 0;
        // (eventTapActive, eventTapAttemptFailed), on the main thread.
        virtual void observeStatus(std::function<void(bool, bool)> handler) = 0;
        virtual std::optional<QString> keyLabel(std::uint16_t hostKeyCode) const = 0;
    };

    struct Services {
        std::unique_ptr<Service> loginAnimationRepair; // needs no emulator process
        std::unique_ptr<Service> audioRecovery;
        std::unique_ptr<Service> fpsOverlay; // none: no badge is shown
        std::unique_ptr<HotkeyService> inputBridge;
    };

    enum class Badge { shown, none };
    // The launcher's own services on `desktop`. The badge is a window, so it needs a GUI
    // application; with `Badge::none` (the command line) it is left out.
    static Services launcherServices(std::shared_ptr<DesktopHost> desktop, Badge badge);
    static std::unique_ptr<ActiveSessionAssistance> forLauncher(Badge badge);

    explicit ActiveSessionAssistance(Services services);
    ~ActiveSessionAssistance() override;

    // The sign-in page repair always; the rest only with the emulator's process id, in the
    // order audio recovery, badge, hotkeys. A second start replaces each running session.
    void start(const Target &target) override;
    // In the order sign-in repair, audio recovery, badge, hotkeys.
    void stopAll() override;
    LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const override;
    void requestPermissions() override;
    void observeStatus(std::function<void(bool, bool)> handler) override;
    std::optional<QString> keyLabel(std::uint16_t hostKeyCode) const override;

private:
    Services m_services;
};
