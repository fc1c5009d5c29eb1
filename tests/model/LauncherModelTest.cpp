/*
 * Drives a LauncherModel through its whole life: first start, installation, update, reset,
 * restored selections and failures. Installation, updates and deletion run for real against a data
 * root, a QSettings file and a shared local server, and the checks compare the exact texts, modes
 * and stored values that result. Long operations return at once and finish in the background, so a
 * test checks the immediate state first and then waits for the mode, phase or flag to change.
 * Tests that need an existing installation either install through the model or write the files and
 * saved state before constructing it, because the model settles its first mode at construction.
 */
#include "FileOperations.h"
#include "LauncherMetadata.h"
#include "ModelFixture.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

#include <unistd.h>

#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace testsupport;
using namespace std::chrono_literals;
using Mode = LauncherModel::Mode;

// With an empty data root and no saved choices, each value here comes from a default or from the
// shipped manifest. The two sizes are formatted with the launcher's own byteCount, so the check
// follows the manifest and does not fix a number.
TEST_F(ModelTest, FreshMachineNeedsInstallationWithDefaultSelections)
{
    const auto model = makeModel();
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), "Initial installation required");
    EXPECT_EQ(model->detail(), "Android components will be downloaded directly from dl.google.com.");
    EXPECT_EQ(model->selectedEdition(), GameEdition::global);
    EXPECT_EQ(model->selectedProfileID(), "balanced");
    EXPECT_EQ(model->selectedEffectsQualityID(), "maximum");
    // Construction alone writes this key, although the player has chosen nothing.
    EXPECT_EQ(defaults->value("effectsQuality").toString(), "maximum"); // the one-time migration
    EXPECT_EQ(model->selectedLanguageID(), "en-US");
    EXPECT_EQ(model->selectedMemoryMB(), 6144);
    EXPECT_EQ(model->selectedCPUCores(), 6);
    EXPECT_EQ(model->selectedUIScalePercent(), 100);
    EXPECT_EQ(model->hotkeyStatus(), LauncherHotkeyStatus::permissionRequired);
    EXPECT_FALSE(model->hasAndroidRuntime());
    EXPECT_EQ(model->downloadSize(), LauncherMetadata::byteCount(LauncherMetadata::totalDownloadBytes(model->manifest())));
    EXPECT_EQ(model->requiredFreeSpace(), LauncherMetadata::byteCount(model->manifest().minimumFreeBytes));
    // The shipped global release counts as the edition's release before anything is installed.
    ASSERT_TRUE(model->gameRelease().has_value());
    EXPECT_EQ(model->gameVersionSummary(), "Global \u00B7 16.4.2");
    EXPECT_FALSE(model->failure().has_value());
}

namespace {
// The simulated Mac, counting the questions about its size (each a sysctl run on a Mac).
class SizeQuestionCount : public HostFacts {
public:
    // Wraps the shared facts and forwards each call, so the model sees the same machine as in the
    // other tests. Memory and processor questions raise one common counter; the other facts pass
    // uncounted.
    explicit SizeQuestionCount(std::shared_ptr<const HostFacts> mac) : m_mac(std::move(mac)) {}
    int operatingSystemMajorVersion() const override { return m_mac->operatingSystemMajorVersion(); }
    QString cpuArchitecture() const override { return m_mac->cpuArchitecture(); }
    quint64 physicalMemoryBytes() const override { ++questions; return m_mac->physicalMemoryBytes(); }
    int processorCount() const override { ++questions; return m_mac->processorCount(); }
    ThermalState thermalState() const override { return m_mac->thermalState(); }
    double uptimeSeconds() const override { return m_mac->uptimeSeconds(); }
    QString hypervisorSupport() const override { return m_mac->hypervisorSupport(); }
    // Mutable because the overrides that raise it are const, and atomic so that questions from
    // different threads would each be counted.
    mutable std::atomic<int> questions = 0;

private:
    std::shared_ptr<const HostFacts> m_mac;
};
}

