/*
 * Runs the Native iPad runtime controller against real processes, started through the fixture's
 * tools, and checks the events it reports. A test writes an application bundle into a temporary
 * folder, validates it into a launch configuration, passes that to the controller and then waits
 * on the recorded events, which can arrive later through the event loop. Opens are counted from a
 * journal file named in the environment, and reported process ids are kept so that the teardown
 * can kill what is left. The last test uses the workspace directly, without a controller.
 */
#include "IPadBundleFixture.h"
#include "LauncherError.h"
#include "NativeIPadRuntimeController.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ipadfixture::Bundle;

// Lets queued callbacks run for a while.
void spinEventLoop(int milliseconds)
{
    // The condition is constantly false, so the wait lasts the full time. Tests use this to show
    // that something does not happen, where there is no condition to wait for.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// A process that exists and has not ended (a zombie has ended).
bool processRuns(qint32 pid)
{
    // The text looks like "4711 (Game) S 1 ...". Here the closing parenthesis is at index 10 and
    // the state letter at 12. The search runs from the end because the process name may itself
    // contain a parenthesis.
    const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    // With empty text the search gives -1 and the process counts as ended. The size check keeps
    // the index of the state letter in range.
    return close > 0 && close + 2 < stat.size() && stat.at(close + 2) != 'Z';
}

QString argv0(qint32 pid)
{
    // The arguments are separated by NUL bytes, so the text before the first one is the path the
    // process was started with.
    const QByteArray commandLine = testsupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return QFile::decodeName(commandLine.left(commandLine.indexOf('\0')));
}

// Wraps the workspace so that killing its applications has no effect, as with a process
// the system cannot end; everything else reaches the real workspace.
class UnkillableApplication final : public WorkspaceRunningApplication {
public:
    explicit UnkillableApplication(WorkspaceApplication real) : m_real(std::move(real)) {}
    qint32 processIdentifier() const override { return m_real->processIdentifier(); }
    std::optional<QString> bundleIdentifier() const override { return m_real->bundleIdentifier(); }
    std::optional<QUrl> bundleURL() const override { return m_real->bundleURL(); }
    bool isTerminated() const override { return m_real->isTerminated(); }
    bool activate(quint32 options) override { return m_real->activate(options); }
    // The quit request does reach the process, so a test that needs it to survive must also use a
    // bundle that ignores quitting.
    bool terminate() override { return m_real->terminate(); }
    // Reports failure and passes nothing on. The process stays alive, and the forwarded
    // isTerminated keeps saying so.
    bool forceTerminate() override { return false; }

private:
    WorkspaceApplication m_real;
};

// Puts the wrapper around applications from both sources, the list and an open. If one were left
// out, the controller could get hold of a real application there and kill it.
class UnkillableWorkspace final : public WorkspaceApplicationLaunching {
public:
    explicit UnkillableWorkspace(std::shared_ptr<WorkspaceApplicationLaunching> real) : m_real(std::move(real)) {}
    QList<WorkspaceApplication> runningApplications(const QString &identifier) override
    {
        // New wrappers are made on each call, so two lookups of one process give different objects
        // here. Compare them by process id, not by pointer.
        QList<WorkspaceApplication> wrapped;
        for (const WorkspaceApplication &application : m_real->runningApplications(identifier))
            wrapped.append(std::make_shared<UnkillableApplication>(application));
        return wrapped;
    }
    void openApplication(const QUrl &bundle, bool activates, std::function<void(WorkspaceOpenOutcome)> completion) override
    {
        // The completion is captured by value because it may run after this call has returned. A
        // failed open has no application and must keep its null pointer: a wrapper around null
        // would look like a success.
        m_real->openApplication(bundle, activates, [completion](WorkspaceOpenOutcome outcome) {
            if (outcome.application)
                outcome.application = std::make_shared<UnkillableApplication>(outcome.application);
            completion(outcome);
        });
    }
    // The handler is passed on as it is and therefore receives the real application, not the
    // wrapper handed out elsewhere.
    ObserverToken observeTerminations(TerminationHandler handler) override { return m_real->observeTerminations(handler); }
    void removeTerminationObserver(const ObserverToken &token) override { m_real->removeTerminationObserver(token); }

private:
    std::shared_ptr<WorkspaceApplicationLaunching> m_real;
};

// Gives each test its own folder, journal and bundle identifier, and collects the events and
// process ids of all its sessions in one place.
class NativeIPadController : public testing::Test {
protected:
    void SetUp() override
    {
        journal = folder.filePath("open-journal");
        // Set before any application is opened, because a child process inherits the environment
        // as it is when it starts.
        qputenv("KESTRELYN_OPEN_JOURNAL", journal.toUtf8());
        info = ipadfixture::validInfo();
        // Twelve characters of a fresh UUID make the identifier differ from test to test. A lookup
        // by identifier then does not find a game left by another test or by a run in parallel.
        info["CFBundleIdentifier"] = "com.example.ipadgame." + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }

    void TearDown() override
    {
        qunsetenv("KESTRELYN_OPEN_JOURNAL");
        // The controller goes first, so that no session is still following the processes when they
        // are killed below.
        controller.reset();
        // A process id can be reused once its process has ended. Only a process whose executable
        // path starts with this test's folder is killed.
        for (qint32 pid : startedPids)
            if (processRuns(pid) && argv0(pid).startsWith(folder.path()))
                ::kill(pid, SIGKILL);
    }

    // Bundles made in one test share the identifier in info, so two subfolders give two copies of
    // the same application. The adjust function changes only the local copy of the data, before it
    // is written to disk.
    QString makeBundle(const QString &subfolder = QString(), const std::function<void(Bundle &)> &adjust = {})
    {
        Bundle bundle;
        bundle.info = info;
        if (adjust)
            adjust(bundle);
        const QString parent = subfolder.isEmpty() ? folder.path() : folder.filePath(subfolder);
        QDir().mkpath(parent);
        return ipadfixture::make(parent, bundle);
    }

    // Serves both the tests' own descriptors and the controller. A refusal at launch therefore
    // comes from a changed bundle or descriptor, not from two validators set up differently.
    NativeIPadRuntimeValidator validator() const
    {
        NativeIPadRuntimeValidator validator = NativeIPadRuntimeValidator::withTools(ipadfixture::tools());
        validator.kestrelynBundleURL = [] { return std::optional<QUrl>(); };
        return validator;
    }

    NativeIPadAppDescriptor validatedDescriptor(const QString &bundlePath) const
    {
        return validator().validate(QUrl::fromLocalFile(bundlePath));
    }
    RuntimeLaunchConfiguration validated(const QString &bundlePath) const
    {
        return configuration(validatedDescriptor(bundlePath));
    }
    static RuntimeLaunchConfiguration configuration(const NativeIPadAppDescriptor &descriptor)
    {
        // The configuration gets its own copy of the descriptor, so a test can change its
        // descriptor afterwards without affecting a configuration made earlier.
        return RuntimeLaunchConfiguration::nativeIPad(std::make_shared<const NativeIPadAppDescriptor>(descriptor));
    }

    void makeController(std::shared_ptr<WorkspaceApplicationLaunching> chosen = {})
    {
        workspace = chosen ? chosen : NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools());
        // The 0.5 is the time in seconds that a stop gives the application to quit before it is
        // killed. The limits of 450 and 950 milliseconds in the tests below depend on it.
        controller = std::make_unique<NativeIPadRuntimeController>(workspace, validator(), 0.5);
    }

    // Sessions of one test append to the same list, so the expected counts run on across launches:
    // ready and stopped make 2, the next ready makes 3. The handler refers to the fixture and must
    // not outlive it.
    GameRuntimeSessionControlling::EventHandler recorder()
    {
        return [this](const RuntimeEvent &event) {
            events.append(event);
            if (event.pid)
                startedPids.append(*event.pid);
        };
    }

    // Starts the bundle outside the controller, as the user would, and returns its process id.
    qint32 openByHand(const QString &bundlePath)
    {
        QProcess open;
        open.start(ipadfixture::tools().open, {bundlePath});
        // The exit code is read only after the tool has finished within ten seconds; the order of
        // the two conditions matters.
        EXPECT_TRUE(open.waitForFinished(10000) && open.exitCode() == 0) << open.readAllStandardError().toStdString();
        QList<WorkspaceApplication> running;
        // The tool may return before the application shows up in the list, so the list is read
        // again until it does.
        testsupport::waitUntil([&] {
            // The identifier alone is not enough, since copies in other folders share it. The
            // bundle URL decides, with symbolic links resolved as in the URLs the workspace
            // reports.
            running = NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools())
                          ->runningApplications(info["CFBundleIdentifier"].toString());
            return std::any_of(running.begin(), running.end(), [&](const WorkspaceApplication &a) {
                return a->bundleURL() == QUrl::fromLocalFile(QFileInfo(bundlePath).canonicalFilePath());
            });
        });
        // Holds the last list read. If the wait ran out, nothing in it matches and the failure
        // below is recorded.
        for (const WorkspaceApplication &application : running)
            if (application->bundleURL() == QUrl::fromLocalFile(QFileInfo(bundlePath).canonicalFilePath())) {
                startedPids.append(application->processIdentifier());
                return application->processIdentifier();
            }
        ADD_FAILURE() << "the opened application did not appear";
        return -1;
    }

    // The journal gets one line for each open, whether by hand or by the controller. With no
    // journal written the count is 0.
    int openCalls() const { return int(testsupport::readFile(journal).count('\n')); }
    bool hasEvent(RuntimeEvent::Kind kind) const
    {
        return std::any_of(events.begin(), events.end(), [&](const RuntimeEvent &e) { return e.event == kind; });
    }

    // Declared first and so destroyed last: the bundles are deleted only after the workspace and
    // the controller are gone.
    QTemporaryDir folder;
    QString journal;
    QVariantMap info;
    // The same object the controller works with, so a test can ask it what is still running.
    std::shared_ptr<WorkspaceApplicationLaunching> workspace;
    // Driven only through the session interface, as the launcher model drives it.
    std::unique_ptr<GameRuntimeSessionControlling> controller;
    QList<RuntimeEvent> events;
    // May hold an id twice, for example when an application opened by hand is adopted later. The
    // teardown copes with that.
    QList<qint32> startedPids;
};

