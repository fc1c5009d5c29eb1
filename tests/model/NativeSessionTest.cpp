/*
 * Drives LauncherModel through whole native iPad sessions: choosing an application, playing,
 * stopping, failing, recovering and forgetting. The fixture gives each test its own copy of a
 * simulator game, a model wired to the simulator's tools and a journal that counts how often an
 * application was opened. Tests call the model, wait for the mode they expect, and then compare
 * its status, detail and failure with the processes really running. Choosing and a launch that
 * throws are checked straight after the call, while opening and stopping finish later and have to
 * be waited for.
 */
#include "FileOperations.h"
#include "IPadBundleFixture.h"
#include "LauncherL10n.h"
#include "ModelFixture.h"
#include "NativeIPadRuntimeController.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

using namespace testsupport;
using namespace std::chrono_literals;
using Mode = LauncherModel::Mode;

namespace {

// Looks the key up in the same string table as the launcher, so the tests pin which message is
// shown and not its wording.
QString text(const char *key) { return LauncherL10n::text(QString::fromLatin1(key)); }

// The model with the native iPad runtime switched on and selected, the simulator's iPad tools
// (open, lipo, codesign) in place of the Mac's, and a copy of the simulator's fixture game.
class NativeSessionTest : public ModelTest {
protected:
    // The order matters: the base class comes first because `work`, `root` and `defaults` are used
    // below, and the runtime settings are stored before the model is built so that it starts on
    // the native runtime.
    void SetUp() override
    {
        ModelTest::SetUp();
        journal = work.filePath("open-journal");
        // openCalls() counts the lines of this file. It lies in the test's own work folder, so the
        // count starts at zero for each test.
        qputenv("KESTRELYN_OPEN_JOURNAL", journal.toUtf8());
        fixtureBundle = work.filePath("Applications/Fixture Game.app");
        ASSERT_TRUE(QDir().mkpath(work.filePath("Applications")));
        // A copy lets a test move the bundle away without touching the shared one, and its own
        // path lets running() tell this test's processes from those of another copy.
        FileOperations::copyItem(buildDir() + "/tools/simulator/ipad/Fixture Game.app", fixtureBundle);
        defaults->setValue(ExperimentalFeatures::nativeIPadRuntimeDefaultsKey, true);
        defaults->setValue(ExperimentalFeatures::selectedRuntimeDefaultsKey, "nativeIPadExperimental");
        model = makeNativeModel();
    }

    // The model is null if an assertion in SetUp returned early, hence the check. A session that a
    // failed test left open is stopped first, and the model is destroyed before the process check,
    // so whatever is still listed then has outlived its session and is reported.
    void TearDown() override
    {
        if (model && model->isGameRunning()) {
            model->stopGame();
            waitUntil([&] { return !model->isGameRunning(); }, 10s);
        }
        model.reset();
        for (qint32 pid : running(fixtureBundle, "com.kestrelyn.fixture.ipadgame"))
            ADD_FAILURE() << "the fixture still runs as " << pid;
        qunsetenv("KESTRELYN_OPEN_JOURNAL");
        ModelTest::TearDown();
    }

    // Builds a model on the test's data folder and settings. A second call therefore acts like a
    // restart of the launcher and finds what the first model saved. The settings are passed as a
    // bare pointer, so they have to outlive the model.
    std::unique_ptr<LauncherModel> makeNativeModel()
    {
        LauncherModelEnvironment environment;
        environment.dataRoot = root;
        environment.resources = shared->resources;
        environment.defaults = defaults.get();
        environment.host = shared->host();
        environment.host.tools = ipadfixture::tools();
        auto made = std::make_unique<LauncherModel>(std::move(environment));
        // The open panel answers with whatever the test picked.
        made->setApplicationBundleChooser([this](const QString &, std::function<void(const QUrl &)> chosen) {
            // `pick` is read when the panel is asked for, not when the chooser is installed, so
            // one model can be given a different answer each time.
            chosen(QUrl::fromLocalFile(pick));
        });
        return made;
    }

    // `pick` has to be set first because the chooser reads it during the call below. The answer
    // comes back within that call, so tests can check the mode right after choose().
    void choose(const QString &bundle)
    {
        pick = bundle;
        model->chooseNativeIPadApplication();
    }