// The window opens before the Mac's size is known: the guest's sizes are settled when first read.
TEST_F(ModelTest, StartingAsksNothingOfTheMacsSizeUntilTheGuestSizesAreRead)
{
    // The environment is filled in by hand here, since the host facts have to be replaced before
    // the model is constructed.
    LauncherModelEnvironment environment;
    environment.dataRoot = root;
    environment.resources = shared->resources;
    environment.defaults = defaults.get();
    environment.host = shared->host();
    // The counter takes hold of the original facts before it replaces them in the environment; the
    // test keeps its own pointer, as the environment is moved into the model.
    const auto counted = std::make_shared<SizeQuestionCount>(environment.host.facts);
    environment.host.facts = counted;
    // Saved before the model exists, so a stored size is there to be restored. Even then
    // construction must leave the counter at 0: checking 4096 against the machine has to wait for
    // the first read.
    defaults->setValue("androidMemoryMB", 4096);
    const LauncherModel model(std::move(environment));
    EXPECT_EQ(counted->questions, 0);

    // These two reads raise the counter from 0 to 2. The count does not tell memory from
    // processors, so it is the total that is held to.
    EXPECT_EQ(model.selectedMemoryMB(), 4096);
    EXPECT_EQ(model.selectedCPUCores(), 6);
    EXPECT_EQ(counted->questions, 2); // asked once each, then remembered
    // The configuration has to be built from the remembered sizes; asking the host again would
    // push the total past 2.
    EXPECT_EQ(model.selectedConfiguration().memoryMB, 4096);
    EXPECT_EQ(counted->questions, 2);
}

// The refusal comes before any background work, so the failed mode is checked straight after
// install() with no wait. The same message must appear both as the detail and in the failure,
// whose origin leads to the retry action.
TEST_F(ModelTest, InstallWithoutTheAgreementFailsWithItsMessage)
{
    const auto model = makeModel();
    model->install();
    EXPECT_EQ(model->mode(), Mode::failed);
    EXPECT_EQ(model->status(), "Unable to continue");
    EXPECT_EQ(model->detail(), "Accept the Android SDK License Agreement before installing.");
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(*model->failure(), (LauncherFailure{LauncherFailureOrigin::installation,
                                                   "Accept the Android SDK License Agreement before installing."}));
    EXPECT_EQ(model->failure()->recoveryAction(), LauncherRecoveryAction::retryInstallation);
    EXPECT_TRUE(shared->server->accessLog().isEmpty()) << "nothing may be downloaded without the agreement";
}