RuntimeEvent stoppedEvent()
{
    // The other fields keep their defaults, so tests can compare a whole event instead of only its
    // kind.
    RuntimeEvent event;
    event.event = RuntimeEvent::Kind::stopped;
    return event;
}

TEST_F(NativeIPadController, OpensTheApplicationReportsReadyAndStopsIt)
{
    const QString bundle = makeBundle();
    makeController();
    controller->launch(validated(bundle), recorder());
    // The session counts as running from the launch on, before the ready event has arrived.
    EXPECT_TRUE(controller->isRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.first().event, RuntimeEvent::Kind::ready);
    // A missing process id becomes -1, which makes the next check fail instead of reading an empty
    // optional.
    const qint32 pid = events.first().pid.value_or(-1);
    EXPECT_TRUE(processRuns(pid));
    // Shows that the reported process really is the executable inside this bundle, not the tool
    // that opened it.
    EXPECT_EQ(argv0(pid), QFileInfo(bundle).canonicalFilePath() + "/Contents/MacOS/Game");
    EXPECT_EQ(openCalls(), 1);

    controller->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.last(), stoppedEvent());
    // The stopped event comes only once the process has ended, so this needs no further wait.
    EXPECT_FALSE(processRuns(pid));
    EXPECT_FALSE(controller->isRunning());
}

