#include "ModelFixture.h"

#include "FileOperations.h"
#include "KestrelynIdentity.h"
#include "LauncherL10n.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testsupport;
using namespace std::chrono_literals;

ModelTest::Shared *ModelTest::shared = nullptr;

void ModelTest::SetUpTestSuite()
{
    shared = new Shared;
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    const QString contents = shared->dir.filePath("Kestrelyn.app/Contents");
    shared->resources = contents + "/Resources";
    const GameRelease game = makeFixtureGame(shared->resources + "/Game", GameEdition(GameEdition::global).packageName());
    FileOperations::copyItem(sourceDir() + "/resources/RuntimeTemplate", shared->resources + "/RuntimeTemplate");
    writeFile(shared->resources + "/RuntimeTemplate/run-tft-angle-opengl.command", "#!/bin/sh\n", true);
    writeFile(contents + "/Helpers/Kestrelyn Game Host.app/Contents/Info.plist", "<plist/>");
    FileOperations::copyItem(sourceDir() + "/resources/QEMU-Hypervisor.entitlements",
                             shared->resources + "/QEMU-Hypervisor.entitlements");
    shared->release = makeSimulatedRelease(shared->dir.filePath("release"), game);
    writeFile(shared->resources + "/release-manifest.json", shared->release.manifest.encode());
    shared->server = std::make_unique<SdkServer>(shared->dir.filePath("server"),
                                                 QStringList{"dl.google.com", KestrelynIdentity::websiteHost()});
}

void ModelTest::TearDownTestSuite()
{
    delete shared;
    shared = nullptr;
}

void ModelTest::SetUp()
{
    shared->server->start(); // fresh, unthrottled, with no feed
    publishRelease(shared->release, *shared->server);
    shared->server->clearAccessLog();
    root = work.filePath("data");
    defaults = std::make_unique<QSettings>(work.filePath("defaults.ini"), QSettings::IniFormat);
    SimulatorHome home = SimulatorHome::forSdk(root + "/sdk");
    home.setBootSeconds(0.2);
    home.setAdbDelaySeconds(0.05);
}

void ModelTest::TearDown()
{
    qunsetenv("MODEL_SESSION");
    EXPECT_TRUE(emulatorProcessIDs(root).isEmpty());
}

// The runtime script stand-in (see runtime-script-standin.sh) in place of the bundle's.
void ModelTest::writeRuntimeScript()
{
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
    environment.defaults = defaults.get();
    environment.host.facts = std::make_shared<SimulatedMac>();
    environment.host.tools = ToolPaths{};
    environment.host.tools.curl = shared->server->curlPath();
    environment.host.tools.codesign = buildDir() + "/tools/simulator/codesign/codesign";
    environment.openURL = [this](const QUrl &url) {
        opened << url;
        return true;
    };
    auto model = std::make_unique<LauncherModel>(std::move(environment));
    ProvisioningTimeouts fast;
    fast.adb = fast.boot = fast.root = fast.shutdown = 5s;
    fast.retryInterval = 50ms;
    fast.settleAfterSync = 0ms;
    fast.shutdownPoll = 20ms;
    model->installer().setProvisioningTimeouts(fast);
    RuntimeStopTimeouts stop;
    stop.scriptGrace = 3s;
    stop.consoleKill = 3s;
    model->androidRuntime().runtime().setStopTimeouts(stop);
    return model;
}

GameRelease ModelTest::publishHostedRelease(GameEdition edition, qint64 versionCode)
{
    const QString folder = work.filePath(QStringLiteral("%1-%2").arg(edition.id()).arg(versionCode));
    GameRelease release = makeFixtureGame(folder, edition.packageName(), QStringLiteral("-update %1\n").arg(versionCode));
    if (edition == GameEdition::global)
        release.version = QStringLiteral("16.5.0-%1").arg(versionCode);
    release.versionCode = versionCode;
    QJsonArray apks;
    for (auto &apk : release.apks) {
        const QString path = edition.updatePath() + "/releases/" + release.baseSHA256 + "/" + apk.name;
        apk.url = "https://" + KestrelynIdentity::websiteHost() + path;
        shared->server->publishFile(path, folder + "/" + apk.name);
        apks.append(QJsonObject{{"name", apk.name}, {"size", apk.size}, {"sha256", apk.sha256}, {"url", *apk.url}});
    }
    const QJsonObject payload{
        {"schemaVersion", 1},
        {"publishedAt", "2026-12-01T09:00:00Z"},
        {"release", QJsonObject{{"packageName", release.packageName}, {"version", release.version},
                                {"versionCode", versionCode}, {"baseSHA256", release.baseSHA256}, {"apks", apks}}}};
    shared->server->publish(edition.updatePath() + "/manifest.json",
                            feedEnvelope(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    return release;
}

void ModelTest::installAndWait(LauncherModel &model)
{
    model.setLicenseAccepted(true);
    model.install();
    ASSERT_EQ(model.mode(), LauncherModel::Mode::installing);
    ASSERT_TRUE(waitUntil([&] { return model.mode() != LauncherModel::Mode::installing; }, 120s));
    ASSERT_EQ(model.mode(), LauncherModel::Mode::ready) << model.detail().toStdString();
}
