/*
 * Provides what the model tests share: a suite-wide install world with its server and resources,
 * and per-test data, defaults and models. The world is created once and its server restarted
 * before each test, while the data root and the settings file lie in the test's own temporary
 * folder. makeModel() builds a model on these with short timeouts, and installAndWait() brings it
 * to the ready state that sessions start from.
 */
#include "ModelFixture.h"

#include "LauncherL10n.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;

InstallWorld *ModelTest::shared = nullptr;

void ModelTest::SetUpTestSuite()
{
    shared = new InstallWorld(true);
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    writeFile(shared->resources + "/release-manifest.json", shared->release.manifest.encode());
}

void ModelTest::TearDownTestSuite()
{
    delete shared;
    shared = nullptr;
}

void ModelTest::SetUp()
{
    shared->restartServer();
    root = work.filePath("data");
    defaults = std::make_unique<QSettings>(work.filePath("defaults.ini"), QSettings::IniFormat);
    SimulatorHome home = SimulatorHome::forSdk(root + "/sdk");
    home.setBootSeconds(0.2);
    home.setAdbDelaySeconds(0.05);
}

void ModelTest::TearDown()
{
    // Environment variables belong to the whole process, so a value left set would change the
    // sessions of the next test.
    qunsetenv("MODEL_SESSION");
    // Looks for emulators of this data root, so a fixture with a running session must end it
    // before calling this.
    EXPECT_TRUE(emulatorProcessIDs(root).isEmpty());
}

// The runtime script stand-in (see runtime-script-standin.sh) in place of the bundle's.
void ModelTest::writeRuntimeScript()
{
    // The resources are shared by the suite, so the replaced script stays in place for the tests
    // that follow.
    const QString script = shared->resources + "/launcher-runtime.command";
    QFile::remove(script);
    writeFile(script, readFile(sourceDir() + "/tests/model/runtime-script-standin.sh"), true);
}

std::unique_ptr<LauncherModel> ModelTest::makeModel(const std::optional<QString> &resources,
                                                    std::unique_ptr<SessionMeasurement> measurement,
                                                    std::unique_ptr<SessionAssistance> assistance)
{
    LauncherModelEnvironment environment;
    environment.measurement = std::move(measurement);
    environment.assistance = std::move(assistance);
    environment.dataRoot = root;
    environment.resources = resources.value_or(shared->resources);
    // The model gets a plain pointer to the settings, and the URL callback below captures the
    // fixture, so the model must be destroyed before either of them.
    environment.defaults = defaults.get();
    environment.host = shared->host();
    environment.openURL = [this](const QUrl &url) {
        opened << url;
        return true;
    };
    auto model = std::make_unique<LauncherModel>(std::move(environment));
    model->installer().setProvisioningTimeouts(quickProvisioningTimeouts());
    RuntimeStopTimeouts stop;
    stop.scriptGrace = 3s;
    stop.consoleKill = 3s;
    model->androidRuntime().runtime().setStopTimeouts(stop);
    return model;
}

GameRelease ModelTest::publishHostedRelease(GameEdition edition, qint64 versionCode)
{
    // A folder for each edition and version code keeps releases published by the same test apart.
    const QString folder = work.filePath(QStringLiteral("%1-%2").arg(edition.id()).arg(versionCode));
    GameRelease release = makeFixtureGame(folder, edition.packageName(), QStringLiteral("-update %1\n").arg(versionCode));
    // Other editions keep the fixture's version text and differ only in the version code.
    if (edition == GameEdition::global)
        release.version = QStringLiteral("16.5.0-%1").arg(versionCode);
    release.versionCode = versionCode;
    return shared->publishHostedRelease(edition, release, folder);
}

void ModelTest::installAndWait(LauncherModel &model)
{
    model.setLicenseAccepted(true);
    model.install();
    // install() must change the mode before it returns; otherwise the wait below would end at
    // once. A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(model.mode(), LauncherModel::Mode::installing);
    ASSERT_TRUE(waitUntil([&] { return model.mode() != LauncherModel::Mode::installing; }, 120s));
    ASSERT_EQ(model.mode(), LauncherModel::Mode::ready) << model.detail().toStdString();
}
