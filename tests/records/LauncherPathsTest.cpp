/*
 * Verifies how the data root is chosen and how other locations are built from it and from the
 * application bundle. The root comes from an explicit argument, then from the environment
 * variable, then from the platform's data folder. Resolving only composes strings for most
 * locations, so the large table can use roots that do not exist. Looking up a release's game files
 * and finding the bundle's resources depend on what is on disk, and those tests build small folder
 * trees first.
 */
#include "LauncherError.h"
#include "LauncherPaths.h"
#include "MainBundle.h"
#include "ManifestFixture.h"
#include "ReleaseManifest.h"
#include "TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Sets an environment variable for the length of a scope and puts the earlier situation back
// afterwards, even when an assertion leaves the test early. The variable belongs to the whole
// process, so a leftover value would reach later tests.
struct ScopedEnvironment {
    QByteArray name, saved;
    // Tells a variable that was set to an empty text from one that was not set, since the two need
    // different restoring.
    bool had;
    // The old value is captured in the initialisers, before the body overwrites it.
    ScopedEnvironment(const char *n, const QByteArray &value) : name(n), saved(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
    {
        qputenv(n, value);
    }
    ~ScopedEnvironment() { had ? (void)qputenv(name, saved) : (void)qunsetenv(name); }
};
}

TEST(LauncherPaths, DataRootResolution)
{
    QTemporaryDir dir;
    const QString resources = dir.filePath("Resources");
    const QString fallback = LauncherPaths::defaultRoot(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    {
        // An empty variable counts as not set and leads to the platform's data folder.
        ScopedEnvironment empty("KESTRELYN_DATA_ROOT", "");
        EXPECT_EQ(LauncherPaths::resolve(std::nullopt, resources).root(), fallback);
        EXPECT_TRUE(fallback.endsWith("/Kestrelyn"));
    }
    {
        ScopedEnvironment absolute("KESTRELYN_DATA_ROOT", dir.filePath("data").toUtf8());
        const LauncherPaths paths = LauncherPaths::resolve(std::nullopt, resources);
        // The slash is part of the prefix, so a sibling such as "data2" would not pass as lying
        // under the root.
        for (const QString &path : {paths.sdk(), paths.stateFile(), paths.launcherLog(), paths.avdINI(), paths.staging()})
            EXPECT_TRUE(path.startsWith(dir.filePath("data") + "/")) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("data"))); // nothing is created
        // The variable is still set here, which shows that an explicit argument takes precedence
        // over it.
        EXPECT_EQ(LauncherPaths::resolve(dir.filePath("argument"), resources).root(), dir.filePath("argument"));
    }
    {
        // A relative value is resolved against the current working directory, so the root is
        // absolute in the end.
        ScopedEnvironment relative("KESTRELYN_DATA_ROOT", "relative/root");
        EXPECT_EQ(LauncherPaths::resolve(std::nullopt, resources).root(), QDir::current().absoluteFilePath("relative/root"));
    }
}