// One installation serves the whole maintenance story, since each one boots the device.
TEST_F(ModelTest, InstallReachesReadyThenAnUpdateBlocksNothingButIsInstalledAndResetDeletesEverything)
{
    auto model = makeModel();
    // Attached before the install starts, so the step into installing is recorded as well as the
    // one out of it.
    ModeTrail trail(*model);
    QList<double> fractions;
    QObject::connect(model.get(), &LauncherModel::progressChanged, [&] { fractions << model->progress(); });
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    EXPECT_EQ(trail.modes, (QList<Mode>{Mode::installing, Mode::ready}));
    EXPECT_EQ(model->status(), "Ready to play");
    EXPECT_EQ(model->detail(), "Choose graphics and language, then press Play.");
    EXPECT_EQ(model->progress(), 1.0);
    EXPECT_TRUE(model->hasAndroidRuntime());
    EXPECT_GT(fractions.size(), 3);
    // The first report is left out of the order check, so it may be higher than the second: 0.4,
    // 0.0, 0.5 would pass, while 0.0, 0.5, 0.4 would fail.
    EXPECT_TRUE(std::is_sorted(fractions.begin() + 1, fractions.end())) << "progress never goes back during one install";
    // With the components and the game in place, nothing remains to be fetched, so the size shown
    // falls to zero bytes.
    EXPECT_EQ(model->downloadSize(), LauncherMetadata::byteCount(0));

    // A second start on the same machine finds the installation.
    model.reset();
    // The first model is destroyed before this one is made, so readiness has to come from what was
    // stored on disk and not from memory.
    model = makeModel();
    EXPECT_EQ(model->mode(), Mode::ready);

    // No update on the feed: the check is silent and offers nothing.
    model->refreshGameUpdateAvailability();
    // The flag has to be up by the time the call returns; it also locks maintenance, which is why
    // the edition change below has no effect.
    EXPECT_TRUE(model->isCheckingGameUpdate());
    EXPECT_TRUE(model->maintenanceLocked());
    model->selectEdition(GameEdition::taiwan); // ignored while checking
    EXPECT_EQ(model->selectedEdition(), GameEdition::global);
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
    EXPECT_FALSE(model->isGameUpdateAvailable());
    model->updateGame(); // nothing is offered, so nothing happens
    EXPECT_EQ(model->mode(), Mode::ready);

    // Publishing comes after the silent check, so the same call that found nothing now finds an
    // offer. Version code 1605000 appears as 16.5.0 in the log and in the result message.
    const GameRelease update = publishHostedRelease(GameEdition::global, 1605000);
    model->refreshGameUpdateAvailability();
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
    ASSERT_TRUE(model->isGameUpdateAvailable());
    EXPECT_TRUE(FileOperations::readAll(model->paths().launcherLog())
                    .contains("TFT update available: 16.5.0-1605000 (versionCode 1605000)."));

    model->updateGame();
    // The mode and texts change inside updateGame() itself; the wait below would otherwise see a
    // mode that is not installing and end too early.
    EXPECT_EQ(model->mode(), Mode::installing);
    EXPECT_EQ(model->status(), "Checking for TFT updates\u2026");
    EXPECT_EQ(model->detail(), "Updates are downloaded securely from kestrelyn.app.");
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    EXPECT_EQ(model->status(), "TFT updated");
    EXPECT_EQ(model->detail(), "The new game version is ready to play.");
    EXPECT_FALSE(model->isGameUpdateAvailable());
    ASSERT_TRUE(model->gameRelease().has_value());
    EXPECT_EQ(model->gameRelease()->versionCode, 1605000);
    EXPECT_TRUE(model->gameUpdateResultMessage().has_value());
    EXPECT_TRUE(model->gameUpdateResultMessage()->contains("16.5.0"));
    EXPECT_TRUE(FileOperations::readAll(model->paths().launcherLog())
                    .contains("Game update check completed: installed 16.5.0-1605000 (versionCode 1605000)."));
    // Reads the state file afresh, which proves that the update was recorded on disk and is not
    // just held by the model.
    EXPECT_TRUE(SystemServices::loadState(model->paths().stateFile()).isReady(GameEdition::global, update));
    model->dismissGameUpdateResult();
    EXPECT_FALSE(model->gameUpdateResultMessage().has_value());

    // A language other than the default en-US, so that its survival after the reset can be told
    // from a fall back to the default.
    model->selectLanguage("de-DE");
    model->reset();
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), "Data deleted");
    EXPECT_EQ(model->detail(), "The next installation will create a clean AVD. Riot sign-in and game data were removed.");
    EXPECT_FALSE(QFileInfo::exists(root));
    // The record of 1605000 went with the data root, so the model falls back to the release in the
    // shipped manifest.
    EXPECT_EQ(model->gameRelease(), model->manifest().game);
    EXPECT_EQ(model->installState().stage, InstallStage::empty);
    EXPECT_EQ(defaults->value("gameLanguage").toString(), "de-DE") << "selections survive a reset";

    // Resetting again with the folder already gone still ends the same way.
    model->reset();
    EXPECT_EQ(model->status(), "Data deleted");
}

