#pragma once

// LauncherHotkeyFacts: the input bridge reports them, the rules below present them.
#include "InputBridgeService.h"

#include <QString>

#include <exception>

// What the window shows for the model's failure, hotkey readiness and session settings.
// Pure values and rules: no state, no event loop.

enum class LauncherFailureOrigin : quint8 { installation, launch, runtime, reset, validation };
enum class LauncherRecoveryAction : quint8 { retryInstallation, tryLaunchAgain, restartGame, repairInstallation, none };
enum class LauncherHotkeyStatus : quint8 { permissionRequired, ready, active, unavailable };

QString originName(LauncherFailureOrigin origin);
QString recoveryActionName(LauncherRecoveryAction action);
QString hotkeyStatusName(LauncherHotkeyStatus status);

struct LauncherFailure {
    LauncherFailureOrigin origin = LauncherFailureOrigin::installation;
    QString technicalDetails;
    bool operator==(const LauncherFailure &) const = default;

    LauncherRecoveryAction recoveryAction() const;
};

namespace LauncherFailurePresentation {
LauncherRecoveryAction recoveryAction(LauncherFailureOrigin origin);

enum class Tint { warning, danger };
struct Action {
    QString labelKey; // empty: no action of this kind is offered
    bool isEmpty() const { return labelKey.isEmpty(); }
};
struct View {
    QString titleKey;
    QString summaryKey;
    Tint tint = Tint::warning;
    QString symbol;
    Action primary;   // runs recoverFromFailure
    Action secondary; // runs repair
    QString technicalDetails;
};
// The failure view for `failure` (a model in `failed` without one shows a runtime failure
// carrying `detail`). `nativeRuntime`/`nativeApplicationChosen` describe the selected runtime.
View view(const LauncherFailure &failure, bool nativeRuntime, bool nativeApplicationChosen);
}

// A session's error event fails it as a launch while the game has not started yet, and
// as the runtime once it ran.
LauncherFailureOrigin sessionErrorOrigin(bool gameStarted);
// The last error line a tool (the emulator, adb) wrote into `log`: a line that begins,
// after an optional "emulator: " or "adb: ", with PANIC, FATAL or ERROR, or with "error:".
// Empty when there is none.
QString lastToolErrorLine(const QString &log);
// A failed session's details: its message, and under it the tool's last error line from
// the log written since the session began, when there is one.
QString sessionFailureDetails(const QString &message, const QString &logSinceStart);

// The origin a failure caused by `error` gets; `fallback` for errors that do not say.
LauncherFailureOrigin failureOrigin(const std::exception_ptr &error, LauncherFailureOrigin fallback);

namespace InstallerCompletionPresentation {
// Whether a failed install or update ended because the user stopped it.
bool isUserCancellation(bool requested, const std::exception_ptr &error);
}

namespace LauncherHotkeyPresentation {
LauncherHotkeyStatus status(const LauncherHotkeyFacts &facts);
QString localizationKey(LauncherHotkeyStatus status);
}

// The settings a game session runs with, as the window summarises them.
struct LaunchConfigurationSnapshot {
    QString languageTitle;
    QString resolution;
    QString effectsQualityTitle;
    int uiScalePercent = 0;
    int memoryMB = 0;
    int cpuCores = 0;
    bool operator==(const LaunchConfigurationSnapshot &) const = default;

    // "1920 × 1080 · Maximum FPS · UI 100%"
    QString compactSummary() const;
    // The compact summary, then "· 6 GB · 4 vCPU".
    QString fullSummary() const;
};