    // The processes of the bundle at `path`, as the host's workspace sees them.
    static QList<qint32> running(const QString &path, const QString &identifier)
    {
        QList<qint32> pids;
        // Applications are compared by resolved location, because the work folder may be reached
        // through a symbolic link. The bundle must exist, since Qt returns an empty canonical path
        // for a missing one.
        const QUrl location = QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath());
        // Asks a workspace of its own instead of the model, so a wrong idea in the model of what
        // is running can't hide a leftover process.
        const auto workspace = NativeIPadRuntimeController::systemWorkspace(ipadfixture::tools());
        for (const WorkspaceApplication &application : workspace->runningApplications(identifier))
            if (!application->isTerminated() && application->bundleURL() == location)
                pids << application->processIdentifier();
        return pids;
    }

    // One journal line stands for one call of the open tool, whether or not the application then
    // started.
    int openCalls() const { return int(readFile(journal).count('\n')); }
    // Looks at the current mode each time, so a mode that is passed through quickly could be
    // missed. Tests that care about the whole sequence record it with a ModeTrail.
    bool waitForMode(Mode mode) { return waitUntil([&] { return model->mode() == mode; }, 20s); }

    QString journal;
    QString fixtureBundle;
    QString pick;
    std::unique_ptr<LauncherModel> model;
};
}

TEST_F(NativeSessionTest, PlayOpensTheChosenApplicationAndStopReturnsToReady)
{
    ASSERT_EQ(model->mode(), Mode::needsInstall);
    choose(fixtureBundle);
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    // Started after the choice, so the trail compared at the end holds just the modes of this
    // session.
    ModeTrail trail(*model);

    // play() returns while the application is still being opened, which is why the launching texts
    // can be checked before waiting.
    model->play();
    EXPECT_EQ(model->status(), text("native_ipad.launching"));
    EXPECT_EQ(model->detail(), text("native_ipad.warning"));
    EXPECT_FALSE(model->activeConfiguration().has_value()) << "no Android launch settings for the iPad app";
    ASSERT_TRUE(waitForMode(Mode::playing)) << model->detail().toStdString();
    EXPECT_EQ(model->status(), text("native_ipad.running.title"));
    EXPECT_EQ(model->detail(), text("native_ipad.running.description"));
    EXPECT_EQ(running(fixtureBundle, "com.kestrelyn.fixture.ipadgame").size(), 1);
    EXPECT_EQ(openCalls(), 1);
    EXPECT_TRUE(model->isGameRunning());
    model->play(); // one session at a time
    EXPECT_EQ(openCalls(), 1);

    // Stopping is also in two steps: the mode is `stopping` as soon as the call returns, and
    // `ready` follows once the application has gone.
    model->stopGame();
    EXPECT_EQ(model->mode(), Mode::stopping);
    EXPECT_EQ(model->status(), text("native_ipad.stopping"));
    ASSERT_TRUE(waitForMode(Mode::ready));
    EXPECT_EQ(model->status(), text("native_ipad.closed.title"));
    EXPECT_EQ(model->detail(), text("native_ipad.closed.description"));
    EXPECT_FALSE(model->isGameRunning());
    EXPECT_TRUE(running(fixtureBundle, "com.kestrelyn.fixture.ipadgame").isEmpty());
    EXPECT_EQ(trail.modes, (QList<Mode>{Mode::launching, Mode::playing, Mode::stopping, Mode::ready}));
    EXPECT_FALSE(model->failure().has_value());
}

TEST_F(NativeSessionTest, TheRuntimesErrorEventFailsTheSessionAndIsKeptAsTheApplicationsLastError)
{
    // A bundle the system refuses to open: the controller ends the session with its error event.
    ipadfixture::Bundle broken;
    // Twelve hexadecimal digits of a fresh UUID give the bundle an identifier of its own, so a
    // lookup by identifier doesn't find an application from another run.
    broken.info["CFBundleIdentifier"] = "com.example.ipadgame." + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // The bundle itself stays valid, so choosing it still reaches `ready`; the failure comes when
    // it is opened.
    broken.info["KestrelynSimulatorOpenFails"] = true;
    const QString bundle = ipadfixture::make(work.filePath("Broken"), broken);
    choose(bundle);
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();

    model->play();
    ASSERT_TRUE(waitForMode(Mode::failed));
    ASSERT_TRUE(model->failure().has_value());
    // The application never ran, so the session failed as a launch.
    EXPECT_EQ(model->failure()->origin, LauncherFailureOrigin::launch);
    EXPECT_TRUE(model->detail().startsWith("Native iPad application launch failed: The application "))
        << model->detail().toStdString();
    EXPECT_EQ(model->nativeIPadValidationError(), model->detail());
    EXPECT_FALSE(model->isGameRunning());
    // The open tool was reached once here, unlike in the next test, where the launch fails before
    // any call.
    EXPECT_EQ(openCalls(), 1);

    // The error is the session's last event: recovery checks the application again.
    model->recoverFromFailure();
    EXPECT_EQ(model->mode(), Mode::ready);
    EXPECT_FALSE(model->failure().has_value());
}

