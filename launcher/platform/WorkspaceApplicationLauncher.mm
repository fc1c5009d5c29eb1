#include "WorkspaceApplicationLaunching.h"

#import <AppKit/AppKit.h>

#include <dispatch/dispatch.h>

namespace {

// NSRunningApplication behind the workspace interface; members of the same names.
class RunningApplication final : public WorkspaceRunningApplication {
public:
    explicit RunningApplication(NSRunningApplication *application) : m_application([application retain]) {}
    ~RunningApplication() override { [m_application release]; }

    qint32 processIdentifier() const override { return m_application.processIdentifier; }
    std::optional<QString> bundleIdentifier() const override
    {
        NSString *identifier = m_application.bundleIdentifier;
        return identifier ? std::optional(QString::fromNSString(identifier)) : std::nullopt;
    }
    std::optional<QUrl> bundleURL() const override
    {
        NSURL *url = m_application.bundleURL;
        return url ? std::optional(QUrl::fromNSURL(url)) : std::nullopt;
    }
    bool isTerminated() const override { return m_application.isTerminated; }
    bool activate(quint32 options) override
    {
        return [m_application activateWithOptions:NSApplicationActivationOptions(options)];
    }
    bool terminate() override { return [m_application terminate]; }
    bool forceTerminate() override { return [m_application forceTerminate]; }

private:
    NSRunningApplication *m_application;
};

class SystemWorkspaceApplicationLauncher final : public WorkspaceApplicationLaunching {
public:
    QList<WorkspaceApplication> runningApplications(const QString &bundleIdentifier) override
    {
        QList<WorkspaceApplication> applications;
        @autoreleasepool {
            for (NSRunningApplication *application in
                 [NSRunningApplication runningApplicationsWithBundleIdentifier:bundleIdentifier.toNSString()])
                applications.append(std::make_shared<RunningApplication>(application));
        }
        return applications;
    }

    void openApplication(const QUrl &bundle, bool activates, std::function<void(WorkspaceOpenOutcome)> completion) override
    {
        @autoreleasepool {
            NSWorkspaceOpenConfiguration *configuration = [NSWorkspaceOpenConfiguration configuration];
            configuration.activates = activates;
            auto *callback = new std::function<void(WorkspaceOpenOutcome)>(std::move(completion));
            [[NSWorkspace sharedWorkspace]
                openApplicationAtURL:bundle.toNSURL()
                       configuration:configuration
                   completionHandler:^(NSRunningApplication *application, NSError *error) {
                       // The completion may come on any thread; it is delivered on the main queue.
                       [application retain];
                       [error retain];
                       dispatch_async(dispatch_get_main_queue(), ^{
                           WorkspaceOpenOutcome outcome;
                           if (application)
                               outcome.application = std::make_shared<RunningApplication>(application);
                           else if (error)
                               outcome.errorDescription = QString::fromNSString(error.localizedDescription);
                           else
                               outcome.errorDescription = QStringLiteral("macOS did not return the launched application");
                           (*callback)(outcome);
                           delete callback;
                           [application release];
                           [error release];
                       });
                   }];
        }
    }

    ObserverToken observeTerminations(TerminationHandler handler) override
    {
        NSNotificationCenter *center = [[NSWorkspace sharedWorkspace] notificationCenter];
        id observer = [center addObserverForName:NSWorkspaceDidTerminateApplicationNotification
                                          object:nil
                                           queue:[NSOperationQueue mainQueue]
                                      usingBlock:^(NSNotification *notification) {
                                          id application = notification.userInfo[NSWorkspaceApplicationKey];
                                          if (![application isKindOfClass:[NSRunningApplication class]])
                                              return;
                                          handler(std::make_shared<RunningApplication>(application));
                                      }];
        [observer retain];
        return ObserverToken(static_cast<void *>(observer), [](void *token) { [static_cast<id>(token) release]; });
    }

    void removeTerminationObserver(const ObserverToken &token) override
    {
        if (token)
            [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:static_cast<id>(token.get())];
    }
};
}

std::shared_ptr<WorkspaceApplicationLaunching> makeSystemWorkspaceApplicationLauncher(const ToolPaths &,
                                                                                     WorkspaceBundleInfoReader,
                                                                                     WorkspaceActivator)
{
    return std::make_shared<SystemWorkspaceApplicationLauncher>();
}
