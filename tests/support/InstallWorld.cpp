/*
 * Lays out a minimal application bundle in a temporary folder, makes the simulated release from
 * its fixture game and creates the server for both download hosts. The constructor leaves the
 * server stopped; restartServer() starts it and publishes the release. publishHostedRelease() then
 * adds a game feed with its APKs to that same server, and host() points an installer at the
 * server's curl.
 */
#include "InstallWorld.h"

#include "FileOperations.h"
#include "KestrelynIdentity.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

InstallWorld::InstallWorld(bool withRuntimeTemplate)
{
    contents = dir.filePath(QStringLiteral("Kestrelyn.app/Contents"));
    resources = contents + QStringLiteral("/Resources");
    const GameRelease game = makeFixtureGame(resources + QStringLiteral("/Game"),
                                             GameEdition(GameEdition::global).packageName());
    if (withRuntimeTemplate)
        FileOperations::copyItem(testsupport::sourceDir() + QStringLiteral("/resources/RuntimeTemplate"),
                                 resources + QStringLiteral("/RuntimeTemplate"));
    testsupport::writeFile(resources + QStringLiteral("/RuntimeTemplate/run-tft-angle-opengl.command"), "#!/bin/sh\n", true);
    testsupport::writeFile(contents + QStringLiteral("/Helpers/Kestrelyn Game Host.app/Contents/Info.plist"), "<plist/>");
    FileOperations::copyItem(testsupport::sourceDir() + QStringLiteral("/resources/QEMU-Hypervisor.entitlements"),
                             resources + QStringLiteral("/QEMU-Hypervisor.entitlements"));
    release = makeSimulatedRelease(dir.filePath(QStringLiteral("release")), game);
    server = std::make_unique<SdkServer>(dir.filePath(QStringLiteral("server")),
                                         QStringList{QStringLiteral("dl.google.com"), KestrelynIdentity::websiteHost()});
}

void InstallWorld::restartServer()
{
    // Extra directives from an earlier test are dropped before the start, and the log is cleared
    // last, so a test sees only its own requests.
    server->setExtraConfiguration({});
    server->start();
    publishRelease(release, *server);
    server->clearAccessLog();
}

InstallerHost InstallWorld::host() const
{
    InstallerHost host;
    host.facts = std::make_shared<SimulatedMac>();
    // Only codesign and curl are replaced; the other tools keep the defaults of ToolPaths.
    host.tools = ToolPaths{};
    host.tools.codesign = testsupport::buildDir() + QStringLiteral("/tools/simulator/codesign/codesign");
    host.tools.curl = server->curlPath();
    return host;
}

// The release comes in by value and hides the member of the same name, so the addresses are filled
// into a copy and the caller must use the returned one.
GameRelease InstallWorld::publishHostedRelease(GameEdition edition, GameRelease release, const QString &folder) const
{
    QJsonArray apks;
    for (auto &apk : release.apks) {
        // The base APK's hash is part of the path, so releases with different base APKs do not
        // overwrite each other's files.
        const QString path = edition.updatePath() + "/releases/" + release.baseSHA256 + "/" + apk.name;
        apk.url = "https://" + KestrelynIdentity::websiteHost() + path;
        server->publishFile(path, folder + "/" + apk.name);
        apks.append(QJsonObject{{"name", apk.name}, {"size", apk.size}, {"sha256", apk.sha256}, {"url", *apk.url}});
    }
    const QJsonObject payload{
        {"schemaVersion", 1},
        {"publishedAt", "2026-12-01T09:00:00Z"},
        {"release", QJsonObject{{"packageName", release.packageName}, {"version", release.version},
                                {"versionCode", release.versionCode.value()}, {"baseSHA256", release.baseSHA256}, {"apks", apks}}}};
    // The signature covers exactly these compact JSON bytes, and the envelope carries the same
    // bytes, so the payload must not be serialized again in between.
    server->publish(edition.updatePath() + "/manifest.json",
                    testsupport::feedEnvelope(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    return release;
}

ProvisioningTimeouts quickProvisioningTimeouts()
{
    ProvisioningTimeouts quick;
    // These four limits matter when a step fails: a test then waits about five seconds for it,
    // while the short polling intervals below keep successful runs quick.
    quick.adb = quick.boot = quick.root = quick.shutdown = 5s;
    quick.retryInterval = 50ms;
    quick.settleAfterSync = 0ms;
    quick.shutdownPoll = 20ms;
    return quick;
}
