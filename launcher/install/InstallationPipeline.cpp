// The installation pipeline, component downloads and verification, and game updates.
#include "EmulatorBrandingPatch.h"
#include "FileOperations.h"
#include "InstallerService.h"

#include "AndroidDevice.h"
#include "LauncherError.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <thread>

using namespace std::chrono;
using Phase = InstallerProgress::Phase;

namespace {
// Component work fills the bar up to this share; runInstallation then reports fixed values above
// it (0.88, 0.91, 0.94, 1). A component ending at byte 300 of a 1200-byte total shows 300 / 1200 *
// 0.86 = 0.215 while it is extracted. Raising the share above 0.88 would make the bar jump back.
constexpr double downloadShare = 0.86;
// Given to the download as its limit and checked again on the finished file. The bound is
// inclusive: a feed of 1048576 bytes passes, one of 1048577 is refused.
constexpr qint64 maximumFeedBytes = 1048576;
const QString ellipsis = QStringLiteral("\u2026");

// An unreadable file gives an empty string instead of an error. No line of it can match the pinned
// revision, so componentLayoutIsValid answers false and the component is installed again.
QString sourceProperties(const QString &directory)
{
    try {
        return QString::fromUtf8(FileOperations::readAll(directory + QStringLiteral("/source.properties")));
    } catch (const std::exception &) {
        return {};
    }
}
}

// ---- Operations and their bookkeeping ----

bool InstallerService::beginOperation()
{
    // The test and the set of the flag share one lock, so two callers arriving together cannot
    // both get true.
    std::lock_guard lock(m_lock);
    if (m_operationInProgress)
        return false;
    m_operationInProgress = true;
    m_downloads.resume(); // a cancellation ended the operation before this one
    return true;
}

void InstallerService::endOperation()
{
    std::lock_guard lock(m_lock);
    m_operationInProgress = false;
}

// Runs `work` on m_queue and turns its value or its exception into one Result for `completion`. A
// refused operation is different: its completion is called directly, on the caller's thread and
// before this method returns, and nothing is logged.
template <typename T>
void InstallerService::runOperation(Completion<T> completion, DataRootLock::Activity activity, const QString &logPrefix,
                                    std::function<T()> work)
{
    if (!beginOperation()) {
        completion(Result<T>::failure(
            std::make_exception_ptr(LauncherError::process(QStringLiteral("Installation is already in progress")))));
        return;
    }
    m_queue.async([this, completion = std::move(completion), activity, logPrefix, work = std::move(work)] {
        std::optional<Result<T>> result;
        try {
            // Taken inside the try block, so a data root that cannot be acquired reaches the
            // completion as an ordinary failure and `work` does not start.
            holdDataRoot(activity);
            result = Result<T>::success(work());
        } catch (...) {
            result = Result<T>::failure(std::current_exception());
            SystemServices::appendLog(logPrefix + result->errorDescription(), m_paths.launcherLog());
        }
        // The root is let go before the caller hears of the end, so it can start the next step.
        m_dataRootLock.reset();
        // Cleared before the result is delivered; otherwise a completion that starts the next
        // operation at once could be refused by beginOperation.
        endOperation();
        deliverTo(this, [completion, result = *result] { completion(result); });
    });
}

// Wraps the caller's handler so that each update goes through deliverTo instead of being called on
// the working queue. An empty handler gives a Report that does nothing, so the pipeline can report
// without testing for one.
InstallerService::Report InstallerService::reporter(ProgressHandler progress)
{
    return Report{[this, progress = std::move(progress)](const InstallerProgress &update) {
        if (progress)
            deliverTo(this, [progress, update] { progress(update); });
    }};
}

void InstallerService::install(GameEdition edition, bool repair, ProgressHandler progress,
                               Completion<InstallState> completion)
{
    // `repair` selects only the activity given to the data root lock. The work is the same either
    // way: runInstallation keeps components whose layout is valid and installs the others.
    runOperation<InstallState>(std::move(completion),
                               repair ? DataRootLock::Activity::repairing : DataRootLock::Activity::installing,
                               QStringLiteral("Installer error: "),
                               [this, edition, report = reporter(std::move(progress))] {
                                   return runInstallation(edition, report);
                               });
}

