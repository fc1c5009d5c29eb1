#pragma once

#include "ToolPaths.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// One running application as the workspace knows it.
class WorkspaceRunningApplication {
public:
    virtual ~WorkspaceRunningApplication() = default;
    virtual qint32 processIdentifier() const = 0;
    virtual std::optional<QString> bundleIdentifier() const = 0;
    virtual std::optional<QUrl> bundleURL() const = 0;
    virtual bool isTerminated() const = 0;
    // Brings the application forward; false when that failed. `options` are the
    // platform's activation options (1: all of its windows).
    virtual bool activate(quint32 options) = 0;
    // A normal quit request; the result says only whether it was sent.
    virtual bool terminate() = 0;
    virtual bool forceTerminate() = 0;
};

using WorkspaceApplication = std::shared_ptr<WorkspaceRunningApplication>;

// The result of opening an application: the application, or why it could not be opened.
struct WorkspaceOpenOutcome {
    WorkspaceApplication application;
    QString errorDescription; // when there is no application
};

// Opens application bundles and follows running applications. Every callback runs on
// the main thread.
class WorkspaceApplicationLaunching {
public:
    using TerminationHandler = std::function<void(const WorkspaceApplication &)>;
    using ObserverToken = std::shared_ptr<void>; // opaque

    virtual ~WorkspaceApplicationLaunching() = default;
    // The running applications with that bundle identifier, in the platform's order.
    virtual QList<WorkspaceApplication> runningApplications(const QString &bundleIdentifier) = 0;
    // Opens the bundle; the completion runs once.
    virtual void openApplication(const QUrl &bundle, bool activates, std::function<void(WorkspaceOpenOutcome)> completion) = 0;
    // Calls the handler for every application that ends, until the token is removed.
    virtual ObserverToken observeTerminations(TerminationHandler handler) = 0;
    virtual void removeTerminationObserver(const ObserverToken &token) = 0;
};

// What the workspace needs to know of a bundle to recognise its process.
struct WorkspaceBundleInfo {
    QString bundleIdentifier;
    QString executableName;
};
using WorkspaceBundleInfoReader = std::function<std::optional<WorkspaceBundleInfo>(const QString &bundlePath)>;
// Brings the windows of a process forward; false when that failed.
using WorkspaceActivator = std::function<bool(qint32 processIdentifier)>;

// The host's workspace. On a Mac, NSWorkspace (the other arguments are unused). Elsewhere
// the tool table's `open` starts bundles, the process table lists running applications
// (a process whose executable, or argv[0], is a bundle's main executable), pidfds report
// terminations, and `activator` (when given) brings windows forward.
std::shared_ptr<WorkspaceApplicationLaunching> makeSystemWorkspaceApplicationLauncher(
    const ToolPaths &tools, WorkspaceBundleInfoReader bundleInfo, WorkspaceActivator activator = {});
