/*
 * Unpacks the Android part of a general launch configuration and passes it to the runtime
 * controller. Both entry points need that part: probe reports its absence as a result, while
 * launch throws.
 */
#include "AndroidRuntimeControllerAdapter.h"

#include "LauncherError.h"

namespace {
const QString invalidConfiguration = QStringLiteral("Invalid Android runtime configuration");
}

AndroidRuntimeControllerAdapter::AndroidRuntimeControllerAdapter(std::unique_ptr<RuntimeController> runtime)
    : m_runtime(std::move(runtime))
{
}

RuntimeProbeResult AndroidRuntimeControllerAdapter::probe(const RuntimeLaunchConfiguration &configuration) const
{
    const AndroidRuntimeLaunchConfiguration *android = configuration.androidConfiguration();
    if (!android)
        return RuntimeProbeResult::unavailable(invalidConfiguration);
    // Readiness is judged for this edition and release together, from the install state carried in
    // the configuration.
    if (!android->state.isReady(android->edition, android->gameRelease))
        return RuntimeProbeResult::unavailable(
            QStringLiteral("The installed TFT version is not supported by this launcher build"));
    return RuntimeProbeResult::ready();
}

void AndroidRuntimeControllerAdapter::launch(const RuntimeLaunchConfiguration &configuration, EventHandler eventHandler)
{
    // The readiness test is not repeated here, so a caller that needs it has to call probe first.
    const AndroidRuntimeLaunchConfiguration *android = configuration.androidConfiguration();
    if (!android)
        throw LauncherError::process(invalidConfiguration);
    // The handler is moved into the call and must not be used here afterwards.
    m_runtime->start(android->edition, android->profile, android->effectsQuality, android->language, android->cpuCores,
                     android->memoryMB, android->uiScalePercent, android->state, android->gameRelease,
                     android->gameResources, std::move(eventHandler));
}