void InstallerService::checkGameUpdateAvailability(GameEdition edition, const InstallState &state,
                                                   Completion<GameUpdateAvailability> completion)
{
    runOperation<GameUpdateAvailability>(std::move(completion), DataRootLock::Activity::checkingUpdate,
                                         QStringLiteral("Game update availability check failed: "),
                                         [this, edition, state] { return runAvailabilityCheck(edition, state); });
}

void InstallerService::updateGame(GameEdition edition, const InstallState &state, ProgressHandler progress,
                                  Completion<GameUpdateResult> completion)
{
    // The caller's copy of the state is what gets updated and saved here, whereas install loads
    // the state from its file.
    runOperation<GameUpdateResult>(std::move(completion), DataRootLock::Activity::updating,
                                   QStringLiteral("Game updater error: "),
                                   [this, edition, state, report = reporter(std::move(progress))] {
                                       return runGameUpdate(edition, state, report);
                                   });
}

void InstallerService::saveState(const InstallState &state) const { SystemServices::saveState(state, m_paths.stateFile()); }

void InstallerService::prepareDirectories()
{
    for (const QString &directory : {m_paths.root(), m_paths.downloads(), m_paths.logDirectory(), m_paths.avdHome()})
        FileOperations::createDirectory(directory);
    // A removal still under way from the previous operation ends before its folder is cleared.
    m_discards.sync([] {});
    // Removed and made anew, so each install or update starts with an empty scratch folder,
    // whatever an earlier run or a failed discard left in it.
    FileOperations::removeItem(m_paths.staging());
    FileOperations::createDirectory(m_paths.staging());
    sweepLeftovers();
}

// Deletes a scratch folder on a queue of its own, so the pipeline does not wait while a large tree
// is removed. The caller must have given up the folder first: installComponent releases its
// ScopedRemoval before calling this.
void InstallerService::discard(const QString &stagedFolder)
{
    m_discards.async([stagedFolder] {
        try {
            FileOperations::removeItem(stagedFolder);
        } catch (const std::exception &) {
            // Left in staging, which the next operation clears.
        }
    });
}

void InstallerService::holdDataRoot(DataRootLock::Activity activity)
{
    // A lock already held is kept as it is, and the activity passed in is then ignored.
    if (m_dataRootLock)
        return;
    m_dataRootLock = DataRootLock::acquire(m_paths.root(), activity);
    if (m_dataRootLock->endedOrphans() > 0)
        SystemServices::appendLog(QStringLiteral("Ended %1 process(es) left by a launcher that did not quit")
                                      .arg(m_dataRootLock->endedOrphans()),
                                  m_paths.launcherLog());
}

// Returns quietly when adb is not installed yet or no emulator answers, and throws when one is
// running that this launcher may not stop. It relies on holdDataRoot having run: without a lock
// there is no previous holder to ask about, and a running emulator counts as the user's.
void InstallerService::stopStrayEmulator()
{
    // A headless emulator of an interrupted first boot has no window to close: stop it here.
    if (!FileOperations::isExecutableFile(m_paths.adb()))
        return;
    try {
        adbOnDevice(Adb::getState());
    } catch (const std::exception &) {
        return; // none is running
    }
    // Only what a launcher that is gone left running is ours to stop; anything else may be the
    // user's game.
    if (!m_dataRootLock || !m_dataRootLock->previousHolderDied())
        throw LauncherError::process(emulatorAlreadyRunning());
    SystemServices::appendLog(QStringLiteral("Stopping an emulator left running"), m_paths.launcherLog());
    // A failed kill request is not fatal, because the polling below judges by whether the device
    // still answers.
    try {
        adbOnDevice(Adb::emuKill());
    } catch (const std::exception &) {
    }
    // The kill request does not itself show that the emulator has ended, so the state is polled
    // until adb reports an error, which here means it is gone. A steady clock keeps a change of
    // the system time from stretching or cutting the wait.
    const auto deadline = steady_clock::now() + m_timeouts.shutdown;
    while (steady_clock::now() < deadline) {
        try {
            adbOnDevice(Adb::getState());
        } catch (const std::exception &) {
            return;
        }
        std::this_thread::sleep_for(m_timeouts.shutdownPoll);
    }
}

