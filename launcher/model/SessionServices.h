#pragma once

#include "GameRuntimeKind.h"
#include "LauncherAnnouncement.h"
#include "LauncherPresentation.h"
#include "PerformanceSnapshot.h"

#include <QString>

#include <functional>
#include <optional>

// The points where the in-game assistance (login repair, audio recovery, FPS overlay,
// hotkeys) and the session measurement (telemetry, performance, announcements) join
// the model. The model calls them at fixed points of its flows; each service behind
// them lives in its own library. Until one is there, the model holds the inactive
// form below: it starts nothing, measures nothing and reports nothing.

// The four assistance services of an Android session.
class SessionAssistance {
public:
    virtual ~SessionAssistance() = default;
    struct Target {
        QString adb;
        QString log;
        QString packageName;
        std::optional<qint32> emulatorPID;
        int width = 0;
        int height = 0;
        HotkeyKeymap keymap = HotkeyKeymap::defaults();
    };
    // The game is up: start what the session can use.
    virtual void start(const Target &target) = 0;
    // Stop every service; harmless when none runs.
    virtual void stopAll() = 0;
    // Readiness facts of the keyboard hotkeys (event-tap flags as last reported).
    virtual LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const = 0;
    virtual void requestPermissions() = 0;
    // Reports (eventTapActive, eventTapAttemptFailed) on the main thread.
    virtual void observeStatus(std::function<void(bool, bool)> handler) = 0;
    // What a hotkey's key types on the desktop's keyboard layout; none keeps its US name.
    virtual std::optional<QString> keyLabel(std::uint16_t hostKeyCode) const = 0;
};

// Measurement and consent around a session.
class SessionMeasurement {
public:
    virtual ~SessionMeasurement() = default;
    virtual bool shouldShowNotice() const = 0;
    virtual bool isExtendedDiagnosticsEnabled() const = 0;
    virtual void completeNotice(bool extendedDiagnostics) = 0;
    virtual void setExtendedDiagnosticsEnabled(bool enabled) = 0;
    // An Android session is starting with these settings.
    struct SessionSettings {
        QString profileID;
        QString effectsQualityID;
        QString languageID;
        int uiScalePercent = 0;
        int memoryMB = 0;
        int cpuCores = 0;
        int displayWidth = 0;
        int displayHeight = 0;
        int displayDensity = 0;
        PerformanceRuntime runtime;
        // Where the game runs, for the performance collector.
        QString adb;
        QString packageName;
    };
    virtual void sessionStarted(const SessionSettings &settings) = 0;
    // The game is up; `emulatorPID` is the process to measure, when known.
    virtual void sessionReady(GameRuntimeKind runtime, std::optional<qint32> emulatorPID) = 0;
    // A session ends with the first reason given ("launch_failed", "game_exit", "stopped", "runtime_error").
    virtual void finishPerformance(const QString &reason) = 0;
    // The played time is recorded; an announcement may follow when `showAnnouncement`.
    virtual void recordSession(std::optional<GameRuntimeKind> runtime, bool showAnnouncement) = 0;
    // Asks the web API for the message of `trigger`; a message arrives through the observer.
    virtual void requestAnnouncement(LauncherMessageTrigger trigger) = 0;
    // Receives each announcement to show, on the main thread.
    virtual void observeAnnouncements(std::function<void(const LauncherAnnouncement &)> handler) = 0;
};

// Nothing is installed to assist: no service starts and the hotkeys wait for permission.
class InactiveSessionAssistance final : public SessionAssistance {
public:
    void start(const Target &) override {}
    void stopAll() override {}
    LauncherHotkeyFacts permissionFacts(bool eventTapActive, bool eventTapAttemptFailed) const override
    {
        return {false, eventTapActive, eventTapAttemptFailed};
    }
    void requestPermissions() override {}
    void observeStatus(std::function<void(bool, bool)>) override {}
    std::optional<QString> keyLabel(std::uint16_t) const override { return std::nullopt; }
};

// Nothing is measured or sent, so there is no consent to ask for.
class InactiveSessionMeasurement : public SessionMeasurement {
public:
    bool shouldShowNotice() const override { return false; }
    bool isExtendedDiagnosticsEnabled() const override { return false; }
    void completeNotice(bool) override {}
    void setExtendedDiagnosticsEnabled(bool) override {}
    void sessionStarted(const SessionSettings &) override {}
    void sessionReady(GameRuntimeKind, std::optional<qint32>) override {}
    void finishPerformance(const QString &) override {}
    void recordSession(std::optional<GameRuntimeKind>, bool) override {}
    void requestAnnouncement(LauncherMessageTrigger) override {}
    void observeAnnouncements(std::function<void(const LauncherAnnouncement &)>) override {}
};