// Pausing and cancelling are requests that the installer answers later. The model's own flags
// change at once, while the phase and the mode are waited for.
TEST_F(ModelTest, PauseResumeAndCancelEndInInstallationStopped)
{
    shared->server->start("2m");
    const auto model = makeModel();
    // Read before the install begins, while everything is still to be fetched; the progress text
    // must later end with this same total.
    const QString downloadSize = model->downloadSize();
    EXPECT_TRUE(model->progressBytes().isEmpty());
    model->setLicenseAccepted(true);
    model->install();
    // Waits for the phase and not the mode, because the mode is already installing before the
    // first download starts.
    ASSERT_TRUE(waitUntil([&] { return model->installerPhase() == InstallerProgress::Phase::downloading; }, 60s));
    // A running download tells how far it is in bytes, out of everything the installation downloads.
    ASSERT_TRUE(waitUntil([&] { return !model->progressBytes().isEmpty(); }, 10s));
    EXPECT_TRUE(model->progressBytes().endsWith(" of " + downloadSize)) << model->progressBytes().toStdString();

    model->togglePause();
    EXPECT_TRUE(model->isPaused());
    ASSERT_TRUE(waitUntil([&] { return model->installerPhase() == InstallerProgress::Phase::paused; }, 10s));
    EXPECT_EQ(model->status(), "Download paused");
    model->togglePause();
    EXPECT_FALSE(model->isPaused());
    ASSERT_TRUE(waitUntil([&] { return model->installerPhase() == InstallerProgress::Phase::downloading; }, 10s));

    model->cancelInstall();
    // The stopping text appears at once, but the mode stays installing until the installer has
    // really ended.
    EXPECT_EQ(model->status(), "Stopping installation\u2026");
    EXPECT_EQ(model->detail(), "Waiting for the installer to finish safely.");
    EXPECT_TRUE(model->installCancellationRequested());
    QStringList statuses;
    // Connected after the stopping text was set, so the list holds just what follows it. The
    // completion passes through the general text for a missing installation before it settles on
    // the stopped one, hence two entries.
    QObject::connect(model.get(), &LauncherModel::statusChanged, [&] { statuses << model->status(); });
    model->cancelInstall(); // a second request changes nothing
    EXPECT_EQ(model->mode(), Mode::installing);

    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 30s));
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), "Installation stopped");
    EXPECT_EQ(model->detail(), "The next installation will resume incomplete downloads.");
    EXPECT_TRUE(model->installationWasCancelled());
    EXPECT_FALSE(model->installCancellationRequested());
    EXPECT_FALSE(model->failure().has_value());
    // Between the request and the completion, progress reports never replaced the stopping text.
    EXPECT_EQ(statuses, (QStringList{"Initial installation required", "Installation stopped"}));
}

