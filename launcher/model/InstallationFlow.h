#pragma once

#include "GameOptions.h"
#include "InstallState.h"
#include "InstallerService.h"
#include "LauncherPaths.h"
#include "LauncherPresentation.h"
#include "ReleaseManifest.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// What the install, update and reset flows show on the launcher's screen; the model shows it.
class InstallationScreen {
public:
    virtual ~InstallationScreen() = default;
    // A flow starts: no failure, mode installing, the texts, no progress.
    virtual void showFlowStarted(const QString &status, const QString &detail) = 0;
    virtual void showProgress(double fraction, const QString &status) = 0;
    // A flow finished: mode ready, full progress, the texts.
    virtual void showFlowFinished(const QString &status, const QString &detail) = 0;
    // The user stopped the flow: the selected runtime's own view.
    virtual void showSelectedRuntime() = 0;
    virtual void showTexts(const QString &status, const QString &detail) = 0;
    virtual void showFailure(const QString &message, LauncherFailureOrigin origin) = 0;
};

// The Android runtime's installation and its flows: install and repair, the game update check
// and update, and the reset of the data root. It owns the installer, keeps the installation's
// state and the flows' progress, and tells the screen what to show. The model decides whether
// a flow may start. Main thread only.
class InstallationFlow : public QObject {
    Q_OBJECT
public:
    // The texts of an installation that is ready to play.
    static const QString readyStatus;
    static const QString readyDetail;

    InstallationFlow(const LauncherPaths &paths, const ReleaseManifest &manifest, const InstallerHost &host,
                     GameEdition edition, InstallationScreen &screen);
    ~InstallationFlow() override;

    InstallerService &installer() { return *m_installer; }
    const InstallState &installState() const { return m_installState; }
    const std::optional<GameRelease> &gameRelease() const { return m_gameRelease; }
    bool isPaused() const { return m_isPaused; }
    InstallerProgress::Phase installerPhase() const { return m_installerPhase; }
    bool installationWasCancelled() const { return m_installationWasCancelled; }
    bool installCancellationRequested() const { return m_installCancellationRequested; }
    qint64 progressBytesDone() const { return m_progressBytesDone; }
    qint64 progressBytesTotal() const { return m_progressBytesTotal; }
    bool isGameUpdateAvailable() const { return m_isGameUpdateAvailable; }
    bool isCheckingGameUpdate() const { return m_isCheckingGameUpdate; }
    const std::optional<QString> &gameUpdateResultMessage() const { return m_gameUpdateResultMessage; }
    const std::optional<QString> &gameUpdateCheckError() const { return m_gameUpdateCheckError; }

    // The flows; each starts at once.
    void install(GameEdition edition, bool repair, const QString &headline);
    void togglePause();
    // Asks a running install or update to stop; nothing when one was asked already.
    void cancel();
    void checkForGameUpdate(GameEdition edition);
    void updateGame(GameEdition edition);
    // Deletes the data root; false (with the failure shown) when nothing could be deleted.
    bool reset(GameEdition edition);

    // Reads the installation of `edition` from disk again.
    void reload(GameEdition edition);
    // Forgets the update offer and its result (another edition or runtime was chosen).
    void forgetGameUpdate();
    void forgetGameUpdateCheck();
    void dismissGameUpdateResult() { setGameUpdateResultMessage(std::nullopt); }
    void forgetCancellation() { setInstallationWasCancelled(false); }

signals:
    void installationChanged();
    void gameReleaseChanged();
    void progressBytesChanged();
    void isPausedChanged();
    void installerPhaseChanged();
    void installationWasCancelledChanged();
    void installCancellationRequestedChanged();
    void isGameUpdateAvailableChanged();
    void isCheckingGameUpdateChanged();
    void gameUpdateResultMessageChanged();

private:
    void beginFlow(const QString &status, const QString &detail);
    void handleProgress(const InstallerProgress &progress);
    void finishInstall(GameEdition edition, const Result<InstallState> &result);
    void finishGameUpdate(GameEdition edition, const Result<GameUpdateResult> &result);
    void finishAvailabilityCheck(const Result<GameUpdateAvailability> &result);
    // After a flow the user stopped: the installation as it is on disk, the runtime's view.
    void showStopped(GameEdition edition);
    void appendLog(const QString &line) const;

    void setInstallState(const InstallState &state);
    void setGameRelease(const std::optional<GameRelease> &release);
    void setIsPaused(bool paused);
    void setInstallerPhase(InstallerProgress::Phase phase);
    void setInstallationWasCancelled(bool cancelled);
    void setInstallCancellationRequested(bool requested);
    void setIsGameUpdateAvailable(bool available);
    void setIsCheckingGameUpdate(bool checking);
    void setGameUpdateResultMessage(const std::optional<QString> &message);

    const LauncherPaths &m_paths;
    const ReleaseManifest &m_manifest;
    InstallationScreen &m_screen;
    std::unique_ptr<InstallerService> m_installer;
    InstallState m_installState;
    std::optional<GameRelease> m_gameRelease;
    bool m_isPaused = false;
    InstallerProgress::Phase m_installerPhase = InstallerProgress::Phase::checking;
    bool m_installationWasCancelled = false;
    bool m_installCancellationRequested = false;
    qint64 m_progressBytesDone = 0;
    qint64 m_progressBytesTotal = 0;
    bool m_isGameUpdateAvailable = false;
    bool m_isCheckingGameUpdate = false;
    std::optional<QString> m_gameUpdateResultMessage;
    std::optional<QString> m_gameUpdateCheckError;
};
