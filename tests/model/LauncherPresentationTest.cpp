/*
 * Pins down how failures, tool logs, hotkey facts and launch settings turn into the keys, buttons
 * and summaries the launcher shows. Most tests loop over a table of inputs and expected results,
 * so a new case is usually one more row. Everything runs on plain values built in the test, with
 * no model or server involved.
 */
#include "LauncherError.h"
#include "LauncherPresentation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {
// Throws and catches the error to get an exception_ptr for it. A LauncherError keeps its type;
// anything else comes back as a runtime_error with the same message, so one table column can hold
// both kinds.
std::exception_ptr errorOf(const std::exception &error)
{
    try {
        // Throwing the std::exception reference itself would copy only the base part and lose the
        // LauncherError.
        if (const auto *launcherError = dynamic_cast<const LauncherError *>(&error))
            throw *launcherError;
        throw std::runtime_error(error.what());
    } catch (...) {
        return std::current_exception();
    }
}
}

TEST(LauncherPresentation, OriginsGiveTheirRecoveryActionAndFailureView)
{
    using O = LauncherFailureOrigin;
    using A = LauncherRecoveryAction;
    const struct {
        O origin;
        A action;
        const char *primary, *secondary, *title;
        bool danger;
    } cases[] = {
        {O::installation, A::retryInstallation, "action.retry_installation", "", "error.installation.title", false},
        {O::launch, A::tryLaunchAgain, "action.try_again", "action.repair_installation", "error.launch.title", false},
        {O::runtime, A::restartGame, "action.restart_game", "action.repair_installation", "error.runtime.title", false},
        {O::reset, A::none, "", "", "error.reset.title", true},
        {O::validation, A::repairInstallation, "action.repair_installation", "", "error.validation.title", false},
    };
    for (const auto &c : cases) {
        const LauncherFailure failure{c.origin, "details"};
        EXPECT_EQ(failure.recoveryAction(), c.action) << c.title;
        const auto view = LauncherFailurePresentation::view(failure, false, false);
        EXPECT_EQ(view.primary.labelKey, c.primary) << c.title;
        EXPECT_EQ(view.secondary.labelKey, c.secondary) << c.title;
        EXPECT_EQ(view.titleKey, c.title);
        EXPECT_EQ(view.tint == LauncherFailurePresentation::Tint::danger, c.danger) << c.title;
        EXPECT_EQ(view.technicalDetails, "details");
    }
    // With the first flag set, native_ipad keys replace those of the table, where launch also has
    // a secondary repair button.
    const auto native = LauncherFailurePresentation::view({O::launch, "x"}, true, true);
    EXPECT_EQ(native.titleKey, "native_ipad.error.title");
    EXPECT_EQ(native.primary.labelKey, "native_ipad.revalidate");
    EXPECT_TRUE(native.secondary.isEmpty());
    EXPECT_EQ(LauncherFailurePresentation::view({O::installation, "x"}, true, false).primary.labelKey,
              "native_ipad.choose_another");
    EXPECT_TRUE(LauncherFailurePresentation::view({O::reset, "x"}, true, false).primary.isEmpty());
}

TEST(LauncherPresentation, ErrorsGiveTheirOriginAndCancellations)
{
    using O = LauncherFailureOrigin;
    const struct {
        std::exception_ptr error;
        O origin;
        bool cancellation;
    } cases[] = {
        {errorOf(LauncherError::invalidManifest("m")), O::validation, false},
        {errorOf(LauncherError::integrity("m")), O::validation, false},
        {errorOf(LauncherError::unsupportedGame("m")), O::validation, false},
        {errorOf(LauncherError::preflight("m")), O::launch, false},
        {errorOf(LauncherError::process("m")), O::launch, false},
        {errorOf(LauncherError::cancelled()), O::installation, true},
        {errorOf(std::runtime_error("disk")), O::launch, false},
    };
    for (const auto &c : cases) {
        // The origin passed in does not override what the error says: with launch given each time,
        // a cancelled error still yields installation and an integrity error validation.
        EXPECT_EQ(failureOrigin(c.error, O::launch), c.origin);
        EXPECT_EQ(InstallerCompletionPresentation::isUserCancellation(false, c.error), c.cancellation);
        // The true flag is enough by itself, even for the disk error; with false, only the
        // cancelled row counts.
        EXPECT_TRUE(InstallerCompletionPresentation::isUserCancellation(true, c.error));
    }
}

