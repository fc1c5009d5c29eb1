#pragma once

#include "DesktopHost.h"

#include <QList>

#include <optional>

// When the emulator's sound needs its audio server restarted: once after start-up, after the
// window was resized and the size has settled, and after a burst of audio write failures;
// never twice within the cooldown. Pure: times are seconds of system uptime given by the caller.

struct EmulatorWindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const EmulatorWindowSize &) const = default;
};

enum class EmulatorAudioRecoveryReason { startup, windowResize, halWriteFailure };

class EmulatorAudioRecoveryPolicy {
public:
    explicit EmulatorAudioRecoveryPolicy(double startupDelay = 1.5, double settleDelay = 0.75,
                                         double cooldown = 5.0, int failureThreshold = 6,
                                         double failureWindow = 1.5);

    // One look at the emulator window (none when it cannot be found).
    std::optional<EmulatorAudioRecoveryReason> observe(std::optional<EmulatorWindowSize> size, double at);
    // One audio write failure seen in the emulator's log.
    std::optional<EmulatorAudioRecoveryReason> observeHALWriteFailure(double at);
    // The HAL's playback thread stopped after a failed write: no burst follows, so this one
    // line is enough (still never within the cooldown).
    std::optional<EmulatorAudioRecoveryReason> observeHALStreamStopped(double at);

    bool isStartupRecoveryPending() const { return startupRecoveryPending; }

private:
    bool withinCooldown(double now) const;
    EmulatorAudioRecoveryReason record(EmulatorAudioRecoveryReason reason, double now);

    double startupDelay;
    double settleDelay;
    double cooldown;
    int failureThreshold;
    double failureWindow;
    std::optional<double> startedAt;
    bool startupRecoveryPending = true;
    std::optional<EmulatorWindowSize> lastSize;
    std::optional<double> resizeSettledAt;
    std::optional<double> lastRecoveryAt;
    std::optional<double> failureBurstStartedAt;
    int failureCount = 0;
};

// The text a log line gives for each reason ("... completed after <text>.").
const char *emulatorAudioRecoveryReasonText(EmulatorAudioRecoveryReason reason);

// The emulator window's size among the windows on screen: the largest ordinary window of
// `targetPID` that is at least 500 × 300 points (rounded) and wider than high.
std::optional<EmulatorWindowSize> emulatorWindowSize(const QList<HostWindow> &windows, qint64 targetPID);