void InstallerService::sweepLeftovers()
{
    // Partials of archives this manifest no longer pins can never complete.
    QSet<QString> wanted;
    for (const auto &component : m_manifest.components)
        wanted.insert(componentPartialName(component));
    // The pattern takes in component partials only. Game partials (game-<digest>.partial) and feed
    // partials (.json.partial) do not end in .zip.partial and are left alone.
    for (const QString &name : QDir(m_paths.downloads()).entryList({QStringLiteral("*.zip.partial")}, QDir::Files))
        if (!wanted.contains(name))
            QFile::remove(m_paths.downloads() + QLatin1Char('/') + name);
    // Archives whose component is in place were left by a run stopped before it removed them.
    for (const auto &component : m_manifest.components) {
        // An archive whose component is missing or invalid stays, because installComponent can use
        // it again once its digest matches.
        const QString archive = m_paths.downloads() + QLatin1Char('/') + component.id + QStringLiteral(".zip");
        if (QFileInfo::exists(archive) &&
            componentLayoutIsValid(component, m_paths.sdk() + QLatin1Char('/') + component.installPath, m_host.tools))
            QFile::remove(archive);
    }
}

// ---- The pipeline ----

InstallState InstallerService::runInstallation(GameEdition edition, const Report &report)
{
    report(Phase::checking, QStringLiteral("Checking your Mac and files") + ellipsis, 0);
    InstallState state = SystemServices::loadState(m_paths.stateFile());
    // Taken before the stage changes. It decides below how much free space is asked for and
    // whether intermediate stages are saved: a runtime that was ready keeps its saved stage while
    // a repair or another edition is installed, so a failure on the way does not set it back.
    const bool wasRuntimeReady = state.isRuntimeReady();
    // Comes before prepareDirectories, so an operation refused because an emulator is running has
    // not yet cleared staging or swept the downloads.
    stopStrayEmulator();
    prepareDirectories();

    // The raw document travels with the decoded feed because saveHostedGameFeed stores the signed
    // bytes; loadVerifiedFeed can then check the signature again when the cache is used.
    std::optional<std::pair<QByteArray, HostedGameFeed>> hosted;
    try {
        hosted = fetchHostedGameFeed(edition, report);
    } catch (const LauncherError &error) {
        // Tested first, so that a user's cancellation is not taken for a failed download and
        // answered with the cached feed.
        if (isCancelled())
            throw LauncherError::cancelled();
        // Only process failures, such as a download that did not work, fall back to the cache. A
        // feed that arrived but has a bad envelope or signature ends the installation instead of
        // being covered up by an older copy.
        if (error.kind() != LauncherError::Kind::process)
            throw;
        SystemServices::appendLog(edition.title() + QStringLiteral(" feed unavailable: ") + error.errorDescription(),
                                  m_paths.launcherLog());
        try {
            const QString cached = m_paths.hostedGameFeed(edition);
            hosted = std::pair(FileOperations::readAll(cached), HostedGameUpdate::loadVerifiedFeed(cached, edition));
            // A cached feed has to pass the same test as a new one, so it is refused once it has
            // expired or is older than the accepted release.
            checkFreshness(hosted->second, edition);
        } catch (const std::exception &) {
            // `hosted` already holds the cached pair when checkFreshness refuses it, so it must be
            // emptied here or the refused release would be installed.
            hosted.reset(); // no usable cached release
        }
    }

    GameRelease release;
    bool installsHosted = false;
    if (edition == GameEdition::global) {
        release = m_manifest.game;
        if (hosted) {
            const auto &candidate = hosted->second.release;
            const qint64 shipped = m_manifest.game.versionCode.value_or(0);
            // The feed wins a tie. With shipped code 100, a feed with 100 or 105 is installed and
            // one with 99 gives way to the manifest's game. A feed without a code is taken only if
            // the manifest's game has no code either, or one below 1.
            if ((candidate.versionCode && *candidate.versionCode >= shipped) ||
                (!candidate.versionCode && (!m_manifest.game.versionCode || *m_manifest.game.versionCode < 1))) {
                release = candidate;
                installsHosted = true;
            }
        }
    } else if (hosted) {
        release = hosted->second.release;
        installsHosted = true;
    } else {
        // Only the global edition has a release in the manifest to fall back on; the others cannot
        // be installed without a usable feed.
        throw LauncherError::process(edition.title() +
                                     QStringLiteral(" could not be downloaded. Check your connection and retry."));
    }
    const auto installed = state.games.contains(edition.id()) ? std::optional(state.games.value(edition.id())) : std::nullopt;
    validateCandidate(release, edition, installed);

    if (wasRuntimeReady) {
        // With the runtime in place only the game needs room: APKs of 3 GB ask for 6 GB, and small
        // ones for at least minimumGameFreeBytes. A first installation asks for the manifest's
        // figure instead.
        SystemServices::checkHost(std::max(2 * release.totalAPKBytes(), minimumGameFreeBytes), m_paths.root(), *m_host.facts);
    } else {
        SystemServices::checkHost(m_manifest.minimumFreeBytes, m_paths.root(), *m_host.facts);
        state.stage = InstallStage::downloading;
        saveState(state);
    }

    // Compares the base digest rather than installsHosted: a feed release whose base APK is the
    // manifest's own uses the game resources already present, with no download and no share in the
    // total.
    const bool shippedGame = edition == GameEdition::global && release.baseSHA256 == m_manifest.game.baseSHA256;
    // Components already in place count too, and `completed` moves past them below, so both sides
    // of the fraction agree. Components of 300 and 700 with 200 of APKs give 1200; skipping the
    // first puts the start at 300.
    qint64 total = 0;
    for (const auto &component : m_manifest.components)
        total += component.size;
    if (!shippedGame)
        total += release.totalAPKBytes();

    qint64 completed = 0;
    for (const auto &component : m_manifest.components) {
        throwIfCancelled();
        if (!componentLayoutIsValid(component, m_paths.sdk() + QLatin1Char('/') + component.installPath, m_host.tools))
            installComponent(component, completed, total, report);
        completed += component.size;
        // Saved after each component, so a run stopped later leaves a record of those already in
        // place.
        state.installedComponents.insert(component.id, component.version);
        saveState(state);
    }

    const QString resources = shippedGame ? m_paths.gameResources()
                                          : downloadHostedGame(release, edition, completed, total, report);
    // Downloaded APKs were checked once in downloadHostedGame; for the shipped resources this is
    // the first check.
    verifyGame(release, resources);
    verifySDKLayout();
    // Runs on each installation, not just after a new extraction. componentLayoutIsValid accepts
    // the unpatched executable as well, so a run stopped between the swap and this step leaves one
    // that is patched here.
    EmulatorBrandingPatch::apply(m_paths.qemuSystem(), m_paths.qemuHypervisorEntitlements(), m_host.tools,
                                 m_paths.staging());
    if (!wasRuntimeReady) {
        state.stage = InstallStage::sdkInstalled;
        saveState(state);
    }

    report(Phase::extracting, QStringLiteral("Preparing secure runtime") + ellipsis, 0.88);
    refreshRuntimeProject(m_paths);
    const QString overlayDigest = buildOverlay(release, resources, edition);
    report(Phase::creatingAVD, QStringLiteral("Creating a clean Android device") + ellipsis, 0.91);
    createAVDIfNeeded(GuestResourceOptions::installationMemoryMB(m_host.facts->physicalMemoryBytes()));
    if (!wasRuntimeReady) {
        state.stage = InstallStage::avdCreated;
        saveState(state);
    }
    report(Phase::installingGame, QStringLiteral("Installing TFT \u2014 ") + edition.title() + ellipsis, 0.94);
    provisionGame(release, resources);

    // Set only after provisionGame has returned, so a failure while the game is being installed
    // does not record this release as installed.
    state.stage = InstallStage::ready;
    state.games.insert(edition.id(), InstalledGameState::from(release, overlayDigest));
    saveState(state);
    // Comes last because it raises the accepted release. A release that failed to install must not
    // become the floor that later feeds are measured against.
    if (installsHosted)
        saveHostedGameFeed(hosted->first, hosted->second, edition);
    report(Phase::finished, QStringLiteral("Done"), 1);
    return SystemServices::loadState(m_paths.stateFile());
}

