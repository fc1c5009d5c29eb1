/*
 * Decides when a restart of the audio server is due, from window sizes and log failures that the
 * caller reports with their times. Each observe method returns a reason or nothing, and a granted
 * reason goes through record, which starts the cooldown all three share. The class reads no clock
 * and takes no lock, so calls must be serialised and their times must come from one clock.
 * emulatorWindowSize stands apart and picks the size that observe expects.
 */
#include "EmulatorAudioRecoveryPolicy.h"

#include <cmath>

EmulatorAudioRecoveryPolicy::EmulatorAudioRecoveryPolicy(double startupDelay, double settleDelay,
                                                         double cooldown, int failureThreshold,
                                                         double failureWindow)
    : startupDelay(startupDelay)
    , settleDelay(settleDelay)
    , cooldown(cooldown)
    , failureThreshold(failureThreshold)
    , failureWindow(failureWindow)
{
}

bool EmulatorAudioRecoveryPolicy::withinCooldown(double now) const
{
    return lastRecoveryAt && now - *lastRecoveryAt < cooldown;
}

// Whatever the reason, a recovery also settles the start-up one: with the defaults, a stopped
// stream reported after 1 s cancels the recovery due at 1.5 s. Failures counted before the restart
// are dropped, so they cannot trigger another.
EmulatorAudioRecoveryReason EmulatorAudioRecoveryPolicy::record(EmulatorAudioRecoveryReason reason, double now)
{
    startupRecoveryPending = false;
    lastRecoveryAt = now;
    failureBurstStartedAt.reset();
    failureCount = 0;
    return reason;
}

std::optional<EmulatorAudioRecoveryReason>
EmulatorAudioRecoveryPolicy::observe(std::optional<EmulatorWindowSize> size, double at)
{
    if (!startedAt)
        startedAt = at;
    if (startupRecoveryPending && at - *startedAt >= startupDelay) {
        // The start-up recovery stays pending until the cooldown is over.
        if (withinCooldown(at))
            return std::nullopt;
        return record(EmulatorAudioRecoveryReason::startup, at);
    }
    if (!size)
        return std::nullopt;
    if (!lastSize) {
        lastSize = size;
        return std::nullopt;
    }
    // Each change restarts the wait, so a drag gives one recovery: with 0.75 s to settle, changes
    // at 10.0 and 10.25 come due at 11.0.
    if (size->width != lastSize->width || size->height != lastSize->height) {
        lastSize = size;
        resizeSettledAt = at + settleDelay;
        return std::nullopt;
    }
    if (!resizeSettledAt || at < *resizeSettledAt)
        return std::nullopt;
    // Cleared before the cooldown check, so a resize that settles within the cooldown is dropped,
    // not postponed.
    resizeSettledAt.reset();
    if (withinCooldown(at))
        return std::nullopt;
    return record(EmulatorAudioRecoveryReason::windowResize, at);
}

std::optional<EmulatorAudioRecoveryReason> EmulatorAudioRecoveryPolicy::observeHALWriteFailure(double at)
{
    // The window runs from the burst's first failure, not the latest: with 1.5 s, a failure 1.6 s
    // after the first starts a new count at 1.
    if (!failureBurstStartedAt || at - *failureBurstStartedAt > failureWindow) {
        failureBurstStartedAt = at;
        failureCount = 1;
        return std::nullopt;
    }
    ++failureCount;
    if (failureCount < failureThreshold)
        return std::nullopt;
    failureBurstStartedAt.reset();
    failureCount = 0;
    if (withinCooldown(at))
        return std::nullopt;
    return record(EmulatorAudioRecoveryReason::halWriteFailure, at);
}

std::optional<EmulatorAudioRecoveryReason> EmulatorAudioRecoveryPolicy::observeHALStreamStopped(double at)
{
    failureBurstStartedAt.reset();
    failureCount = 0;
    if (withinCooldown(at))
        return std::nullopt;
    return record(EmulatorAudioRecoveryReason::halWriteFailure, at);
}

const char *emulatorAudioRecoveryReasonText(EmulatorAudioRecoveryReason reason)
{
    switch (reason) {
    case EmulatorAudioRecoveryReason::startup:
        return "game startup";
    case EmulatorAudioRecoveryReason::windowResize:
        return "game window resize";
    case EmulatorAudioRecoveryReason::halWriteFailure:
        return "repeated Audio HAL write failures";
    }
    return "";
}

std::optional<EmulatorWindowSize> emulatorWindowSize(const QList<HostWindow> &windows, qint64 targetPID)
{
    std::optional<EmulatorWindowSize> largest;
    for (const HostWindow &window : windows) {
        if (window.ownerPID != targetPID || window.layer != 0)
            continue;
        const EmulatorWindowSize size{int(std::lround(window.bounds.width)), int(std::lround(window.bounds.height))};
        if (size.width < 500 || size.height < 300 || size.width <= size.height)
            continue;
        // The areas are multiplied in 64 bits so that large sizes cannot overflow int; of equal
        // areas, the first window stays.
        if (!largest || qint64(size.width) * size.height > qint64(largest->width) * largest->height)
            largest = size;
    }
    return largest;
}
