/*
 * Runs the long jobs on the Android runtime's installation (install or repair, update check,
 * update, reset) and turns their outcome into stored state, signals and calls on the screen. A job
 * starts with its flags cleared, hands the installer a progress and a completion callback, and
 * ends in one of three ways: success, a stop the user asked for, or a failure. The cancellation
 * flag links these steps: it mutes late progress and helps to tell a stop from an error. State is
 * set before the screen is told, so that a view which is derived from it sees the new
 * installation.
 */
#include "InstallationFlow.h"

#include "Assign.h"
#include "FileOperations.h"
#include "HostedGameUpdate.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "LauncherMetadata.h"
#include "ReleaseFiles.h"
#include "SystemServices.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {
// The version code is optional in a release, so the log lines need a word for its absence.
QString versionCodeText(const GameRelease &release)
{
    return release.versionCode ? QString::number(*release.versionCode) : QStringLiteral("unknown");
}

// Deletes the data root under its lock: a second launcher is refused before anything goes.
// The lock file goes last, so nobody can own the folder while it is being emptied.
void removeDataRoot(const QString &root)
{
    // A data root that does not exist counts as already deleted: the reset then succeeds without
    // making a folder just to lock it.
    if (!QFileInfo::exists(root))
        return;
    std::shared_ptr<DataRootLock> lock;
    try {
        // Taking the lock comes before the first deletion. A refusal that is not a SystemError
        // leaves this function at once, with the folder untouched.
        lock = DataRootLock::acquire(root, DataRootLock::Activity::resetting);
    } catch (const SystemError &) {
        // A lock file that is there but cannot be opened may be another launcher's: keep out.
        for (const QString &name : QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (DataRootLock::isLockFile(name))
                throw;
        // No lock file can be made there: nobody can change the folder, and removing it says why.
        FileOperations::removeItem(root);
        // The folder was removed as a whole above and no lock is held, so the steps below have
        // nothing left to work on.
        return;
    }
    const QDir folder(root);
    // Hidden and system entries are listed too; one left behind would keep the folder from being
    // empty, and rmdir removes empty folders only.
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!DataRootLock::isLockFile(name))
            FileOperations::removeItem(folder.filePath(name));
    lock->removeFiles();
    QDir().rmdir(root); // a launcher that started since has made its own lock file there
}
}

const QString InstallationFlow::readyStatus = QStringLiteral("Ready to play");
const QString InstallationFlow::readyDetail = QStringLiteral("Choose graphics and language, then press Play.");

// The initialisers build on each other: the release is worked out from the install state, so
// m_installState has to stay declared before m_gameRelease. Paths, manifest and screen are kept as
// references and must outlive the flow.
InstallationFlow::InstallationFlow(const LauncherPaths &paths, const ReleaseManifest &manifest, const InstallerHost &host,
                                   GameEdition edition, InstallationScreen &screen)
    : m_paths(paths), m_manifest(manifest), m_screen(screen),
      m_installer(std::make_unique<InstallerService>(paths, manifest, host)),
      m_installState(SystemServices::loadState(paths.stateFile())),
      m_gameRelease(HostedGameUpdate::installedRelease(edition, m_installState, paths, manifest))
{
}

InstallationFlow::~InstallationFlow()
{
    // The installer's queue finishes its step before the flow's fields go away.
    m_installer.reset();
}

void InstallationFlow::appendLog(const QString &line) const { SystemServices::appendLog(line, m_paths.launcherLog()); }

// ---- Install and repair ----

void InstallationFlow::beginFlow(const QString &status, const QString &detail)
{
    // Leftovers of the last flow go first. A cancellation flag that stayed set would make
    // handleProgress drop all progress of the new flow.
    setInstallationWasCancelled(false);
    setInstallCancellationRequested(false);
    setIsPaused(false);
    setInstallerPhase(InstallerProgress::Phase::checking);
    m_screen.showFlowStarted(status, detail);
}

void InstallationFlow::install(GameEdition edition, bool repair, const QString &headline)
{
    beginFlow(headline, QStringLiteral("You can pause the download."));
    // The callbacks may run after the flow is gone. QPointer turns null when the object is
    // destroyed, so such a late call does nothing.
    QPointer<InstallationFlow> self(this);
    m_installer->install(
        edition, repair,
        [self](const InstallerProgress &progress) {
            if (self)
                self->handleProgress(progress);
        },
        [self, edition](const Result<InstallState> &result) {
            if (self)
                self->finishInstall(edition, result);
        });
}

void InstallationFlow::handleProgress(const InstallerProgress &progress)
{
    // Once a stop was asked for, progress still on its way is dropped; it would replace the
    // "Stopping installation" text that cancel() has put up.
    if (m_installCancellationRequested)
        return;
    // Both counts are stored before the one signal goes out, so a reader never sees the new count
    // of done bytes beside the old total.
    if (progress.bytesDone != m_progressBytesDone || progress.bytesTotal != m_progressBytesTotal) {
        m_progressBytesDone = progress.bytesDone;
        m_progressBytesTotal = progress.bytesTotal;
        emit progressBytesChanged();
    }
    m_screen.showProgress(progress.fraction, progress.message);
    setInstallerPhase(progress.phase);
    // The installer's phase has the last word on the pause: togglePause() sets the flag ahead of
    // it, and the next progress confirms or corrects that.
    setIsPaused(progress.phase == InstallerProgress::Phase::paused);
}

