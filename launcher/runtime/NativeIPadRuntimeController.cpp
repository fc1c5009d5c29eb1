/*
 * Drives one application session at a time through the workspace interface, whose asynchronous
 * callbacks are tied to their session by a generation id. launch() revalidates the bundle, resets
 * the session fields and installs the termination observer, then either adopts a running instance
 * or leaves the rest to openCompleted(). stop() requests termination and hands over to a timer
 * chain that checks, kills and checks again. Sessions that report their end go through
 * finishSession() or failLaunch(), which close the session before calling the event handler, so a
 * late callback finds nothing to act on.
 */
#include "NativeIPadRuntimeController.h"

#include "LauncherError.h"
#include "NativeIPadDiagnostics.h"
#include "NativeIPadLocations.h"
#include "NativeIPadPropertyList.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

const QString NativeIPadRuntimeController::invalidConfigurationMessage =
    QStringLiteral("Invalid Native iPad runtime configuration");

namespace {
// The platform's option that brings all of an application's windows forward.
constexpr quint32 activateAllWindows = 1;

QString shortened(const QString &message)
{
    return NativeIPadDiagnostics::displayMessage(message, NativeIPadDiagnostics::homeDirectory());
}

// The application must not be null. Its location is brought into resolved form before any
// comparison with a descriptor's canonicalURL; nullopt means it reports no location and so matches
// no bundle.
std::optional<QUrl> resolvedBundleURL(const WorkspaceApplication &application)
{
    const std::optional<QUrl> url = application->bundleURL();
    if (!url)
        return std::nullopt;
    return NativeIPadLocations::resolvedFileURL(*url);
}

RuntimeEvent runtimeEvent(RuntimeEvent::Kind kind)
{
    RuntimeEvent value;
    value.event = kind;
    return value;
}

std::optional<WorkspaceBundleInfo> readBundleInfo(const QString &bundlePath)
{
    // A macOS bundle keeps its property list under Contents, a flat iOS-style bundle at its root,
    // so Foo.app/Contents/Info.plist is tried before Foo.app/Info.plist.
    QString plist = bundlePath + QStringLiteral("/Contents/Info.plist");
    if (!QFileInfo::exists(plist))
        plist = bundlePath + QStringLiteral("/Info.plist");
    const std::optional<NativeIPadPropertyList> info = NativeIPadPropertyList::readDictionary(plist);
    if (!info)
        return std::nullopt;
    const std::optional<QString> identifier = info->nonEmptyString("CFBundleIdentifier");
    const std::optional<QString> executable = info->nonEmptyString("CFBundleExecutable");
    if (!identifier || !executable)
        return std::nullopt;
    return WorkspaceBundleInfo{*identifier, *executable};
}
}

NativeIPadRuntimeController::NativeIPadRuntimeController(std::shared_ptr<WorkspaceApplicationLaunching> workspace,
                                                         NativeIPadRuntimeValidator validator, double stopTimeout,
                                                         QObject *parent)
    : QObject(parent), m_workspace(std::move(workspace)), m_validator(std::move(validator)), m_stopTimeout(stopTimeout)
{
}

NativeIPadRuntimeController::~NativeIPadRuntimeController() { cleanupSession(); }

std::shared_ptr<WorkspaceApplicationLaunching> NativeIPadRuntimeController::systemWorkspace(const ToolPaths &tools)
{
    return makeSystemWorkspaceApplicationLauncher(tools, readBundleInfo);
}

bool NativeIPadRuntimeController::isRunning() const
{
    // While an application is still opening there is no m_application to ask, so the pending flag
    // alone keeps a second launch() out.
    return m_launchPending || (m_application && !m_application->isTerminated());
}

RuntimeProbeResult NativeIPadRuntimeController::probe(const RuntimeLaunchConfiguration &configuration) const
{
    const NativeIPadAppDescriptor *application = configuration.nativeIPadApplication();
    if (!application)
        return RuntimeProbeResult::unavailable(invalidConfigurationMessage);
    // Validation reports a refusal by throwing; here it becomes a result value, so the caller gets
    // the reason without handling exceptions.
    try {
        m_validator.validate(application->canonicalURL);
    } catch (const std::exception &error) {
        return RuntimeProbeResult::unavailable(shortened(errorDescription(error)));
    }
    return RuntimeProbeResult::ready();
}