// A running install locks the edition, a second install and the reset, but leaves graphics, memory
// and language open. Those setters check the value against what is offered and keep the old choice
// when it is not there.
TEST_F(ModelTest, EditionSelectionIsIgnoredWhileInstallingAndPlainSelectionsCheckTheirValues)
{
    shared->server->start("2m");
    const auto model = makeModel();
    model->setLicenseAccepted(true);
    model->install();
    ASSERT_EQ(model->mode(), Mode::installing);
    EXPECT_TRUE(model->maintenanceLocked());
    EXPECT_FALSE(model->settingsLocked());
    model->selectEdition(GameEdition::vietnam);
    EXPECT_EQ(model->selectedEdition(), GameEdition::global);
    // The refused edition must not be saved either, or the next start would restore vietnam
    // although the model showed global.
    EXPECT_FALSE(defaults->contains("gameEdition"));
    model->install(true); // a second install is refused while one runs
    model->reset();       // and so is a reset
    EXPECT_TRUE(QFileInfo::exists(root));
    EXPECT_EQ(model->mode(), Mode::installing);

    // An unknown id is dropped in both places: the model and the stored value stay at maximum. The
    // valid id that follows shows that the setter does save.
    model->selectEffectsQuality("ultra");
    EXPECT_EQ(model->selectedEffectsQualityID(), "maximum");
    EXPECT_EQ(defaults->value("effectsQuality").toString(), "maximum");
    model->selectEffectsQuality("high");
    EXPECT_EQ(defaults->value("effectsQuality").toString(), "high");
    // 7000 is not an offered size and is not rounded to a near one, so memory stays at 6144; 12288
    // is offered and is stored.
    model->selectMemoryMB(7000);
    EXPECT_EQ(model->selectedMemoryMB(), 6144);
    model->selectMemoryMB(12288);
    EXPECT_EQ(defaults->value("androidMemoryMB").toInt(), 12288);
    model->selectLanguage("xx-XX");
    EXPECT_EQ(model->selectedLanguageID(), "en-US");
    model->selectUIScalePercent(110);
    EXPECT_EQ(model->selectedUIScalePercent(), 100);
    model->selectProfile("unknown"); // shown and launched as the manifest's first profile
    EXPECT_EQ(model->selectedProfileID(), "unknown");
    EXPECT_EQ(model->selectedProfile(), model->manifest().profiles.first());
    // Takes memory from 12288 back to 6144. The cores were not changed in this test and stay at 6.
    model->applyRecommendedResources();
    EXPECT_EQ(model->selectedMemoryMB(), 6144);
    EXPECT_EQ(model->selectedCPUCores(), 6);

    // Ends the install and waits for it, so the model is not destroyed while the installer is
    // still at work.
    model->cancelInstall();
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 30s));
}

namespace {
// One start of the launcher: the raw keys and values put into the settings, then the selections
// the model must show for them. The settings hold strings, numbers, lists and bytes alike, so
// wrong types can be tried too.
struct RestoreCase {
    const char *name;
    QVariantMap saved;
    QString edition, profile, effects, language;
    int memoryMB, cpuCores, scale;
};
}

// A saved value is used when it is still offered; otherwise that one selection falls back to its
// default and the model starts as usual.
TEST_F(ModelTest, SelectionsAreRestoredFromTheUserDefaults)
{
    // In the second case the migration flag is set, so a saved "high" stays high; in the third it
    // is absent, so "high" becomes maximum. "Global" and "EN-us" differ from valid ids only in
    // letter case and must be refused, as must 7000 MB, 64 cores and 110 percent.
    const RestoreCase cases[] = {
        {"nothing saved", {}, "global", "balanced", "maximum", "en-US", 6144, 6, 100},
        {"valid choices", {{"gameEdition", "taiwan"}, {"launchProfile", "balanced"}, {"effectsQuality", "high"},
                           {"effectsQualityMaximumFPSMigrationV1", true}, {"gameLanguage", "ja-JP"},
                           {"androidMemoryMB", 10240}, {"androidCPUCores", 3}, {"uiScalePercent", 150}},
         "taiwan", "balanced", "high", "ja-JP", 10240, 3, 150},
        {"high before the migration moves to maximum once", {{"effectsQuality", "high"}},
         "global", "balanced", "maximum", "en-US", 6144, 6, 100},
        {"values the catalogue no longer offers",
         {{"gameEdition", "Global"}, {"launchProfile", "ultra-wide"}, {"gameLanguage", "EN-us"},
          {"androidMemoryMB", 7000}, {"androidCPUCores", 64}, {"uiScalePercent", 110}},
         "global", "balanced", "maximum", "en-US", 6144, 6, 100},
        {"wrong types for every key",
         {{"gameEdition", QStringList{"taiwan", "vietnam"}}, {"launchProfile", 7}, {"effectsQuality", QByteArray("high")},
          {"effectsQualityMaximumFPSMigrationV1", "perhaps"}, {"gameLanguage", QVariantList{1, 2}},
          {"androidMemoryMB", "lots"}, {"androidCPUCores", QStringList{"4"}}, {"uiScalePercent", 1.5e300}},
         "global", "balanced", "maximum", "en-US", 6144, 6, 100},
    };
    for (const RestoreCase &c : cases) {
        // Keys from the case before must go, including those its model wrote itself, such as the
        // effects quality; a left-over value would be restored in the next case.
        defaults->clear();
        for (auto it = c.saved.begin(); it != c.saved.end(); ++it)
            defaults->setValue(it.key(), it.value());
        // QSettings may hold changes back for a while; sync writes them to the file before another
        // object is opened on it.
        defaults->sync();
        // Read back from the file, as the next start would.
        defaults = std::make_unique<QSettings>(work.filePath("defaults.ini"), QSettings::IniFormat);
        const auto model = makeModel();
        EXPECT_EQ(model->selectedEdition().id(), c.edition) << c.name;
        EXPECT_EQ(model->selectedProfileID(), c.profile) << c.name;
        EXPECT_EQ(model->selectedEffectsQualityID(), c.effects) << c.name;
        EXPECT_EQ(model->selectedLanguageID(), c.language) << c.name;
        EXPECT_EQ(model->selectedMemoryMB(), c.memoryMB) << c.name;
        EXPECT_EQ(model->selectedCPUCores(), c.cpuCores) << c.name;
        EXPECT_EQ(model->selectedUIScalePercent(), c.scale) << c.name;
        EXPECT_EQ(model->mode(), Mode::needsInstall) << c.name;
    }
}