void InstallationFlow::finishInstall(GameEdition edition, const Result<InstallState> &result)
{
    if (result.succeeded()) {
        // A cancel that came too late to stop the work still ends here: the finished installation
        // is taken over and the request is forgotten.
        setInstallCancellationRequested(false);
        setInstallState(result.value());
        setGameRelease(HostedGameUpdate::installedRelease(edition, m_installState, m_paths, m_manifest));
        setIsGameUpdateAvailable(false);
        m_screen.showFlowFinished(readyStatus, readyDetail);
    } else if (InstallerCompletionPresentation::isUserCancellation(m_installCancellationRequested, result.error())) {
        showStopped(edition);
        // These texts come after showStopped(), because the runtime's own view which that call
        // brings up has texts of its own and would replace them.
        m_screen.showTexts(QStringLiteral("Installation stopped"),
                           QStringLiteral("The next installation will resume incomplete downloads."));
    } else {
        m_screen.showFailure(result.errorDescription(), failureOrigin(result.error(), LauncherFailureOrigin::installation));
    }
}

void InstallationFlow::showStopped(GameEdition edition)
{
    // The order matters. The installation is read from disk first, since the runtime's view is
    // chosen from it. The "was cancelled" mark is set last, because the model clears it through
    // forgetCancellation() while it builds that view.
    setInstallCancellationRequested(false);
    reload(edition);
    m_screen.showSelectedRuntime();
    setInstallationWasCancelled(true);
}

void InstallationFlow::togglePause()
{
    // The flag changes at once instead of waiting for the installer's next progress, so a second
    // press is already taken as the opposite request.
    if (m_isPaused) {
        m_installer->resume();
        setIsPaused(false);
    } else {
        m_installer->pause();
        setIsPaused(true);
    }
}

void InstallationFlow::cancel()
{
    if (m_installCancellationRequested)
        return;
    // The flag is raised before the installer is told, so progress that arrives from here on is
    // already ignored. The flow is not over yet: its completion callback decides how it ended and
    // clears the request when it was a stop or a success.
    setInstallCancellationRequested(true);
    setInstallationWasCancelled(true);
    m_installer->cancel();
    m_screen.showTexts(QStringLiteral("Stopping installation\u2026"),
                       QStringLiteral("Waiting for the installer to finish safely."));
}

// ---- Game update ----

void InstallationFlow::checkForGameUpdate(GameEdition edition)
{
    // The answer of an earlier check is dropped before the new one starts, so neither an old offer
    // nor an old error is shown as current while it runs.
    m_gameUpdateCheckError.reset();
    setIsCheckingGameUpdate(true);
    setIsGameUpdateAvailable(false);
    QPointer<InstallationFlow> self(this);
    m_installer->checkGameUpdateAvailability(edition, m_installState, [self](const Result<GameUpdateAvailability> &result) {
        if (self)
            self->finishAvailabilityCheck(result);
    });
}

void InstallationFlow::finishAvailabilityCheck(const Result<GameUpdateAvailability> &result)
{
    setIsCheckingGameUpdate(false);
    if (!result.succeeded()) {
        // A failed check is no failure of the launcher: the text is kept for
        // gameUpdateCheckError(), the screen is left alone and no update is offered.
        m_gameUpdateCheckError = result.errorDescription();
        setIsGameUpdateAvailable(false);
        return;
    }
    const GameUpdateAvailability &answer = result.value();
    setIsGameUpdateAvailable(answer.isAvailable);
    if (answer.isAvailable)
        appendLog(QStringLiteral("TFT update available: %1 (versionCode %2).")
                      .arg(answer.release.version, versionCodeText(answer.release)));
}

void InstallationFlow::updateGame(GameEdition edition)
{
    // The result message of the previous update would otherwise stay up beside the new run.
    setGameUpdateResultMessage(std::nullopt);
    beginFlow(QStringLiteral("Checking for TFT updates\u2026"),
              QStringLiteral("Updates are downloaded securely from ") + KestrelynIdentity::gameUpdateURL().host()
                  + QLatin1Char('.'));
    QPointer<InstallationFlow> self(this);
    m_installer->updateGame(
        edition, m_installState,
        [self](const InstallerProgress &progress) {
            if (self)
                self->handleProgress(progress);
        },
        [self, edition](const Result<GameUpdateResult> &result) {
            if (self)
                self->finishGameUpdate(edition, result);
        });
}

