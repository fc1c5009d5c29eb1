/*
 * Turns launcher outcomes into what the user is shown: names for enum values, text keys for
 * failures and hotkey status, and one-line configuration summaries. For a failure, the origin
 * decides nearly everything: it is chosen from the session's progress or from the exception,
 * mapped to one recovery action, and both then shape the title, tint and buttons. Tool errors
 * found in a log can be added to the failure's message. Nothing here changes between calls, so the
 * functions can be called in any order.
 */
#include "LauncherPresentation.h"

#include "LauncherError.h"

#include <QRegularExpression>

namespace {
const QString separator = QStringLiteral(" \u00B7 ");
}

// The names become part of text keys in view(): launch gives "error.launch.title" and
// "error.launch.summary". Changing a name here therefore changes which texts are looked up.
QString originName(LauncherFailureOrigin origin)
{
    switch (origin) {
    case LauncherFailureOrigin::installation: return QStringLiteral("installation");
    case LauncherFailureOrigin::launch: return QStringLiteral("launch");
    case LauncherFailureOrigin::runtime: return QStringLiteral("runtime");
    case LauncherFailureOrigin::reset: return QStringLiteral("reset");
    case LauncherFailureOrigin::validation: return QStringLiteral("validation");
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
    // when a new enumerator is not handled.
    return {};
}

QString recoveryActionName(LauncherRecoveryAction action)
{
    switch (action) {
    case LauncherRecoveryAction::retryInstallation: return QStringLiteral("retryInstallation");
    case LauncherRecoveryAction::tryLaunchAgain: return QStringLiteral("tryLaunchAgain");
    case LauncherRecoveryAction::restartGame: return QStringLiteral("restartGame");
    case LauncherRecoveryAction::repairInstallation: return QStringLiteral("repairInstallation");
    case LauncherRecoveryAction::none: return QStringLiteral("none");
    }
    return {};
}

QString hotkeyStatusName(LauncherHotkeyStatus status)
{
    switch (status) {
    case LauncherHotkeyStatus::permissionRequired: return QStringLiteral("permissionRequired");
    case LauncherHotkeyStatus::ready: return QStringLiteral("ready");
    case LauncherHotkeyStatus::active: return QStringLiteral("active");
    case LauncherHotkeyStatus::unavailable: return QStringLiteral("unavailable");
    }
    return {};
}

// Derived from the origin on each call rather than stored, so the two cannot disagree.
LauncherRecoveryAction LauncherFailure::recoveryAction() const { return LauncherFailurePresentation::recoveryAction(origin); }

namespace LauncherFailurePresentation {
LauncherRecoveryAction recoveryAction(LauncherFailureOrigin origin)
{
    switch (origin) {
    case LauncherFailureOrigin::installation: return LauncherRecoveryAction::retryInstallation;
    case LauncherFailureOrigin::launch: return LauncherRecoveryAction::tryLaunchAgain;
    case LauncherFailureOrigin::runtime: return LauncherRecoveryAction::restartGame;
    case LauncherFailureOrigin::reset: return LauncherRecoveryAction::none;
    case LauncherFailureOrigin::validation: return LauncherRecoveryAction::repairInstallation;
    }
    return LauncherRecoveryAction::none;
}

View view(const LauncherFailure &failure, bool nativeRuntime, bool nativeApplicationChosen)
{
    View result;
    const QString origin = originName(failure.origin);
    // The native runtime uses one title and one summary for every origin; otherwise the origin's
    // name selects the pair.
    result.titleKey = nativeRuntime ? QStringLiteral("native_ipad.error.title") : QStringLiteral("error.%1.title").arg(origin);
    result.summaryKey = nativeRuntime ? QStringLiteral("native_ipad.error.summary") : QStringLiteral("error.%1.summary").arg(origin);
    result.tint = failure.origin == LauncherFailureOrigin::reset ? Tint::danger : Tint::warning;
    result.symbol = QStringLiteral("exclamationmark.triangle.fill");
    result.technicalDetails = failure.technicalDetails;

    const LauncherRecoveryAction action = failure.recoveryAction();
    // Only a reset failure maps to none, and its button labels then stay as View initialises them,
    // for either runtime.
    if (action == LauncherRecoveryAction::none) {
        // Nothing to retry: only the log and data-folder actions remain.
    } else if (nativeRuntime) {
        // For the native runtime the kind of action no longer matters: a chosen application can be
        // validated again, otherwise another must be picked.
        result.primary.labelKey = nativeApplicationChosen ? QStringLiteral("native_ipad.revalidate")
                                                          : QStringLiteral("native_ipad.choose_another");
    } else {
        switch (action) {
        case LauncherRecoveryAction::retryInstallation: result.primary.labelKey = QStringLiteral("action.retry_installation"); break;
        case LauncherRecoveryAction::tryLaunchAgain: result.primary.labelKey = QStringLiteral("action.try_again"); break;
        case LauncherRecoveryAction::restartGame: result.primary.labelKey = QStringLiteral("action.restart_game"); break;
        case LauncherRecoveryAction::repairInstallation: result.primary.labelKey = QStringLiteral("action.repair_installation"); break;
        case LauncherRecoveryAction::none: break;
        }
    }
    // Launch and runtime failures have a primary button that only starts the game again, so repair
    // is offered beside it. A validation failure already has repair as its primary button.
    if (!nativeRuntime && (failure.origin == LauncherFailureOrigin::launch || failure.origin == LauncherFailureOrigin::runtime))
        result.secondary.labelKey = QStringLiteral("action.repair_installation");
    return result;
}
}

LauncherFailureOrigin sessionErrorOrigin(bool gameStarted)
{
    return gameStarted ? LauncherFailureOrigin::runtime : LauncherFailureOrigin::launch;
}

QString lastToolErrorLine(const QString &log)
{
    // Matches only at the start of a line, and is case-sensitive: "adb: error: device offline" and
    // "PANIC: no image" match, "ERRORS: 2" and "no error: done" do not. Being static, the pattern
    // is built once.
    static const QRegularExpression toolError(
        QStringLiteral(R"(^(?:(?:emulator|adb): )?(?:(?:PANIC|FATAL|ERROR)\b|error:))"));
    const QStringList lines = log.split(QLatin1Char('\n'));
    // Walks from the newest line back, so the first match is the latest error. Trimming first
    // drops indentation and a trailing carriage return, which lets the anchored pattern match.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (toolError.match(trimmed).hasMatch())
            return trimmed;
    }
    return {};
}