// Each broken manifest must end the start with a LauncherStartupError whose message has the common
// prefix and a reason after it.
TEST_F(ModelTest, InvalidBundleResourcesStopTheLauncherWithTheFatalMessage)
{
    const QString resources = work.filePath("Broken.app/Contents/Resources");
    QDir().mkpath(resources);
    // Each call constructs a new model from the folder as it stands at that moment, so the
    // manifest can be rewritten between calls. A start that succeeds gives "<started>", which
    // fails the prefix checks with a readable text.
    const auto startupFailure = [&] {
        try {
            makeModel(resources);
        } catch (const LauncherStartupError &error) {
            return error.message();
        }
        return QString("<started>");
    };
    // The folder exists but is still empty, so the first failure is the missing manifest.
    EXPECT_TRUE(startupFailure().startsWith("Launcher resources are invalid: Could not read release-manifest.json"))
        << startupFailure().toStdString();

    // A copy of the valid manifest with one field changed, so the refusal can only come from that
    // field. The file still decodes as JSON; it is the value that is out of range.
    ReleaseManifest invalid = shared->release.manifest;
    invalid.minimumFreeBytes = 1; // below what any release may ask for
    writeFile(resources + "/release-manifest.json", invalid.encode());
    EXPECT_TRUE(startupFailure().startsWith("Launcher resources are invalid: ")) << startupFailure().toStdString();
    // The prefix alone would tell the user nothing, so a reason has to follow it.
    EXPECT_NE(startupFailure(), "Launcher resources are invalid: ");

    // Readable JSON with text where the schema version is expected, and without the other fields
    // of a manifest.
    writeFile(resources + "/release-manifest.json", "{\"schemaVersion\": \"one\"}");
    EXPECT_TRUE(startupFailure().startsWith("Launcher resources are invalid: ")) << startupFailure().toStdString();
}

