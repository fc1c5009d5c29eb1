#pragma once

#include "GameOptions.h"
#include "InstallState.h"
#include "ReleaseManifest.h"

#include <QString>

#include <memory>
#include <variant>

// Everything the Android runtime needs to start one session.
struct AndroidRuntimeLaunchConfiguration {
    GameEdition edition = GameEdition::global;
    LaunchProfile profile;
    EffectsQuality effectsQuality;
    GameLanguage language = GameLanguage::english();
    int cpuCores = 0;
    int memoryMB = 0;
    int uiScalePercent = 0;
    InstallState state;
    GameRelease gameRelease;
    QString gameResources; // the folder holding the release's APKs, base.apk among them

    bool operator==(const AndroidRuntimeLaunchConfiguration &) const = default;
};

// The validated iPad application; declared with the native iPad validator.
struct NativeIPadAppDescriptor;

// What a runtime is asked to launch: an Android configuration or a validated iPad application.
class RuntimeLaunchConfiguration {
public:
    static RuntimeLaunchConfiguration android(AndroidRuntimeLaunchConfiguration configuration)
    {
        return RuntimeLaunchConfiguration(std::move(configuration));
    }
    static RuntimeLaunchConfiguration nativeIPad(std::shared_ptr<const NativeIPadAppDescriptor> application)
    {
        return RuntimeLaunchConfiguration(std::move(application));
    }

    // The Android configuration, or null for an iPad application.
    const AndroidRuntimeLaunchConfiguration *androidConfiguration() const
    {
        return std::get_if<AndroidRuntimeLaunchConfiguration>(&m_value);
    }
    // The iPad application, or null for an Android configuration.
    const NativeIPadAppDescriptor *nativeIPadApplication() const
    {
        const auto *application = std::get_if<std::shared_ptr<const NativeIPadAppDescriptor>>(&m_value);
        return application ? application->get() : nullptr;
    }

private:
    template <typename T>
    explicit RuntimeLaunchConfiguration(T value) : m_value(std::move(value))
    {
    }
    std::variant<AndroidRuntimeLaunchConfiguration, std::shared_ptr<const NativeIPadAppDescriptor>> m_value;
};