// Guards against going back. With code 120 installed, 119 is refused as older, 120 with another
// base digest is refused as changed, and 120 with the same digest or 121 passes. If either side
// has no code, only the release's own validation applies.
void InstallerService::validateCandidate(const GameRelease &release, GameEdition edition,
                                         const std::optional<InstalledGameState> &installed)
{
    release.validate(edition);
    if (!installed || !installed->gameVersionCode || !release.versionCode)
        return;
    if (*release.versionCode < *installed->gameVersionCode)
        throw LauncherError::unsupportedGame(QStringLiteral("The ") + edition.title() +
                                             QStringLiteral(" release is older than the installed game"));
    if (*release.versionCode == *installed->gameVersionCode && installed->gameBaseSHA256 != release.baseSHA256)
        throw LauncherError::integrity(QStringLiteral("The ") + edition.title() +
                                       QStringLiteral(" release changed without a new version code"));
}

// ---- Components ----

bool InstallerService::componentLayoutIsValid(const SDKComponent &component, const QString &directory,
                                              const ToolPaths &tools)
{
    if (!QFileInfo(directory).isDir())
        return false;
    // The revision the manifest pins, matched as the whole value of its line (7 is not 70).
    const QStringList lines = sourceProperties(directory).split(QLatin1Char('\n'));
    const bool revisionMatches = std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.trimmed() == QStringLiteral("Pkg.Revision=") + component.version;
    });
    if (!revisionMatches)
        return false;
    const auto has = [&](const char *file) { return FileOperations::isExecutableFile(directory + QLatin1Char('/') + QLatin1String(file)); };
    const auto isFile = [&](const char *file) { return QFileInfo(directory + QLatin1Char('/') + QLatin1String(file)).isFile(); };
    if (component.id == QLatin1String("platform-tools"))
        return has("adb");
    // The emulator's machine executable is checked by content, not mere presence. Both its
    // unpatched and its patched form must pass, since this runs on a new extraction and again on
    // an installed tree.
    if (component.id == QLatin1String("emulator"))
        return has("emulator") && has("qemu-img") &&
               EmulatorBrandingPatch::isSupportedOrPatched(directory + QStringLiteral("/qemu/darwin-aarch64/qemu-system-aarch64"),
                                                          tools);
    if (component.id == QLatin1String("system-image"))
        return isFile("system.img") && isFile("encryptionkey.img");
    // An id without a rule above is never valid. A component added to the manifest needs one here,
    // or installComponent will refuse it after extraction.
    return false;
}