TEST(LauncherPresentation, ASessionsDetailsEndWithTheToolsLastErrorLine)
{
    EXPECT_EQ(sessionErrorOrigin(false), LauncherFailureOrigin::launch);
    EXPECT_EQ(sessionErrorOrigin(true), LauncherFailureOrigin::runtime);
    // The last matching line wins: FATAL is kept over the ERROR before it, while a later WARNING
    // does not displace an error. The error word, with or without a tool name before it, has to
    // open the line, so ERRORS and a mid-line ERROR: give nothing. A trailing carriage return is
    // cut off.
    const struct {
        const char *log;
        const char *line;
    } cases[] = {
        {"", ""},
        {"[2026-12-14T17:00:00Z] run-tft-angle-opengl: Android Emulator exited while starting\n", ""},
        {"INFO    | Android emulator version 35.2.10.0\nPANIC: Missing emulator engine program for 'x86' CPU.\n",
         "PANIC: Missing emulator engine program for 'x86' CPU."},
        {"emulator: ERROR: unknown option: -foo\nWARNING | not an error\n", "emulator: ERROR: unknown option: -foo"},
        {"ERROR   | Not enough space to create userdata partition.\nFATAL   | Running multiple emulators with the same AVD\n",
         "FATAL   | Running multiple emulators with the same AVD"},
        {"adb: error: failed to get feature set: device offline\r\n", "adb: error: failed to get feature set: device offline"},
        {"error: no devices/emulators found\n", "error: no devices/emulators found"},
        {"ERRORS were not counted\nan ERROR: in the middle\n", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lastToolErrorLine(QString::fromUtf8(c.log)), QString::fromUtf8(c.line)) << c.log;
    EXPECT_EQ(sessionFailureDetails("Android Emulator exited while starting", "PANIC: Broken AVD system path.\n"),
              "Android Emulator exited while starting\nPANIC: Broken AVD system path.");
    // Without a tool error line the message stands alone, with no line break after it.
    EXPECT_EQ(sessionFailureDetails("Runtime error", "nothing from a tool\n"), "Runtime error");
}

TEST(LauncherPresentation, HotkeyFactsGiveTheirStatus)
{
    using S = LauncherHotkeyStatus;
    // In these rows a set second flag gives active whatever the others hold. With it clear, a
    // clear first flag gives permissionRequired; otherwise the third flag picks unavailable or
    // ready.
    const struct {
        LauncherHotkeyFacts facts;
        S status;
    } cases[] = {
        {{false, true, false}, S::active},  {{false, false, false}, S::permissionRequired},
        {{true, false, true}, S::unavailable}, {{true, false, false}, S::ready},
        {{true, true, true}, S::active},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LauncherHotkeyPresentation::status(c.facts), c.status) << hotkeyStatusName(c.status).toStdString();
    EXPECT_EQ(LauncherHotkeyPresentation::localizationKey(S::permissionRequired), "hotkeys.status.permission_required");
}

TEST(LauncherPresentation, SummariesRoundMemoryDownToWholeGigabytes)
{
    LaunchConfigurationSnapshot snapshot{"English", "1920 \u00D7 1080", "Maximum FPS", 125, 6144, 4};
    EXPECT_EQ(snapshot.compactSummary(), "1920 \u00D7 1080 \u00B7 Maximum FPS \u00B7 UI 125%");
    EXPECT_EQ(snapshot.fullSummary(), "1920 \u00D7 1080 \u00B7 Maximum FPS \u00B7 UI 125% \u00B7 6 GB \u00B7 4 vCPU");
    // 6000 / 1024 is about 5.86, so rounding to nearest or dividing by 1000 would show 6 GB; 6144
    // is exactly 6 * 1024 and cannot tell these apart.
    snapshot.memoryMB = 6000;
    EXPECT_TRUE(snapshot.fullSummary().endsWith("\u00B7 5 GB \u00B7 4 vCPU"));
}
