/*
 * Runs the whole path a player takes, using the files of the built application bundle. A local
 * server publishes the simulated component archives, the installer works through it, and the
 * resulting state is handed to a runtime controller, which must reach ready and then stop cleanly.
 * The order matters: the server needs its files before it starts, and the session needs the state
 * that the installation returns.
 */
#include "FileOperations.h"
#include "InstallerService.h"
#include "KestrelynIdentity.h"
#include "RuntimeFixture.h"
#include "SdkServer.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;
using Kind = RuntimeEvent::Kind;

// The built application bundle as it ships: an installation from its own resources (the
// runtime template, the runtime script, the game host, the release) and a session on it.
TEST(BundleSession, InstallsFromTheBuiltBundleAndPlays)
{
    const QString resources = buildDir() + "/Kestrelyn.app/Contents/Resources";
    ASSERT_TRUE(QFileInfo(resources + "/launcher-runtime.command").isExecutable());
    ASSERT_TRUE(QFileInfo(resources + "/RuntimeTemplate/run-tft-angle-opengl.command").isExecutable());
    const ReleaseManifest manifest = ReleaseManifest::decode(readFile(resources + "/release-manifest.json"));

    QTemporaryDir dir;
    // The server stands in for both download hosts, so the manifest's URLs are used unchanged; the
    // installer reaches it through the curl tool set below.
    SdkServer server(dir.filePath("server"), {"dl.google.com", KestrelynIdentity::websiteHost()});
    for (const SDKComponent &component : manifest.components) {
        const QString archive = buildDir() + "/simulated-release/" + component.id + ".zip";
        ASSERT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
        // Files are published under the path of their manifest URL alone, while the archive on
        // disk is found by component id.
        server.publishFile(QUrl(component.url).path(), archive);
    }
    server.start();

    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("data"), resources);
    RuntimeHost host;
    host.facts = std::make_shared<SimulatedMac>();
    host.tools = ToolPaths{};
    host.tools.curl = server.curlPath();
    host.tools.codesign = buildDir() + "/tools/simulator/codesign/codesign";
    InstallerService installer(paths, manifest, host);
    ProvisioningTimeouts fast;
    // The limits are generous so that a slow machine does not fail the test; the short intervals
    // below are what make it quick.
    fast.adb = fast.boot = fast.root = fast.shutdown = 30s;
    fast.retryInterval = 50ms;
    fast.settleAfterSync = 0ms;
    fast.shutdownPoll = 20ms;
    installer.setProvisioningTimeouts(fast);
    // Stays empty until the completion handler runs, which lets the wait tell unfinished from
    // failed.
    std::optional<Result<InstallState>> installed;
    installer.install(GameEdition::global, false, [](const InstallerProgress &) {},
                      [&](const Result<InstallState> &result) { installed = result; });
    ASSERT_TRUE(waitUntil([&] { return installed.has_value(); }, 180s));
    ASSERT_TRUE(installed->succeeded()) << installed->errorDescription().toStdString();
    const InstallState state = installed->value();
    EXPECT_TRUE(QFileInfo(paths.runtimeProject() + "/run-tft-angle-opengl.command").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(paths.effectsProfile(EffectsQuality::high)));

    // The simulated SDK exists only once the installation is done, so its boot time is set here
    // and not earlier.
    SimulatorHome::forSdk(paths.sdk()).setBootSeconds(0.2);
    RuntimeController runtime(paths, host);
    EventLog log;
    // The three numbers are 4 virtual cores, 6144 MB of memory and an interface scale of 100
    // percent.
    runtime.start(GameEdition::global, manifest.profiles.value(0), EffectsQuality::high, GameLanguage::english(), 4, 6144,
                  100, state, manifest.game, paths.gameResources(manifest.game, GameEdition::global), log.handler());
    // Waiting for stopped as well ends the wait early if the script dies before ready; the next
    // check then fails and prints the launcher log.
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready) || log.stopped(); }, 60s));
    EXPECT_TRUE(log.has(Kind::ready)) << readFile(paths.launcherLog()).toStdString();
    runtime.stop();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }, 30s));
    EXPECT_EQ(log.events.last().code, 0);
    // An exit code of 0 does not prove that the emulator went away, so that is checked on its own.
    EXPECT_FALSE(SimulatorHome::forSdk(paths.sdk()).isEmulatorRunning());
}