void InstallerService::installComponent(const SDKComponent &component, qint64 completed, qint64 total,
                                        const Report &report)
{
    const QString archive = m_paths.downloads() + QLatin1Char('/') + component.id + QStringLiteral(".zip");
    // An archive left by an earlier run is used only if its whole digest matches; otherwise it is
    // removed and downloaded again.
    if (QFileInfo::exists(archive) && SystemServices::sha256(archive) != component.sha256)
        FileOperations::removeItem(archive);
    if (!QFileInfo::exists(archive)) {
        const QString partial = m_paths.downloads() + QLatin1Char('/') + componentPartialName(component);
        Download target{component.url,
                        partial,
                        component.id,
                        component.size,
                        component.size,
                        false,
                        QStringLiteral("Could not download ") + component.id + QStringLiteral(". Check your connection and press Retry."),
                        QStringLiteral("SHA-256 mismatch for component ") + component.id};
        const QString digest = download(target, component.sha256, completed, total, report);
        if (digest != component.sha256 || QFileInfo(partial).size() != component.size) {
            // Deleted so that the next attempt does not find the bad bytes under the same partial
            // name.
            QFile::remove(partial);
            throw LauncherError::integrity(QStringLiteral("SHA-256 mismatch for component ") + component.id);
        }
        FileOperations::moveItem(partial, archive);
    }

    // Stage, check, then swap: the installed tree is replaced only by a checked one, in one step.
    const QString extraction = m_paths.staging() + QLatin1Char('/') + component.id + QLatin1Char('-') + FileOperations::newUUID();
    // Clears the scratch folder if any check below throws. The release near the end hands that
    // duty to discard.
    FileOperations::ScopedRemoval removeExtraction(extraction);
    report(Phase::extracting, QStringLiteral("Extracting ") + component.id + ellipsis,
           double(completed + component.size) / double(total) * downloadShare);
    extractArchive(archive, extraction, extractionParts());
    const QString extractedRoot = extraction + QLatin1Char('/') + component.archiveRoot;
    // A symbolic link is refused even if it leads to a folder, because the swap would put the link
    // in place instead of the tree.
    if (!QFileInfo(extractedRoot).isDir() || QFileInfo(extractedRoot).isSymLink())
        throw LauncherError::integrity(QStringLiteral("Archive ") + component.id + QStringLiteral(" does not contain ") +
                                       component.archiveRoot);
    if (!FileOperations::linkLeavingTree(extraction).isEmpty())
        throw LauncherError::integrity(QStringLiteral("Archive ") + component.id +
                                       QStringLiteral(" contains a link that points outside it"));
    // The same test that lets a later run skip this component, made before the swap so that a
    // wrong archive cannot replace a working tree.
    if (!componentLayoutIsValid(component, extractedRoot, m_host.tools))
        throw LauncherError::integrity(QStringLiteral("Archive ") + component.id + QStringLiteral(" does not contain ") +
                                       component.id + QLatin1Char(' ') + component.version);
    // Cleaning drops a trailing slash. With one, absolutePath would return the folder itself
    // instead of its parent, and the wrong folder would be created.
    const QString destination = QDir::cleanPath(m_paths.sdk() + QLatin1Char('/') + component.installPath);
    FileOperations::createDirectory(QFileInfo(destination).absolutePath());
    FileOperations::swapIntoPlace(extractedRoot, destination); // the old tree, if any, is now in staging
    // The archive joins the old tree in the scratch folder; both are removed off this queue.
    FileOperations::moveItem(archive, extraction + QLatin1Char('/') + component.id + QStringLiteral(".zip"));
    removeExtraction.release();
    discard(extraction);
}