namespace {
// A data root nothing can be written into or deleted, even by root: a read-only mount
// when running as root, else a folder (holding one subfolder) without write permission.
class ReadOnlyFolder {
public:
    // Root is not held back by permission bits, so for root the folder gets a read-only tmpfs
    // mounted over it; for other users, taking away the write permission is enough.
    explicit ReadOnlyFolder(const QString &path) : m_path(path)
    {
        // The subfolder is made before the folder is locked. Without it a normal user could still
        // delete the folder, since removing an empty folder needs write permission on its parent
        // only.
        QDir().mkpath(path + "/logs");
        if (geteuid() == 0) {
            m_mounted = QProcess::execute("/usr/bin/mount", {"-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", path}) == 0;
        } else {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~ReadOnlyFolder()
    {
        // Unmounting comes first: while the mount is there, the path leads to the read-only file
        // system and not to the folder below. With the owner's write permission back, the folder
        // can be deleted again.
        if (m_mounted)
            QProcess::execute("/usr/bin/umount", {m_path});
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // For root this tells whether the mount worked, which a container may refuse; the test is
    // skipped in that case.
    bool isReadOnly() const { return geteuid() != 0 || m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};
}

// The same locked folder must fail both operations with their own origin: the install with a
// failure that carries technical details, the reset with one that offers no recovery action.
TEST_F(ModelTest, ReadOnlyDataRootFailsTheInstallAndTheResetClearly)
{
    // Declared before the model, so it is destroyed after it and the folder stays locked for as
    // long as the model lives.
    ReadOnlyFolder readOnly(root);
    if (!readOnly.isReadOnly())
        GTEST_SKIP() << "this machine cannot make a read-only folder for root";
    const auto model = makeModel();
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    model->setLicenseAccepted(true);
    model->install();
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 60s));
    EXPECT_EQ(model->mode(), Mode::failed);
    EXPECT_EQ(model->status(), "Unable to continue");
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->origin, LauncherFailureOrigin::installation);
    // The system's wording may differ between a read-only mount and a missing permission, so the
    // text is only required to be there and to be the one shown.
    EXPECT_FALSE(model->failure()->technicalDetails.isEmpty());
    EXPECT_EQ(model->detail(), model->failure()->technicalDetails);

    // The reset starts from the failed install, and its own failure has to replace the earlier
    // one.
    model->reset();
    EXPECT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->origin, LauncherFailureOrigin::reset);
    EXPECT_TRUE(model->detail().startsWith("Could not delete data: Could not remove ")) << model->detail().toStdString();
    EXPECT_EQ(model->failure()->recoveryAction(), LauncherRecoveryAction::none);
    model->recoverFromFailure(); // nothing to retry: only the failure goes
    EXPECT_FALSE(model->failure().has_value());
    EXPECT_EQ(model->mode(), Mode::failed);
}

// The state is read again when the edition changes, so a file that can no longer be read takes a
// ready model back to needing installation, without a crash and without trust in the old copy in
// memory.
TEST_F(ModelTest, StateFileTurningUnreadableMidRunSendsTheUserBackToInstallation)
{
    // An installation on disk: the simulated SDK, a device definition and a state saying ready.
    const LauncherPaths paths = LauncherPaths::resolve(root, shared->resources);
    installSimulatedSdk(paths);
    writeFile(paths.avdINI(), "path.rel=avd/Tft.avd\n");
    InstallState state = InstallState::fresh();
    state.stage = InstallStage::ready;
    for (const auto &component : shared->release.manifest.components)
        state.installedComponents.insert(component.id, component.version);
    state.games.insert("global", InstalledGameState::from(shared->release.manifest.game, QString(64, 'a')));
    // Stored before the model is made, since the model reads it at construction; the ready mode
    // below confirms that the files written by hand are enough.
    SystemServices::saveState(state, paths.stateFile());

    const auto model = makeModel();
    ASSERT_EQ(model->mode(), Mode::ready) << model->status().toStdString();

    // The state file turns into something no one can read as a file.
    QFile::remove(paths.stateFile());
    // A folder at the file's path exists but cannot be read or replaced as a file, and this holds
    // for root too, which removed permissions would not.
    QDir().mkpath(paths.stateFile());
    model->selectEdition(GameEdition::taiwan);
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_FALSE(model->hasAndroidRuntime());
    // Going back to global, the edition that was ready a moment ago, shows that its earlier
    // readiness is not remembered.
    model->selectEdition(GameEdition::global);
    EXPECT_EQ(model->mode(), Mode::needsInstall);
    EXPECT_EQ(model->status(), "Initial installation required");

    // Installing cannot record its result there: the install fails instead of hanging.
    model->setLicenseAccepted(true);
    model->install();
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    EXPECT_EQ(model->mode(), Mode::failed);
    ASSERT_TRUE(model->failure().has_value());
    // The failure has to name the file that could not be written, so the reason can be found from
    // the message.
    EXPECT_TRUE(model->detail().contains("install-state.json")) << model->detail().toStdString();
}