void NativeIPadRuntimeController::launch(const RuntimeLaunchConfiguration &launchConfiguration, EventHandler eventHandler)
{
    if (isRunning())
        throw LauncherError::process(QStringLiteral("A Native iPad application is already launching or running"));
    const NativeIPadAppDescriptor *configuration = launchConfiguration.nativeIPadApplication();
    if (!configuration)
        throw LauncherError::process(invalidConfigurationMessage);
    // Everything that can refuse the configuration runs before the first member is assigned, so an
    // exception here leaves the controller's state as it was.
    const NativeIPadAppDescriptor fresh = m_validator.validate(configuration->canonicalURL);
    // The descriptor was made earlier and the bundle may have changed on disk since. If it named
    // executable A and the fresh reading says B, the launch is refused even though the bundle by
    // itself is valid.
    if (fresh.bundleIdentifier != configuration->bundleIdentifier ||
        fresh.executableName != configuration->executableName || fresh.canonicalURL != configuration->canonicalURL)
        throw LauncherError::integrity(QStringLiteral("The selected application metadata changed. Revalidate it before launch."));

    // A new session.
    const QUuid generation = QUuid::createUuid();
    // Callbacks carry a copy of this id, so one left over from an earlier session no longer
    // matches and is ignored.
    m_generation = generation;
    m_eventHandler = std::move(eventHandler);
    m_applicationURL = fresh.canonicalURL;
    m_launchPending = true;
    m_ownsApplication = false;
    m_stopRequested = false;
    m_sessionEnded = false;

    // Installed before any application is looked up or opened, so an exit right after the start is
    // not missed. Until m_application is set, the observer matches nothing.
    installTerminationObserver(generation);

    // Adopt the validated application when it already runs.
    for (const WorkspaceApplication &candidate : m_workspace->runningApplications(fresh.bundleIdentifier)) {
        // The same identifier can belong to a copy elsewhere, so the location must match too. An
        // application without a location compares unequal to the canonical URL and is skipped.
        if (!candidate || candidate->bundleIdentifier() != fresh.bundleIdentifier ||
            resolvedBundleURL(candidate) != fresh.canonicalURL || candidate->isTerminated())
            continue;
        m_launchPending = false;
        // Stored before the ready event, because the handler may call stop() at once and that
        // needs the application. m_ownsApplication stays false, which shutdown() relies on.
        m_application = candidate;
        if (candidate->activate(activateAllWindows)) {
            RuntimeEvent ready = runtimeEvent(RuntimeEvent::Kind::ready);
            ready.pid = candidate->processIdentifier();
            if (m_eventHandler)
                m_eventHandler(ready);
        } else {
            failLaunch(QStringLiteral("The already running application could not be activated"), generation);
        }
        return;
    }

    QPointer<NativeIPadRuntimeController> self(this);
    // The callback may run after launch() has returned or the controller is destroyed, so it
    // captures copies and a QPointer rather than references and a bare this.
    m_workspace->openApplication(fresh.canonicalURL, true, [self, generation, fresh](const WorkspaceOpenOutcome &outcome) {
        if (self)
            self->openCompleted(generation, fresh, outcome);
    });
}

void NativeIPadRuntimeController::openCompleted(const QUuid &generation, const NativeIPadAppDescriptor &fresh,
                                                const WorkspaceOpenOutcome &outcome)
{
    // Drops an outcome whose session was already closed, for example by shutdown(), or replaced by
    // a newer launch.
    if (m_generation != generation || m_sessionEnded)
        return;
    m_launchPending = false;
    if (!outcome.application) {
        failLaunch(QStringLiteral("Native iPad application launch failed: ") + shortened(outcome.errorDescription), generation);
        return;
    }
    const WorkspaceApplication &application = outcome.application;
    if (!exactMatch(application, fresh) || application->isTerminated()) {
        failLaunch(QStringLiteral("macOS returned an application that does not match the validated bundle"), generation);
        return;
    }
    m_application = application;
    m_ownsApplication = true;
    // No ready event is sent on this path; the handler hears only how the termination ended.
    if (m_stopRequested) {
        // The user stopped while the application was opening.
        beginTermination(application, generation);
        return;
    }
    RuntimeEvent ready = runtimeEvent(RuntimeEvent::Kind::ready);
    ready.pid = application->processIdentifier();
    if (m_eventHandler)
        m_eventHandler(ready);
}

void NativeIPadRuntimeController::installTerminationObserver(const QUuid &generation)
{
    QPointer<NativeIPadRuntimeController> self(this);
    m_terminationObserver = m_workspace->observeTerminations([self, generation](const WorkspaceApplication &ended) {
        if (!self || self->m_generation != generation)
            return;
        if (self->sameApplication(ended, self->m_application))
            self->finishSession(generation);
    });
}

void NativeIPadRuntimeController::stop()
{
    if (m_sessionEnded)
        return;
    // With the application still opening there is nothing to terminate yet; the flag makes
    // openCompleted() do it on arrival.
    m_stopRequested = true;
    if (m_application)
        beginTermination(m_application, m_generation);
}

void NativeIPadRuntimeController::beginTermination(const WorkspaceApplication &application, const QUuid &generation)
{
    // An application whose location no longer resolves to the session's bundle fails this test and
    // is not asked to quit.
    if (m_generation != generation || !sameApplication(application, m_application))
        return;
    application->terminate();
    scheduleCheck(application, generation, m_stopTimeout, false);
}