TEST_F(NativeIPadController, AdoptsTheRunningInstanceAndLeavesItRunningAtShutdown)
{
    const QString bundle = makeBundle();
    // Must come before the launch, so that the controller finds the application already running.
    const qint32 pid = openByHand(bundle);
    makeController();
    controller->launch(validated(bundle), recorder());
    // Ready before launch returned, and nothing opened.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().event, RuntimeEvent::Kind::ready);
    EXPECT_EQ(events.first().pid, pid);
    EXPECT_EQ(openCalls(), 1); // only the start by hand

    controller->shutdown();
    // Leaves time for a late event or a late end of the process to show up before both are ruled
    // out.
    spinEventLoop(300);
    EXPECT_TRUE(processRuns(pid));
    EXPECT_EQ(events.size(), 1) << "shutdown sends no event";

    // A later session adopts it again, and stop does end it.
    controller->launch(validated(bundle), recorder());
    // Checked without waiting, since an adopted application is reported as ready inside launch.
    // One event came from the first session, so this is the second.
    ASSERT_EQ(events.size(), 2);
    controller->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events.last(), stoppedEvent());
    EXPECT_FALSE(processRuns(pid));
}

TEST_F(NativeIPadController, OpensTheValidatedCopyNotAnotherOneAndIgnoresItsEnd)
{
    // Both bundles carry the same identifier and differ only in their path, which is what the
    // controller has to tell them apart by.
    const QString bundle = makeBundle("validated");
    const QString copy = makeBundle("copy");
    const qint32 copyPid = openByHand(copy);
    makeController();
    controller->launch(validated(bundle), recorder());
    // Adoption would have sent its ready event before launch returned. An empty list at this point
    // shows that the controller is opening its own copy.
    EXPECT_TRUE(events.isEmpty()) << "the other copy was adopted";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.first().event, RuntimeEvent::Kind::ready);
    EXPECT_NE(events.first().pid, copyPid);
    // One open by hand for the copy and one by the controller.
    EXPECT_EQ(openCalls(), 2);

    // The copy ends; the session goes on.
    ::kill(copyPid, SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !processRuns(copyPid); }));
    // Gives the notice about the copy's end time to reach the controller, which must ignore it.
    spinEventLoop(200);
    EXPECT_EQ(events.size(), 1);
    EXPECT_TRUE(controller->isRunning());

    // The session's own application ending does end it.
    ::kill(*events.first().pid, SIGTERM);
    // Nobody called stop here. An application that ends by itself still gives a plain stopped
    // event, not an error.
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events.last(), stoppedEvent());
}