TEST(LauncherPaths, EveryLocationUnderTheRootAndBundle)
{
    const LauncherPaths paths = LauncherPaths::resolve(QString("/data"), QString("/App.app/Contents/Resources"));
    // The global edition uses the game folder itself, while other editions get a subfolder named
    // after their id: "/data/game" against "/data/game/vietnam". The manifest and helper paths
    // follow the bundle argument, not the data root.
    const std::pair<QString, const char *> expected[] = {
        {paths.emulator(), "/data/sdk/emulator/emulator"},
        {paths.qemuSystem(), "/data/sdk/emulator/qemu/darwin-aarch64/qemu-system-aarch64"},
        {paths.qemuImg(), "/data/sdk/emulator/qemu-img"},
        {paths.adb(), "/data/sdk/platform-tools/adb"},
        {paths.systemImage(), "/data/sdk/system-images/android-36/google_apis/arm64-v8a"},
        {paths.avdBootCompleted(), "/data/avd/Tft.avd/bootcompleted.ini"},
        {paths.avdINI(), "/data/avd/Tft.ini"},
        {paths.shaderProfile(), "/data/runtime-project/artifacts/tft-18.1-angle-opengl/Android_Codex.DeviceProfiles.shader-prewarm.ini"},
        {paths.effectsProfile(EffectsQuality::high), "/data/runtime-project/artifacts/tft-18.1-angle-opengl/Android_Codex.DeviceProfiles.effects-high.ini"},
        {paths.performanceMaxProfile(), "/data/runtime-project/artifacts/tft-18.1-angle-opengl/Android_Codex.DeviceProfiles.performance-max.ini"},
        {paths.gameCache(GameEdition::global), "/data/game"},
        {paths.gameCache(GameEdition::vietnam), "/data/game/vietnam"},
        {paths.hostedGameFeed(GameEdition::global), "/data/game/manifest.json"},
        {paths.hostedGameFeed(GameEdition::taiwan), "/data/game/taiwan/manifest.json"},
        {paths.gameReleaseDirectory(GameEdition::taiwan, "abc"), "/data/game/taiwan/releases/abc"},
        {paths.overlayAPK(GameEdition::global), "/data/game/overlay/base-angle-opengl.apk"},
        {paths.nativeIPadStateFile(), "/data/native-ipad/native-ipad-state.json"},
        {paths.downloads(), "/data/downloads"},
        {paths.staging(), "/data/.staging"},
        {paths.manifest(), "/App.app/Contents/Resources/release-manifest.json"},
        {paths.runtimeHelper(), "/App.app/Contents/Resources/launcher-runtime.command"},
        {paths.qemuHypervisorEntitlements(), "/App.app/Contents/Resources/QEMU-Hypervisor.entitlements"},
        {paths.emulatorHostTemplate(), "/App.app/Contents/Helpers/Kestrelyn Game Host.app"},
        {paths.performanceClassifier(), "/App.app/Contents/Helpers/scenewright"},
    };
    for (const auto &[actual, wanted] : expected)
        EXPECT_EQ(actual, wanted);
}

TEST(LauncherPaths, GameResourcesOfARelease)
{
    QTemporaryDir dir;
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
    const GameRelease release = ReleaseManifest::decode(toDocument(validManifestJson())).game;
    // Without a downloaded base.apk the global edition falls back to the general resources folder.
    // Taiwan has no such fallback and gets its release folder even though that does not exist.
    EXPECT_EQ(paths.gameResources(release, GameEdition::global), paths.gameResources());
    const QString taiwan = paths.gameReleaseDirectory(GameEdition::taiwan, release.baseSHA256);
    EXPECT_EQ(paths.gameResources(release, GameEdition::taiwan), taiwan);
    const QString global = paths.gameReleaseDirectory(GameEdition::global, release.baseSHA256);
    QDir().mkpath(global + "/base.apk"); // a folder of that name is no game file
    EXPECT_EQ(paths.gameResources(release, GameEdition::global), paths.gameResources());
    // The folder has to go first, because a file of the same name cannot be written while it is
    // there.
    QDir(global + "/base.apk").removeRecursively();
    writeFile(global + "/base.apk", "apk");
    EXPECT_EQ(paths.gameResources(release, GameEdition::global), global);
}

TEST(LauncherPaths, BundleWithoutResourcesFails)
{
    QTemporaryDir dir;
    // Creates a bundle that exists but lacks Resources, so the failure comes from that folder
    // alone.
    QDir().mkpath(dir.filePath("Contents/MacOS"));
    try {
        // Passing no resources folder is what makes resolve look into the given bundle.
        LauncherPaths::resolve(dir.filePath("root"), std::nullopt, MainBundle(dir.filePath("Contents")));
        FAIL();
    } catch (const LauncherError &error) {
        EXPECT_EQ(error, LauncherError::process("The application Resources directory is missing"));
    }
    QDir().mkpath(dir.filePath("Contents/Resources"));
    EXPECT_EQ(LauncherPaths::resolve(dir.filePath("root"), std::nullopt, MainBundle(dir.filePath("Contents"))).bundleResources(),
              dir.filePath("Contents/Resources"));
}
