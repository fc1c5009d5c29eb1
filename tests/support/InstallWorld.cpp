/*
 * Builds the files, server and host description an installation test works with. The constructor
 * fills one temporary folder in order: the fixture game inside the bundle, then the release made
 * from that game, then an nginx server that is created but not started. restartServer() has to run
 * before a test downloads anything, and host() then hands the installer the server's curl.
 */
#include "InstallWorld.h"

#include "FileOperations.h"
#include "KestrelynIdentity.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

InstallWorld::InstallWorld(bool withRuntimeTemplate)
{
    contents = dir.filePath(QStringLiteral("Kestrelyn.app/Contents"));
    resources = contents + QStringLiteral("/Resources");
    const GameRelease game = makeFixtureGame(resources + QStringLiteral("/Game"),
                                             GameEdition(GameEdition::global).packageName());
    // The template goes in before the script below is written, so the bundle ends up with that
    // one-line script whether or not the template was copied.
    if (withRuntimeTemplate)
        FileOperations::copyItem(testsupport::sourceDir() + QStringLiteral("/resources/RuntimeTemplate"),
                                 resources + QStringLiteral("/RuntimeTemplate"));
    testsupport::writeFile(resources + QStringLiteral("/RuntimeTemplate/run-tft-angle-opengl.command"), "#!/bin/sh\n", true);
    testsupport::writeFile(contents + QStringLiteral("/Helpers/Kestrelyn Game Host.app/Contents/Info.plist"), "<plist/>");
    FileOperations::copyItem(testsupport::sourceDir() + QStringLiteral("/resources/QEMU-Hypervisor.entitlements"),
                             resources + QStringLiteral("/QEMU-Hypervisor.entitlements"));
    release = makeSimulatedRelease(dir.filePath(QStringLiteral("release")), game);
    // One server answers for both host names. Its folder lies inside `dir`, which is declared
    // first in the class, so the server is destroyed before the folder is removed.
    server = std::make_unique<SdkServer>(dir.filePath(QStringLiteral("server")),
                                         QStringList{QStringLiteral("dl.google.com"), KestrelynIdentity::websiteHost()});
}

void InstallWorld::restartServer()
{
    // Directives left by the previous test are dropped before the start, and the log is cleared
    // last so that each test begins with an empty one.
    server->setExtraConfiguration({});
    server->start();
    publishRelease(release, *server);
    server->clearAccessLog();
}

InstallerHost InstallWorld::host() const
{
    InstallerHost host;
    host.facts = std::make_shared<SimulatedMac>();
    host.tools = ToolPaths{};
    // Only codesign and curl are replaced; the other tools keep the ToolPaths defaults.
    host.tools.codesign = testsupport::buildDir() + QStringLiteral("/tools/simulator/codesign/codesign");
    host.tools.curl = server->curlPath();
    return host;
}

GameRelease InstallWorld::publishHostedRelease(GameEdition edition, GameRelease release, const QString &folder) const
{
    return publishHostedGameRelease(server->documentPath(QString()), edition, std::move(release), folder,
                                    testsupport::developmentFeedKey(), QStringLiteral("2026-12-01T09:00:00Z"));
}

ProvisioningTimeouts quickProvisioningTimeouts()
{
    // Limits not assigned here keep their ProvisioningTimeouts defaults.
    ProvisioningTimeouts quick;
    quick.adb = quick.boot = quick.root = quick.shutdown = 5s;
    quick.retryInterval = 50ms;
    quick.settleAfterSync = 0ms;
    quick.shutdownPoll = 20ms;
    return quick;
}