// ---- Game files ----

QString InstallerService::downloadHostedGame(const GameRelease &release, GameEdition edition, qint64 completed,
                                             qint64 total, const Report &report)
{
    const QString directory = m_paths.gameReleaseDirectory(edition, release.baseSHA256);
    FileOperations::createDirectory(directory);
    for (const auto &apk : release.apks) {
        throwIfCancelled();
        if (!apk.url)
            throw LauncherError::invalidManifest(QStringLiteral("Hosted APK ") + apk.name + QStringLiteral(" has no URL"));
        const QString file = directory + QLatin1Char('/') + apk.name;
        // The size is compared first, so a file of the wrong length is rejected without hashing
        // it.
        const bool present = QFileInfo(file).isFile() && QFileInfo(file).size() == apk.size &&
                             SystemServices::sha256(file) == apk.sha256;
        if (!present) {
            FileOperations::removeItem(file);
            // Named by digest, so a partial of another release's APK with the same name is not
            // picked up.
            const QString partial = m_paths.downloads() + QStringLiteral("/game-") + apk.sha256 + QStringLiteral(".partial");
            // curl gets the URL the trust check built, never the feed's own spelling of it.
            const QString digest = download(
                Download{HostedGameUpdate::canonicalURL(release, apk, edition), partial, apk.name, apk.size, apk.size, true,
                         QStringLiteral("Could not download ") + apk.name + QStringLiteral(". Check your connection and try again."),
                         QStringLiteral("Invalid size for hosted APK ") + apk.name},
                apk.sha256, completed, total, report);
            if (QFileInfo(partial).size() != apk.size) {
                QFile::remove(partial);
                throw LauncherError::integrity(QStringLiteral("Invalid size for hosted APK ") + apk.name);
            }
            if (digest != apk.sha256) {
                QFile::remove(partial);
                throw LauncherError::integrity(QStringLiteral("SHA-256 mismatch for hosted APK ") + apk.name);
            }
            FileOperations::moveItem(partial, file);
        }
        // Also counts APKs that were already present. With files of 120 and 80 bytes, the second
        // starts 120 further on whether or not the first was downloaded.
        completed += apk.size;
    }
    verifyGame(release, directory);
    return directory;
}

