#include "ActiveSessionAssistance.h"

#include "AndroidDevice.h"
#include "DesktopHost.h"
#include "EmulatorAudioRecoveryService.h"
#include "FPSOverlayService.h"
#include "InputBridgeService.h"
#include "RiotLoginAnimationRepairService.h"

namespace {
class LoginRepair final : public ActiveSessionAssistance::Service {
public:
    void start(const SessionAssistance::Target &target) override
    {
        m_service.start(target.adb, AndroidDevice::serial, target.log, target.packageName);
    }
    void stop() override { m_service.stop(); }

private:
    RiotLoginAnimationRepairService m_service;
};

class AudioRecovery final : public ActiveSessionAssistance::Service {
public:
    explicit AudioRecovery(std::shared_ptr<DesktopHost> desktop) : m_service(std::move(desktop)) {}
    void start(const SessionAssistance::Target &target) override
    {
        // emulatorPID is optional and is read without a test here and in the two adapters below.
        // ActiveSessionAssistance::start() returns before it reaches them when there is no id, and
        // that order has to be kept.
        m_service.start(*target.emulatorPID, target.adb, target.log);
    }
    void stop() override { m_service.stop(); }

private:
    EmulatorAudioRecoveryService m_service;
};

class FrameRateBadge final : public ActiveSessionAssistance::Service {
public:
    explicit FrameRateBadge(std::shared_ptr<DesktopHost> desktop) : m_service(std::move(desktop)) {}
    void start(const SessionAssistance::Target &target) override
    {
        m_service.start(*target.emulatorPID, target.adb, target.packageName);
    }
    void stop() override { m_service.stop(); }

private:
    FPSOverlayService m_service;
};

class Hotkeys final : public ActiveSessionAssistance::HotkeyService {
public:
    explicit Hotkeys(std::shared_ptr<DesktopHost> desktop) : m_desktop(desktop), m_service(std::move(desktop)) {}
    void start(const SessionAssistance::Target &target) override
    {
        m_service.start(*target.emulatorPID, target.adb, target.width, target.height, target.packageName, target.keymap);
    }
    void stop() override { m_service.stop(); }
    LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const override
    {
        return InputBridgeService::permissionFacts(eventTapActive, eventTapAttemptFailed, *m_desktop);
    }
    void requestPermissions() override { m_service.requestPermissions(); }
    void observeStatus(std::function<void(bool, bool)> handler) override { m_service.observeStatus(std::move(handler)); }
    std::optional<QString> keyLabel(std::uint16_t hostKeyCode) const override { return m_desktop->keyLabel(hostKeyCode); }

private:
    std::shared_ptr<DesktopHost> m_desktop;
    InputBridgeService m_service;
};
}

ActiveSessionAssistance::Services ActiveSessionAssistance::launcherServices(std::shared_ptr<DesktopHost> desktop,
                                                                            Badge badge)
{
    Services services;
    services.loginAnimationRepair = std::make_unique<LoginRepair>();
    services.audioRecovery = std::make_unique<AudioRecovery>(desktop);
    if (badge == Badge::shown)
        services.fpsOverlay = std::make_unique<FrameRateBadge>(desktop);
    // The last user takes the pointer by move; moving it earlier would leave the other adapters
    // with null.
    services.inputBridge = std::make_unique<Hotkeys>(std::move(desktop));
    return services;
}

std::unique_ptr<ActiveSessionAssistance> ActiveSessionAssistance::forLauncher(Badge badge)
{
    return std::make_unique<ActiveSessionAssistance>(launcherServices(DesktopHost::system(), badge));
}

ActiveSessionAssistance::ActiveSessionAssistance(Services services) : m_services(std::move(services)) {}

ActiveSessionAssistance::~ActiveSessionAssistance() { stopAll(); }

void ActiveSessionAssistance::start(const Target &target)
{
    if (m_services.loginAnimationRepair)
        m_services.loginAnimationRepair->start(target);
    // Everything else watches the emulator's process, so it needs its id.
    if (!target.emulatorPID)
        return;
    // The static_cast gives the braced list one element type, which the loop needs to deduce it.
    // The list also fixes the start order, and a null entry is a service left out, such as the
    // badge under Badge::none.
    for (Service *service : {m_services.audioRecovery.get(), m_services.fpsOverlay.get(),
                             static_cast<Service *>(m_services.inputBridge.get())}) {
        if (service)
            service->start(target);
    }
}

void ActiveSessionAssistance::stopAll()
{
    for (Service *service : {m_services.loginAnimationRepair.get(), m_services.audioRecovery.get(),
                             m_services.fpsOverlay.get(), static_cast<Service *>(m_services.inputBridge.get())}) {
        if (service)
            service->stop();
    }
}

LauncherHotkeyFacts ActiveSessionAssistance::permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const
{
    // Without a hotkey service the first fact is reported as false, and the two tap flags pass
    // through unchanged.
    if (!m_services.inputBridge)
        return {false, eventTapActive, eventTapAttemptFailed};
    return m_services.inputBridge->permissionFacts(eventTapActive, eventTapAttemptFailed);
}

void ActiveSessionAssistance::requestPermissions()
{
    if (m_services.inputBridge)
        m_services.inputBridge->requestPermissions();
}

void ActiveSessionAssistance::observeStatus(std::function<void(bool, bool)> handler)
{
    if (m_services.inputBridge)
        m_services.inputBridge->observeStatus(std::move(handler));
}

std::optional<QString> ActiveSessionAssistance::keyLabel(std::uint16_t hostKeyCode) const
{
    return m_services.inputBridge ? m_services.inputBridge->keyLabel(hostKeyCode) : std::nullopt;
}