void InstallationFlow::finishGameUpdate(GameEdition edition, const Result<GameUpdateResult> &result)
{
    if (result.succeeded()) {
        const GameUpdateResult &update = result.value();
        setInstallCancellationRequested(false);
        // State and release come together from the installer's answer, also when nothing changed,
        // so the two belong to the same installation.
        setInstallState(update.state);
        setGameRelease(update.release);
        setIsGameUpdateAvailable(false);
        // An unchanged game is a success as well. It ends in the same ready view, and only the
        // texts, the result message and the log line tell the two apart.
        m_screen.showFlowFinished(update.changed ? QStringLiteral("TFT updated") : QStringLiteral("TFT is up to date"),
                                  update.changed ? QStringLiteral("The new game version is ready to play.")
                                                 : QStringLiteral("No game update is available."));
        setGameUpdateResultMessage(LauncherL10n::format(
            update.changed ? QStringLiteral("game_update.updated.message") : QStringLiteral("game_update.current.message"),
            {LauncherMetadata::gameDisplayVersion(update.release.version)}));
        appendLog(QStringLiteral("Game update check completed: %1 %2 (versionCode %3).")
                      .arg(update.changed ? QStringLiteral("installed") : QStringLiteral("already current"),
                           update.release.version, versionCodeText(update.release)));
    } else if (InstallerCompletionPresentation::isUserCancellation(m_installCancellationRequested, result.error())) {
        // No texts follow here, unlike after a stopped installation: the view of the version that
        // is on disk says enough.
        showStopped(edition);
    } else {
        m_screen.showFailure(result.errorDescription(), failureOrigin(result.error(), LauncherFailureOrigin::installation));
    }
}

void InstallationFlow::forgetGameUpdate()
{
    setGameUpdateResultMessage(std::nullopt);
    setIsGameUpdateAvailable(false);
}

void InstallationFlow::forgetGameUpdateCheck()
{
    // A check that still runs is not stopped by this. Only the flag and the offer are cleared,
    // which also lifts the lock that the model derives from the flag.
    setIsGameUpdateAvailable(false);
    setIsCheckingGameUpdate(false);
}

// ---- Reset ----

bool InstallationFlow::reset(GameEdition edition)
{
    // The installer is asked to stop before the folder it writes to is emptied.
    m_installer->cancel();
    try {
        removeDataRoot(m_paths.root());
    } catch (const LauncherError &refused) {
        // Another launcher works in the folder: nothing was deleted.
        m_screen.showFailure(refused.errorDescription(), LauncherFailureOrigin::reset);
        return false;
    } catch (const std::exception &error) {
        m_screen.showFailure(QStringLiteral("Could not delete data: ") + errorDescription(error), LauncherFailureOrigin::reset);
        return false;
    }
    // Memory is brought in line with the emptied folder only after the deletion went through; on
    // either failure above, state and release stay as they were.
    setInstallState(InstallState::fresh());
    // The global edition's release is named in the manifest and is known without any files. For
    // another edition it is unknown again after the deletion.
    setGameRelease(edition == GameEdition::global ? std::optional(m_manifest.game) : std::nullopt);
    forgetGameUpdateCheck();
    return true;
}

void InstallationFlow::reload(GameEdition edition)
{
    // The state has to be loaded first, because the installed release is worked out from it.
    setInstallState(SystemServices::loadState(m_paths.stateFile()));
    setGameRelease(HostedGameUpdate::installedRelease(edition, m_installState, m_paths, m_manifest));
}

// ---- Setters ----

void InstallationFlow::setInstallState(const InstallState &state)
{
    // The signal goes out on each call, without a comparison, so a reload makes the views read the
    // installation again even when the state is equal.
    m_installState = state;
    emit installationChanged();
}

void InstallationFlow::setGameRelease(const std::optional<GameRelease> &release)
{
    // assign() tells whether the value changed, and an equal release stays silent. A change is
    // sent as installationChanged as well, since readiness depends on the release and not on the
    // state alone.
    if (!assign(m_gameRelease, release))
        return;
    emit gameReleaseChanged();
    emit installationChanged();
}

void InstallationFlow::setIsPaused(bool paused)
{
    if (assign(m_isPaused, paused))
        emit isPausedChanged();
}

void InstallationFlow::setInstallerPhase(InstallerProgress::Phase phase)
{
    if (assign(m_installerPhase, phase))
        emit installerPhaseChanged();
}

void InstallationFlow::setInstallationWasCancelled(bool cancelled)
{
    if (assign(m_installationWasCancelled, cancelled))
        emit installationWasCancelledChanged();
}

void InstallationFlow::setInstallCancellationRequested(bool requested)
{
    if (assign(m_installCancellationRequested, requested))
        emit installCancellationRequestedChanged();
}

void InstallationFlow::setIsGameUpdateAvailable(bool available)
{
    if (assign(m_isGameUpdateAvailable, available))
        emit isGameUpdateAvailableChanged();
}

void InstallationFlow::setIsCheckingGameUpdate(bool checking)
{
    if (assign(m_isCheckingGameUpdate, checking))
        emit isCheckingGameUpdateChanged();
}

void InstallationFlow::setGameUpdateResultMessage(const std::optional<QString> &message)
{
    if (assign(m_gameUpdateResultMessage, message))
        emit gameUpdateResultMessageChanged();
}