// Recovery alone accepts the agreement and starts the repair; the test does not call
// setLicenseAccepted(), so the flag checked below can only come from recoverFromFailure().
TEST_F(ModelTest, RecoveringFromTheAgreementFailureRepairsWithTheAgreement)
{
    const auto model = makeModel();
    model->install();
    ASSERT_EQ(model->mode(), Mode::failed);
    model->recoverFromFailure();
    EXPECT_TRUE(model->licenseAccepted());
    EXPECT_EQ(model->mode(), Mode::installing);
    EXPECT_EQ(model->status(), "Repairing installation\u2026");
    EXPECT_FALSE(model->failure().has_value());
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    EXPECT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
}

// Choosing an edition does one of three things: it is just saved while the components are missing,
// it starts an install when they are there but the game is not, and it starts an update check when
// both are there.
TEST_F(ModelTest, AnotherEditionInstallsAtOnceWhenTheAndroidComponentsAreThere)
{
    const auto model = makeModel();
    model->selectEdition(GameEdition::vietnam);
    EXPECT_EQ(model->mode(), Mode::needsInstall) << "nothing starts before the components are installed";
    // No release of this edition is known yet, so a text stands where the size would be.
    EXPECT_EQ(model->downloadSize(), "Known once the edition's release is chosen");
    EXPECT_EQ(defaults->value("gameEdition").toString(), "vietnam");
    model->selectEdition(GameEdition::global);
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));

    // Published before the edition is chosen, because that choice starts the install at once and
    // needs a release to find. Version code 1604020 is shown as 16.4.2.
    const GameRelease taiwan = publishHostedRelease(GameEdition::taiwan, 1604020);
    model->setLicenseAccepted(false); // the components are in place: no agreement needed for a game
    model->selectEdition(GameEdition::taiwan);
    EXPECT_EQ(model->mode(), Mode::installing);
    EXPECT_EQ(model->status(), "Installing\u2026");
    ASSERT_TRUE(waitUntil([&] { return model->mode() != Mode::installing; }, 120s));
    ASSERT_EQ(model->mode(), Mode::ready) << model->detail().toStdString();
    EXPECT_EQ(model->gameRelease(), taiwan);
    EXPECT_EQ(model->gameVersionSummary(), "Taiwan \u00B7 16.4.2");

    // Back to an installed edition: an update check runs instead.
    model->selectEdition(GameEdition::global);
    // The edition is playable straight away; the check runs beside the ready mode and does not
    // turn it into installing.
    EXPECT_EQ(model->mode(), Mode::ready);
    EXPECT_TRUE(model->isCheckingGameUpdate());
    ASSERT_TRUE(waitUntil([&] { return !model->isCheckingGameUpdate(); }, 60s));
}

// The addresses handed to the workspace are collected in order, so the last check covers both the
// targets and the order of the three calls.
TEST_F(ModelTest, FoldersOpenThroughTheWorkspace)
{
    const auto model = makeModel();
    model->openLog(); // no log yet: the data folder is shown, created first
    EXPECT_TRUE(QFileInfo(root).isDir());
    writeFile(model->paths().launcherLog(), "line\n");
    // The same call as before, but now the log exists, so the file itself is opened and not the
    // folder.
    model->openLog();
    model->openDataFolder();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(root), QUrl::fromLocalFile(model->paths().launcherLog()),
                                   QUrl::fromLocalFile(root)}));
}