// Requires each listed APK to exist with the right size and digest, testing the cheap conditions
// first. Other files in the folder are not looked at.
void InstallerService::verifyGame(const GameRelease &release, const QString &directory)
{
    for (const auto &apk : release.apks) {
        const QString file = directory + QLatin1Char('/') + apk.name;
        const QFileInfo info(file);
        if (!info.exists())
            throw SystemError(QStringLiteral("The file %1 couldn't be opened because there is no such file.").arg(apk.name));
        if (info.size() != apk.size)
            throw LauncherError::integrity(QStringLiteral("Invalid size for ") + apk.name);
        if (SystemServices::sha256(file) != apk.sha256)
            throw LauncherError::integrity(QStringLiteral("SHA-256 mismatch for ") + apk.name);
    }
}

void InstallerService::verifySDKLayout() const
{
    for (const QString &tool : {m_paths.adb(), m_paths.emulator(), m_paths.qemuImg()})
        if (!FileOperations::isExecutableFile(tool))
            throw LauncherError::integrity(QStringLiteral("Executable ") + QFileInfo(tool).fileName() +
                                           QStringLiteral(" was not found"));
    if (!QFileInfo::exists(m_paths.systemImage() + QStringLiteral("/system.img")))
        throw LauncherError::integrity(QStringLiteral("The Android system image was not fully extracted"));
    const QString output = SystemServices::run(m_paths.emulator(), {QStringLiteral("-accel-check")});
    // Two forms of the answer are accepted: the sentence in any letter case, or the bare status
    // line with 0. Anything else stops the operation and puts the tool's output in the message.
    if (!output.contains(QStringLiteral("installed and usable"), Qt::CaseInsensitive) &&
        !output.contains(QStringLiteral("accel:\n0")))
        throw LauncherError::preflight(QStringLiteral("Android Emulator did not confirm hardware virtualization: ") + output);
}

// ---- The hosted feed and game updates ----

std::pair<QByteArray, HostedGameFeed> InstallerService::fetchHostedGameFeed(GameEdition edition, const Report &report)
{
    const QString working =
        m_paths.downloads() + QStringLiteral("/hosted-game-feed-") + edition.id() + QStringLiteral(".json.partial");
    // A partial left by an interrupted run may belong to an older document, so each fetch starts
    // from nothing.
    QFile::remove(working);
    FileOperations::ScopedRemoval removeWorking(working);
    const QString tooLarge = QStringLiteral("The TFT update information is too large");
    // Neither size nor digest is known beforehand, so only the upper limit is passed. What vouches
    // for the content is the signature checked in decodeAndVerify.
    download(Download{edition.updateURL().toString(), working, edition.title() + QStringLiteral(" update information"),
                      std::nullopt, maximumFeedBytes, true,
                      QStringLiteral("Could not download ") + edition.title() +
                          QStringLiteral(" update information. Check your connection and try again."),
                      tooLarge},
             std::nullopt, 0, 1, report);
    const qint64 size = QFileInfo(working).size();
    if (size < 1 || size > maximumFeedBytes)
        throw LauncherError::integrity(tooLarge);
    QByteArray document = FileOperations::readAll(working);
    HostedGameFeed feed = HostedGameUpdate::decodeAndVerify(document, edition);
    // Follows the signature check, because the version, publication and expiry times mean nothing
    // until the document is verified.
    checkFreshness(feed, edition);
    return {document, feed};
}