TEST_F(NativeIPadController, StopWhileOpeningQuitsTheApplicationWhenItArrives)
{
    const QString bundle = makeBundle();
    makeController();
    controller->launch(validated(bundle), recorder());
    // No events are processed between the two calls, so the stop comes before the controller has
    // learned the result of the open.
    controller->stop();
    // The open cannot be taken back. The session stays alive until the application has arrived and
    // been quit.
    EXPECT_TRUE(controller->isRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first(), stoppedEvent()) << "no ready after a stop";
    // The application was really opened, so the missing ready event is not due to a cancelled
    // open.
    EXPECT_EQ(openCalls(), 1);
    const auto running = workspace->runningApplications(info["CFBundleIdentifier"].toString());
    EXPECT_TRUE(running.isEmpty());
}

TEST_F(NativeIPadController, KillsAnApplicationThatIgnoresQuit)
{
    // The extra key makes the fixture's application ignore quit requests, so only a kill can end
    // it.
    const QString bundle = makeBundle({}, [](Bundle &b) { b.info["KestrelynSimulatorIgnoresQuit"] = true; });
    makeController();
    controller->launch(validated(bundle), recorder());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    const qint32 pid = events.first().pid.value_or(-1);
    QElapsedTimer sinceStop;
    sinceStop.start();
    controller->stop();
    // 200 milliseconds is well below the timeout of 500, so the kill cannot be due yet.
    spinEventLoop(200);
    EXPECT_TRUE(processRuns(pid)) << "the quit request was ignored";
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }));
    // The kill comes after 500 milliseconds; the limit leaves 50 for timer inaccuracy.
    EXPECT_GE(sinceStop.elapsed(), 450);
    EXPECT_EQ(events.last(), stoppedEvent());
    EXPECT_FALSE(processRuns(pid));
}

TEST_F(NativeIPadController, AnApplicationThatSurvivesTheKillEndsTheSessionWithAnError)
{
    const QString bundle = makeBundle({}, [](Bundle &b) { b.info["KestrelynSimulatorIgnoresQuit"] = true; });
    // The bundle ignores the quit request and the wrapper drops the kill, so neither step of a
    // stop has an effect.
    makeController(std::make_shared<UnkillableWorkspace>(NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools())));
    controller->launch(validated(bundle), recorder());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    const qint32 pid = events.first().pid.value_or(-1);
    QElapsedTimer sinceStop;
    sinceStop.start();
    controller->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }));
    // With a timeout of 0.5 seconds that is 500 + min(500, 1000) = 1000 milliseconds, less 50 for
    // timer inaccuracy.
    EXPECT_GE(sinceStop.elapsed(), 950); // the timeout, then the smaller of it and a second
    EXPECT_EQ(events.last().event, RuntimeEvent::Kind::error);
    EXPECT_EQ(events.last().message, QString("The exact Native iPad process did not terminate"));
    EXPECT_TRUE(processRuns(pid));
    // The controller gives the session up although the process is alive. The teardown ends the
    // process with a signal of its own, which does not go through the wrapper.
    EXPECT_FALSE(controller->isRunning());
}