QString sessionFailureDetails(const QString &message, const QString &logSinceStart)
{
    const QString line = lastToolErrorLine(logSinceStart);
    // An error equal to the message is left out so that it does not appear twice.
    return line.isEmpty() || line == message ? message : message + QLatin1Char('\n') + line;
}

// Rethrows the stored exception, since its type can only be examined by catching it. Manifest,
// integrity and unsupported-game errors become validation, which leads to a repair, and a
// cancellation becomes installation, whatever the fallback. A null pointer, any other exception
// type and the remaining kinds keep the caller's fallback.
LauncherFailureOrigin failureOrigin(const std::exception_ptr &error, LauncherFailureOrigin fallback)
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const LauncherError &launcherError) {
        switch (launcherError.kind()) {
        case LauncherError::Kind::invalidManifest:
        case LauncherError::Kind::integrity:
        case LauncherError::Kind::unsupportedGame:
            return LauncherFailureOrigin::validation;
        case LauncherError::Kind::preflight:
        case LauncherError::Kind::process:
            return fallback;
        case LauncherError::Kind::cancelled:
            return LauncherFailureOrigin::installation;
        }
    } catch (...) {
    }
    return fallback;
}

namespace InstallerCompletionPresentation {
bool isUserCancellation(bool requested, const std::exception_ptr &error)
{
    // A requested cancellation wins over the error, so a process error that follows the request
    // still counts as the user's choice.
    if (requested)
        return true;
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const LauncherError &launcherError) {
        return launcherError.kind() == LauncherError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}
}

namespace LauncherHotkeyPresentation {
// The order of the checks sets the priority. A working event tap outranks everything, and a
// missing permission outranks a failed attempt: with no tap, no permission and a failed attempt,
// the result is permissionRequired, not unavailable.
LauncherHotkeyStatus status(const LauncherHotkeyFacts &facts)
{
    if (facts.eventTapActive)
        return LauncherHotkeyStatus::active;
    if (!facts.accessibilityTrusted)
        return LauncherHotkeyStatus::permissionRequired;
    if (facts.eventTapAttemptFailed)
        return LauncherHotkeyStatus::unavailable;
    return LauncherHotkeyStatus::ready;
}

QString localizationKey(LauncherHotkeyStatus status)
{
    switch (status) {
    case LauncherHotkeyStatus::permissionRequired: return QStringLiteral("hotkeys.status.permission_required");
    case LauncherHotkeyStatus::ready: return QStringLiteral("hotkeys.status.ready");
    case LauncherHotkeyStatus::active: return QStringLiteral("hotkeys.status.active");
    case LauncherHotkeyStatus::unavailable: return QStringLiteral("hotkeys.status.unavailable");
    }
    return {};
}
}

QString LaunchConfigurationSnapshot::compactSummary() const
{
    // The last percent sign is literal because no digit follows it: 100 gives "UI 100%".
    return resolution + separator + effectsQualityTitle + separator + QStringLiteral("UI %1%").arg(uiScalePercent);
}

QString LaunchConfigurationSnapshot::fullSummary() const
{
    // Integer division drops any part of a gigabyte: 6144 MB shows as 6 GB, and 1536 MB as 1 GB.
    return compactSummary() + separator + QStringLiteral("%1 GB").arg(memoryMB / 1024) + separator
         + QStringLiteral("%1 vCPU").arg(cpuCores);
}
