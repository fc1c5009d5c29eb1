#pragma once

#include "GameRuntimeSessionControlling.h"
#include "NativeIPadAppDescriptor.h"
#include "NativeIPadRuntimeValidator.h"
#include "WorkspaceApplicationLaunching.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// Runs the chosen iPad application as a game session: opens it (or adopts the instance
// already running), follows exactly that process until it ends, and reports the session
// as RuntimeEvent values: `ready`, then one `stopped` or one `error`. It never touches a
// process it cannot match to the validated bundle by process id and resolved location.
// Main thread only.
class NativeIPadRuntimeController : public QObject, public GameRuntimeSessionControlling {
public:
    static constexpr double defaultStopTimeout = 5.0;
    static const QString invalidConfigurationMessage;

    // The host's workspace, recognising bundles by their Info.plist.
    static std::shared_ptr<WorkspaceApplicationLaunching> systemWorkspace(const ToolPaths &tools);
    static std::shared_ptr<WorkspaceApplicationLaunching> systemWorkspace() { return systemWorkspace(ToolPaths::fromEnvironment()); }

    // All defaults: the host's workspace and tools, a stop timeout of 5 seconds.
    NativeIPadRuntimeController() : NativeIPadRuntimeController(systemWorkspace(), NativeIPadRuntimeValidator{}) {}
    NativeIPadRuntimeController(std::shared_ptr<WorkspaceApplicationLaunching> workspace, NativeIPadRuntimeValidator validator,
                                double stopTimeout = defaultStopTimeout, QObject *parent = nullptr);
    ~NativeIPadRuntimeController() override;

    GameRuntimeKind kind() const override { return GameRuntimeKind::nativeIPadExperimental; }
    // A session is opening, running or stopping.
    bool isRunning() const override;
    // Unavailable with the reason (shortened for display) when the application could not be
    // started now, or when the configuration is not an iPad application. Starts and stores nothing.
    RuntimeProbeResult probe(const RuntimeLaunchConfiguration &configuration) const override;
    // Starts a session; throws LauncherError (and changes nothing) when it cannot. Events
    // may arrive before this returns (an adopted instance is ready at once).
    void launch(const RuntimeLaunchConfiguration &configuration, EventHandler eventHandler) override;
    // Asks the session's application to quit, killing it after the stop timeout.
    void stop() override;
    // The launcher quits: an application this controller opened is asked to quit, without
    // waiting; an adopted one is left running. No event follows.
    void shutdown() override;

private:
    void installTerminationObserver(const QUuid &generation);
    void openCompleted(const QUuid &generation, const NativeIPadAppDescriptor &fresh, const WorkspaceOpenOutcome &outcome);
    void failLaunch(const QString &message, const QUuid &generation);
    void finishSession(const QUuid &generation);
    void beginTermination(const WorkspaceApplication &application, const QUuid &generation);
    void scheduleCheck(std::weak_ptr<WorkspaceRunningApplication> application, const QUuid &generation, double seconds,
                       bool afterKill);
    void cleanupSession();
    bool sameApplication(const WorkspaceApplication &a, const WorkspaceApplication &b) const;
    static bool exactMatch(const WorkspaceApplication &application, const NativeIPadAppDescriptor &descriptor);

    std::shared_ptr<WorkspaceApplicationLaunching> m_workspace;
    NativeIPadRuntimeValidator m_validator;
    double m_stopTimeout;

    WorkspaceApplication m_application;
    std::optional<QUrl> m_applicationURL;
    EventHandler m_eventHandler;
    WorkspaceApplicationLaunching::ObserverToken m_terminationObserver;
    QPointer<QTimer> m_stopWorkItem;
    bool m_launchPending = false;
    bool m_ownsApplication = false;
    bool m_stopRequested = false;
    bool m_sessionEnded = true;
    QUuid m_generation = QUuid::createUuid();
};