TEST_F(NativeIPadController, RefusesASecondLaunchAndLaunchesAgainAfterTheEnd)
{
    const QString bundle = makeBundle();
    const RuntimeLaunchConfiguration descriptor = validated(bundle);
    makeController();
    controller->launch(descriptor, recorder());
    // The first refusal falls in the opening phase, the second one below comes after ready. Both
    // phases must block a new launch.
    EXPECT_EQ(testsupport::failureOf([&] { controller->launch(descriptor, recorder()); }),
              "A Native iPad application is already launching or running");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(testsupport::failureOf([&] { controller->launch(descriptor, recorder()); }),
              "A Native iPad application is already launching or running");
    // A refused launch throws and sends no event, and it leaves the running session alone.
    EXPECT_EQ(events.size(), 1);
    controller->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }));

    // The same controller and the same configuration work again once the stopped event has come.
    controller->launch(descriptor, recorder());
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events.last().event, RuntimeEvent::Kind::ready);
    controller->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 4; }));
}

TEST_F(NativeIPadController, RefusesConfigurationsThatNoLongerMatch)
{
    const QString bundle = makeBundle();
    // Kept apart from the configuration because a changed copy of it is needed further down.
    const NativeIPadAppDescriptor application = validatedDescriptor(bundle);
    const RuntimeLaunchConfiguration descriptor = configuration(application);
    makeController();
    EXPECT_EQ(controller->kind(), GameRuntimeKind::nativeIPadExperimental);
    // An Android configuration, and an iPad one without an application, are not this runtime's.
    for (const RuntimeLaunchConfiguration &invalid :
         {RuntimeLaunchConfiguration::android({}), RuntimeLaunchConfiguration::nativeIPad(nullptr)}) {
        // Caught by hand because the whole error is compared here, not just its message.
        try {
            controller->launch(invalid, recorder());
            ADD_FAILURE() << "launched";
        } catch (const LauncherError &error) {
            EXPECT_EQ(error, LauncherError::process("Invalid Native iPad runtime configuration"));
        }
        // For the same fault launch throws, while probe returns a result with the same text.
        EXPECT_EQ(controller->probe(invalid), RuntimeProbeResult::unavailable("Invalid Native iPad runtime configuration"));
    }
    EXPECT_EQ(controller->probe(descriptor), RuntimeProbeResult::ready());

    // The bundle stays untouched and the descriptor is changed instead. Launch validates the
    // bundle again and compares, so a difference on either side is refused.
    NativeIPadAppDescriptor renamed = application;
    renamed.executableName = "OtherGame";
    try {
        controller->launch(configuration(renamed), recorder());
        ADD_FAILURE() << "launched";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::integrity);
        EXPECT_EQ(error.message(), "The selected application metadata changed. Revalidate it before launch.");
    }
    // Comes last because the checks above need the bundle on disk.
    QDir(bundle).removeRecursively();
    EXPECT_EQ(testsupport::failureOf([&] { controller->launch(descriptor, recorder()); }),
              "The selected application no longer exists");
    EXPECT_EQ(controller->probe(descriptor), RuntimeProbeResult::unavailable("The selected application no longer exists"));
    // After all these refusals the controller is idle, has sent no event and has opened nothing.
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(openCalls(), 0);
}

