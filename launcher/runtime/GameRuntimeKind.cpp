/*
 * Maps the two runtimes to their stored text and decides which one may be used. The feature switch
 * combines an environment value with the stored settings; the selection rules take its state as
 * nativeEnabled and allow the iPad runtime only when that is true.
 */
#include "GameRuntimeKind.h"

#include <QSettings>

QString GameRuntimeKind::id() const
{
    return m_value == nativeIPadExperimental ? QStringLiteral("nativeIPadExperimental")
                                             : QStringLiteral("androidEmulator");
}

std::optional<GameRuntimeKind> GameRuntimeKind::fromId(const QString &id)
{
    // The match is exact and case-sensitive: "androidemulator" gives nothing.
    for (GameRuntimeKind kind : allCases())
        if (kind.id() == id)
            return kind;
    return std::nullopt;
}

const std::array<GameRuntimeKind, 2> &GameRuntimeKind::allCases()
{
    static const std::array<GameRuntimeKind, 2> cases{androidEmulator, nativeIPadExperimental};
    return cases;
}

namespace ExperimentalFeatures {
bool nativeIPadRuntimeEnabled(const std::optional<QString> &environmentValue, QSettings &defaults)
{
    // An unset value differs from "1" too. Other text, such as "0", does not switch the feature
    // off; the stored setting still decides.
    if (environmentValue == QStringLiteral("1"))
        return true;
    return defaults.value(nativeIPadRuntimeDefaultsKey, false).toBool();
}

bool nativeIPadRuntimeEnabled()
{
    std::optional<QString> environmentValue;
    if (qEnvironmentVariableIsSet(nativeIPadRuntimeEnvironmentVariable))
        environmentValue = qEnvironmentVariable(nativeIPadRuntimeEnvironmentVariable);
    QSettings defaults;
    return nativeIPadRuntimeEnabled(environmentValue, defaults);
}
}

namespace GameRuntimeSelection {
GameRuntimeKind restoredKind(const std::optional<QString> &savedValue, bool nativeEnabled)
{
    // Nothing saved, unknown text or a disabled feature all fall back to the Android emulator.
    if (nativeEnabled && savedValue == GameRuntimeKind(GameRuntimeKind::nativeIPadExperimental).id())
        return GameRuntimeKind::nativeIPadExperimental;
    return GameRuntimeKind::androidEmulator;
}

bool canSelect(GameRuntimeKind kind, bool nativeEnabled, bool stateMachineLocked, bool androidRunning,
               bool nativeRunning)
{
    // A lock or a running session blocks every change, even to the runtime already selected.
    if (stateMachineLocked || androidRunning || nativeRunning)
        return false;
    return kind == GameRuntimeKind::androidEmulator || nativeEnabled;
}
}