void InstallerService::checkFreshness(const HostedGameFeed &feed, GameEdition edition) const
{
    HostedGameUpdate::checkFreshness(feed, edition,
                                     HostedGameUpdate::loadAcceptedRelease(m_paths.acceptedGameRelease(edition)),
                                     QDateTime::currentDateTimeUtc());
}

void InstallerService::saveHostedGameFeed(const QByteArray &document, const HostedGameFeed &feed, GameEdition edition)
{
    // Raised before the document is stored. If the write below fails, an older cached feed is then
    // behind the record and checkFreshness refuses it.
    HostedGameUpdate::recordAcceptedRelease(m_paths.acceptedGameRelease(edition), feed);
    const QString file = m_paths.hostedGameFeed(edition);
    FileOperations::createDirectory(QFileInfo(file).absolutePath());
    FileOperations::writeAtomically(file, document);
}

// Only looks: it stops no emulator, leaves staging alone and saves neither state nor feed.
GameUpdateAvailability InstallerService::runAvailabilityCheck(GameEdition edition, const InstallState &state)
{
    FileOperations::createDirectory(m_paths.downloads());
    const auto [document, feed] = fetchHostedGameFeed(edition, Report{[](const InstallerProgress &) {}});
    // An edition that is not installed gives an empty entry with no version, so the lookup below
    // is skipped and validateCandidate makes no comparison.
    InstalledGameState installed = state.games.value(edition.id());
    // An entry that lost its code is compared by the code last accepted, not by version text.
    if (!installed.gameVersionCode && installed.gameVersion)
        if (const auto accepted = HostedGameUpdate::loadAcceptedRelease(m_paths.acceptedGameRelease(edition));
            accepted && accepted->versionCode > 0)
            installed.gameVersionCode = accepted->versionCode;
    // With a code filled in above, an older release or one changed under the same code throws here
    // instead of being reported as no update.
    validateCandidate(feed.release, edition, installed);
    return {feed.release, HostedGameUpdate::isNewer(feed.release, installed)};
}

GameUpdateResult InstallerService::runGameUpdate(GameEdition edition, InstallState state, const Report &report)
{
    report(Phase::checking, QStringLiteral("Checking for TFT updates") + ellipsis, 0);
    stopStrayEmulator();
    prepareDirectories();
    // Unlike an installation, an update has no cached fallback: a failed fetch ends it.
    const auto [document, feed] = fetchHostedGameFeed(edition, report);
    const GameRelease &release = feed.release;
    const auto entry = state.games.constFind(edition.id());
    validateCandidate(release, edition, entry != state.games.cend() ? std::optional(*entry) : std::nullopt);

    if (entry != state.games.cend() && entry->gameVersion == release.version && entry->gameBaseSHA256 == release.baseSHA256) {
        // The same version and base file may be published under a higher code. Going from 41 to 42
        // then records 42 and downloads nothing. `entry` must not be used after this line, as
        // writing to the map can detach it.
        state.games[edition.id()].gameVersionCode = release.versionCode;
        saveState(state);
        saveHostedGameFeed(document, feed, edition);
        report(Phase::finished, QStringLiteral("TFT is up to date"), 1);
        return {SystemServices::loadState(m_paths.stateFile()), release, false};
    }

    const QString resources = downloadHostedGame(release, edition, 0, release.totalAPKBytes(), report);
    // An update installs no components, so the SDK it depends on is checked before the overlay is
    // built and the game is provisioned.
    verifySDKLayout();
    report(Phase::extracting, QStringLiteral("Preparing the new game version") + ellipsis, 0.88);
    refreshRuntimeProject(m_paths);
    const QString overlayDigest = buildOverlay(release, resources, edition);
    report(Phase::installingGame, QStringLiteral("Updating TFT \u2014 ") + edition.title() + ellipsis, 0.94);
    provisionGame(release, resources);

    state.stage = InstallStage::ready;
    state.games.insert(edition.id(), InstalledGameState::from(release, overlayDigest));
    saveState(state);
    saveHostedGameFeed(document, feed, edition);
    report(Phase::finished, QStringLiteral("TFT updated"), 1);
    // The state is read back from its file, so the caller receives what was stored.
    return {SystemServices::loadState(m_paths.stateFile()), release, true};
}