TEST_F(NativeSessionTest, ALaunchThatThrowsFailsAtOnceOpensNothingAndKeepsTheMessage)
{
    choose(fixtureBundle);
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    // Moved after it was validated, so the model is `ready` for an application that has gone by
    // the time play() looks for it.
    ASSERT_TRUE(QDir().rename(fixtureBundle, fixtureBundle + ".moved"));

    ModeTrail trail(*model);
    model->play();
    // Compared without waiting: both mode changes happen inside play().
    EXPECT_EQ(trail.modes, (QList<Mode>{Mode::launching, Mode::failed}));
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->technicalDetails, "The selected application no longer exists");
    EXPECT_EQ(model->nativeIPadValidationError(), "The selected application no longer exists");
    EXPECT_FALSE(model->isGameRunning());
    EXPECT_EQ(openCalls(), 0);

    // Back in place, trying again plays.
    ASSERT_TRUE(QDir().rename(fixtureBundle + ".moved", fixtureBundle));
    // Recovery checks the application and returns to `ready` without launching, so play() is still
    // needed.
    model->recoverFromFailure();
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing)) << model->detail().toStdString();
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));
}

TEST_F(NativeSessionTest, ChoosingMakesTheRuntimeReadyAndForgettingAsksForAChoiceAgain)
{
    ASSERT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), text("native_ipad.not_selected.title"));
    model->play(); // nothing chosen: nothing to play
    EXPECT_EQ(model->mode(), Mode::needsInstall);

    // A folder that is no application fails validation and leaves nothing saved.
    choose(work.filePath("Applications"));
    EXPECT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->origin, LauncherFailureOrigin::validation);
    EXPECT_FALSE(model->nativeIPadDescriptor().has_value());

    choose(fixtureBundle);
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    EXPECT_FALSE(model->failure().has_value());
    EXPECT_EQ(model->status(), text("native_ipad.ready.title"));
    EXPECT_EQ(model->detail(), text("native_ipad.ready.description"));
    ASSERT_TRUE(model->nativeIPadDescriptor().has_value());
    EXPECT_EQ(model->nativeIPadDescriptor()->bundleIdentifier, "com.kestrelyn.fixture.ipadgame");
    EXPECT_TRUE(QFileInfo::exists(model->paths().nativeIPadStateFile()));

    // Neither forgetting nor choosing happens while the application runs.
    model->play();
    ASSERT_TRUE(waitForMode(Mode::playing)) << model->detail().toStdString();
    model->forgetNativeIPadApplication();
    // This folder failed validation above, so staying in `playing` also shows that the answer was
    // not acted on.
    choose(work.filePath("Applications"));
    EXPECT_EQ(model->mode(), Mode::playing);
    EXPECT_TRUE(model->nativeIPadDescriptor().has_value());
    model->stopGame();
    ASSERT_TRUE(waitForMode(Mode::ready));

    // The choice is restored at the next start.
    model.reset();
    model = makeNativeModel();
    EXPECT_EQ(model->mode(), Mode::ready);
    EXPECT_TRUE(model->nativeIPadDescriptor().has_value());

    model->forgetNativeIPadApplication();
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), text("native_ipad.not_selected.title"));
    EXPECT_EQ(model->detail(), text("native_ipad.not_selected.description"));
    EXPECT_FALSE(model->nativeIPadDescriptor().has_value());
    // Forgetting removes the saved state as well as the descriptor, otherwise the next start would
    // restore the choice.
    EXPECT_FALSE(model->nativeIPadHasSavedState());
    EXPECT_FALSE(QFileInfo::exists(model->paths().nativeIPadStateFile()));
}