// Runs up to two stages. With a timeout of 5 seconds, the first check comes after 5000 ms and
// kills a survivor; the second follows min(5, 1) = 1 second later and reports an error if it still
// runs. The weak pointer keeps a waiting timer from extending the application object's life.
void NativeIPadRuntimeController::scheduleCheck(std::weak_ptr<WorkspaceRunningApplication> application,
                                                const QUuid &generation, double seconds, bool afterKill)
{
    if (m_stopWorkItem) {
        m_stopWorkItem->stop();
        // Deleted later, not at once: the second stage is scheduled from inside this timer's own
        // timeout handler, whose captures must outlive the call.
        m_stopWorkItem->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may give the application 5% less time
    timer->setInterval(int(std::llround(std::max(0.0, seconds) * 1000)));
    QPointer<NativeIPadRuntimeController> self(this);
    connect(timer, &QTimer::timeout, this, [self, application, generation, afterKill] {
        const WorkspaceApplication target = application.lock();
        if (!self || !target || self->m_generation != generation || self->m_sessionEnded ||
            !self->sameApplication(target, self->m_application))
            return;
        // Ends the session even if the observer has not reported the exit; whichever comes first
        // wins, since finishSession() acts once per session.
        if (target->isTerminated()) {
            self->finishSession(generation);
        } else if (!afterKill) {
            target->forceTerminate();
            self->scheduleCheck(target, generation, std::min(self->m_stopTimeout, 1.0), true);
        } else {
            self->failLaunch(QStringLiteral("The exact Native iPad process did not terminate"), generation);
        }
    });
    m_stopWorkItem = timer;
    timer->start();
}

void NativeIPadRuntimeController::finishSession(const QUuid &generation)
{
    if (m_generation != generation || m_sessionEnded)
        return;
    m_sessionEnded = true;
    // The handler is taken out first because cleanupSession() clears it, and called last so that
    // it may launch a new session from inside the event.
    const EventHandler handler = std::exchange(m_eventHandler, nullptr);
    cleanupSession();
    if (handler)
        handler(runtimeEvent(RuntimeEvent::Kind::stopped));
}

void NativeIPadRuntimeController::failLaunch(const QString &message, const QUuid &generation)
{
    // The same guard as in finishSession(), so a session that has reported its end cannot report a
    // second one.
    if (m_generation != generation || m_sessionEnded)
        return;
    m_sessionEnded = true;
    const EventHandler handler = std::exchange(m_eventHandler, nullptr);
    cleanupSession();
    if (handler) {
        RuntimeEvent failure = runtimeEvent(RuntimeEvent::Kind::error);
        failure.message = message;
        handler(failure);
    }
}

// Returns the controller to its idle state without sending an event, and may be called repeatedly,
// as the destructor does after a finished session. m_generation is kept; m_sessionEnded and the
// empty m_application are what turn late callbacks away.
void NativeIPadRuntimeController::cleanupSession()
{
    if (m_stopWorkItem) {
        m_stopWorkItem->stop();
        m_stopWorkItem->deleteLater();
    }
    m_stopWorkItem = nullptr;
    if (m_terminationObserver) {
        m_workspace->removeTerminationObserver(m_terminationObserver);
        m_terminationObserver.reset();
    }
    m_application.reset();
    m_applicationURL.reset();
    m_eventHandler = nullptr;
    m_launchPending = false;
    m_ownsApplication = false;
    m_stopRequested = false;
    m_sessionEnded = true;
}

void NativeIPadRuntimeController::shutdown()
{
    // Must precede the cleanup, which clears both the ownership flag and the application.
    if (m_ownsApplication && m_application && !m_application->isTerminated())
        m_application->terminate();
    cleanupSession();
}

// A process id alone is not enough, since the system reuses ids: id 412 may later belong to
// another program. Both locations must therefore resolve and agree, and also equal the session's
// bundle when one is set. A null argument yields false.
bool NativeIPadRuntimeController::sameApplication(const WorkspaceApplication &a, const WorkspaceApplication &b) const
{
    if (!a || !b || a->processIdentifier() != b->processIdentifier())
        return false;
    const std::optional<QUrl> first = resolvedBundleURL(a);
    const std::optional<QUrl> second = resolvedBundleURL(b);
    if (!first || !second || *first != *second)
        return false;
    return !m_applicationURL || *first == *m_applicationURL;
}

// Compares no process id, because a newly opened application has no earlier one to compare with.
// The application must not be null.
bool NativeIPadRuntimeController::exactMatch(const WorkspaceApplication &application,
                                             const NativeIPadAppDescriptor &descriptor)
{
    return application->bundleIdentifier() == descriptor.bundleIdentifier &&
           resolvedBundleURL(application) == std::optional<QUrl>(descriptor.canonicalURL);
}
