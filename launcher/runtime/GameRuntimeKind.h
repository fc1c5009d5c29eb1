#pragma once

#include <QString>

#include <array>
#include <optional>

class QSettings;

// Which runtime plays the game: the Android emulator, or the experimental native iPad build.
class GameRuntimeKind {
public:
    enum Value : unsigned char { androidEmulator, nativeIPadExperimental };
    constexpr GameRuntimeKind(Value value = androidEmulator) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The raw value, stored under the selected-runtime key.
    QString id() const;
    static std::optional<GameRuntimeKind> fromId(const QString &id);
    static const std::array<GameRuntimeKind, 2> &allCases();

private:
    Value m_value;
};

// The switch for the native iPad runtime, read once at start-up.
namespace ExperimentalFeatures {
inline const QString nativeIPadRuntimeDefaultsKey = QStringLiteral("experimental.nativeIPadRuntime.enabled");
inline const QString selectedRuntimeDefaultsKey = QStringLiteral("selectedGameRuntime");
inline const char nativeIPadRuntimeEnvironmentVariable[] = "KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME";

// Exactly "1" in the environment enables it; otherwise the stored bool decides (false when absent).
bool nativeIPadRuntimeEnabled(const std::optional<QString> &environmentValue, QSettings &defaults);
// The launcher's own environment and its standard user defaults.
bool nativeIPadRuntimeEnabled();
}

// The rules for restoring and changing the selected runtime.
namespace GameRuntimeSelection {
GameRuntimeKind restoredKind(const std::optional<QString> &savedValue, bool nativeEnabled);
bool canSelect(GameRuntimeKind kind, bool nativeEnabled, bool stateMachineLocked, bool androidRunning,
               bool nativeRunning);
}