TEST_F(NativeIPadController, AFailedOpenIsReportedWithTheHomeFolderShortened)
{
    const QString bundle = makeBundle({}, [](Bundle &b) { b.info["KestrelynSimulatorOpenFails"] = true; });
    const QByteArray home = qgetenv("HOME");
    // Makes the test folder the home folder, so that the bundle's path can be shortened to
    // ~/Game.app. The path is resolved first, because a symbolic link in it would keep the two
    // from matching.
    qputenv("HOME", QFileInfo(folder.path()).canonicalFilePath().toUtf8());
    makeController();
    controller->launch(validated(bundle), recorder());
    const bool ended = testsupport::waitUntil([&] { return !events.isEmpty(); });
    // Restored before the assertion, which leaves the test when it fails and would otherwise pass
    // the changed home folder on to later tests.
    qputenv("HOME", home);
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.first().event, RuntimeEvent::Kind::error);
    EXPECT_EQ(events.first().message,
              QString("Native iPad application launch failed: The application ~/Game.app cannot be opened for an "
                      "unexpected reason, error=Error Domain=NSOSStatusErrorDomain Code=-10810"));
    EXPECT_FALSE(controller->isRunning());
}
}

namespace {

TEST_F(NativeIPadController, TheLinuxWorkspaceFollowsApplicationsUntilTheyEnd)
{
    const QString bundle = makeBundle();
    const std::shared_ptr<WorkspaceApplicationLaunching> linux = NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools());

    std::optional<WorkspaceOpenOutcome> missing;
    // The completion writes to a local variable, and the empty optional tells "not called yet"
    // apart from "called with a failure".
    linux->openApplication(QUrl::fromLocalFile(folder.filePath("Missing.app")), true,
                           [&](WorkspaceOpenOutcome outcome) { missing = outcome; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return missing.has_value(); }));
    EXPECT_EQ(missing->application, nullptr);
    EXPECT_EQ(missing->errorDescription, "The file " + QFileInfo(folder.filePath("Missing.app")).absoluteFilePath() + " does not exist.");

    std::optional<WorkspaceOpenOutcome> opened;
    linux->openApplication(QUrl::fromLocalFile(bundle), false, [&](WorkspaceOpenOutcome outcome) { opened = outcome; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return opened.has_value(); }));
    ASSERT_NE(opened->application, nullptr) << opened->errorDescription.toStdString();
    const WorkspaceApplication application = opened->application;
    // No recorder is at work in this test, so the id is noted by hand for the teardown.
    startedPids.append(application->processIdentifier());
    EXPECT_EQ(application->bundleIdentifier(), info["CFBundleIdentifier"].toString());
    EXPECT_EQ(application->bundleURL(), QUrl::fromLocalFile(QFileInfo(bundle).canonicalFilePath()));
    EXPECT_FALSE(application->isTerminated());
    // The journal line holds the arguments separated by tabs. The leading newline in the expected
    // text fixes the start of the line, so nothing may stand before -g.
    EXPECT_TRUE(testsupport::readFile(journal).endsWith("\n-g\t" + QFileInfo(bundle).canonicalFilePath().toUtf8() + "\n"))
        << "opened in the background when not activating";
    // The same process is the same object, however it is found.
    const auto listed = linux->runningApplications(info["CFBundleIdentifier"].toString());
    ASSERT_EQ(listed.size(), 1);
    // Compares pointers, not contents.
    EXPECT_EQ(listed.first(), application);

    QList<qint32> ended;
    // Would add the negated process id if it were still called after its removal, and the exact
    // comparison below would then fail.
    const auto removed = linux->observeTerminations([&](const WorkspaceApplication &a) { ended.append(-a->processIdentifier()); });
    linux->removeTerminationObserver(removed);
    const auto token = linux->observeTerminations([&](const WorkspaceApplication &a) {
        // The application must already count as ended when the observer is told about it.
        EXPECT_TRUE(a->isTerminated());
        ended.append(a->processIdentifier());
    });
    EXPECT_TRUE(application->terminate());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !ended.isEmpty(); }));
    // Leaves time for a second notice; the comparison below accepts exactly one.
    spinEventLoop(100);
    EXPECT_EQ(ended, QList<qint32>{application->processIdentifier()});
    EXPECT_TRUE(application->isTerminated());
    EXPECT_FALSE(application->terminate()) << "an ended process is never signalled";
    // The handler refers to the local list and has to be removed before that goes out of scope.
    linux->removeTerminationObserver(token);
}
}
