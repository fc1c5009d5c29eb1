#pragma once

#include "AndroidRuntimeControllerAdapter.h"
#include "GameOptions.h"
#include "GameRuntimeKind.h"
#include "HotkeyKeymapSettings.h"
#include "InstallState.h"
#include "InstallationFlow.h"
#include "InstallerService.h"
#include "LauncherPaths.h"
#include "LauncherPresentation.h"
#include "NativeIPadApplicationSelection.h"
#include "NativeIPadRuntimeController.h"
#include "ReleaseManifest.h"
#include "RuntimeEvent.h"
#include "SavedSelections.h"
#include "SessionServices.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The launcher cannot run: its own bundle resources are missing or invalid. The text is
// the fatal message ("Launcher resources are invalid: …").
class LauncherStartupError : public std::runtime_error {
public:
    // toStdString encodes the text as UTF-8, the form in which the base class keeps it. The
    // decoding in message() must match, or characters outside ASCII come back garbled.
    explicit LauncherStartupError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// What the model takes from its surroundings. The defaults are the real machine; tests
// and the command line change what they need.
struct LauncherModelEnvironment {
    std::optional<QString> dataRoot;  // else $KESTRELYN_DATA_ROOT, else the platform's folder
    std::optional<QString> resources; // else the bundle's
    // A plain pointer passes no ownership, so settings supplied here must stay alive for as long
    // as the model uses them.
    QSettings *defaults = nullptr;    // the user defaults; nullptr: the application's own
    InstallerHost host;
    // Shows a folder or file to the user; by default the desktop's handler.
    std::function<bool(const QUrl &)> openURL;
    // The unique_ptr members make this struct movable but not copyable. The constructor takes it
    // by value, so a caller with a named environment must pass it with std::move, and the helpers
    // then belong to the model.
    std::unique_ptr<SessionAssistance> assistance;   // nullptr: inactive
    std::unique_ptr<SessionMeasurement> measurement; // nullptr: inactive
};

// The one observable object behind the launcher window and the command line. It owns
// the services, holds the user's choices, decides the mode and runs the flows. Lives
// on the main thread; every service reports back there.
class LauncherModel : public QObject, private InstallationScreen {
    Q_OBJECT
public:
    // Q_ENUM registers the names with Qt's meta-object system, so a value can be turned into its
    // name at run time. The mode is stored separately from the failure and the install progress,
    // so code that changes one must keep the others in step with it.
    enum class Mode : quint8 { needsInstall, installing, ready, launching, playing, stopping, failed };
    Q_ENUM(Mode)

    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    // "120 MB of 1.2 GB" while a download reports its bytes; empty otherwise.
    Q_PROPERTY(QString progressBytes READ progressBytes NOTIFY progressChanged)
    Q_PROPERTY(bool licenseAccepted READ licenseAccepted WRITE setLicenseAccepted NOTIFY licenseAcceptedChanged)
    Q_PROPERTY(QString selectedProfileID READ selectedProfileID NOTIFY selectedProfileIDChanged)
    Q_PROPERTY(QString selectedEffectsQualityID READ selectedEffectsQualityID NOTIFY selectedEffectsQualityIDChanged)
    Q_PROPERTY(QString selectedLanguageID READ selectedLanguageID NOTIFY selectedLanguageIDChanged)
    Q_PROPERTY(int selectedMemoryMB READ selectedMemoryMB NOTIFY selectedMemoryMBChanged)
    Q_PROPERTY(int selectedCPUCores READ selectedCPUCores NOTIFY selectedCPUCoresChanged)
    Q_PROPERTY(int selectedUIScalePercent READ selectedUIScalePercent NOTIFY selectedUIScalePercentChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString installerPhase READ installerPhaseName NOTIFY installerPhaseChanged)
    Q_PROPERTY(bool installationWasCancelled READ installationWasCancelled NOTIFY installationWasCancelledChanged)
    Q_PROPERTY(QVariant failure READ failureValue NOTIFY failureChanged)
    Q_PROPERTY(QString hotkeyStatus READ hotkeyStatusName NOTIFY hotkeyStatusChanged)
    // The player's hotkey keys: one map per action (action, label, key, keyName), and the
    // summary shown while the game runs.
    Q_PROPERTY(QVariantList hotkeyBindings READ hotkeyBindings NOTIFY hotkeyBindingsChanged)
    Q_PROPERTY(QString hotkeySummary READ hotkeySummary NOTIFY hotkeyBindingsChanged)
    Q_PROPERTY(QVariant gameUpdateResultMessage READ gameUpdateResultMessageValue NOTIFY gameUpdateResultMessageChanged)
    Q_PROPERTY(bool isGameUpdateAvailable READ isGameUpdateAvailable NOTIFY isGameUpdateAvailableChanged)
    Q_PROPERTY(bool isCheckingGameUpdate READ isCheckingGameUpdate NOTIFY isCheckingGameUpdateChanged)
    Q_PROPERTY(bool shouldShowTelemetryNotice READ shouldShowTelemetryNotice WRITE setShouldShowTelemetryNotice NOTIFY shouldShowTelemetryNoticeChanged)
    Q_PROPERTY(bool extendedDiagnosticsEnabled READ extendedDiagnosticsEnabled NOTIFY extendedDiagnosticsEnabledChanged)
    Q_PROPERTY(QVariant activeConfiguration READ activeConfigurationValue NOTIFY activeConfigurationChanged)
    Q_PROPERTY(QString selectedEdition READ selectedEditionID NOTIFY selectedEditionChanged)
    Q_PROPERTY(QVariant gameRelease READ gameReleaseValue NOTIFY gameReleaseChanged)
    Q_PROPERTY(bool installCancellationRequested READ installCancellationRequested NOTIFY installCancellationRequestedChanged)
    Q_PROPERTY(QString selectedRuntimeKind READ selectedRuntimeKindID NOTIFY selectedRuntimeKindChanged)
    // The announcement on screen: a map of id, title, text, image and hasImage; empty when none.
    Q_PROPERTY(QVariant announcement READ announcementValue NOTIFY announcementChanged)

    // Derived values, computed on every read.
    Q_PROPERTY(QVariant selectedProfile READ selectedProfileValue NOTIFY selectionsChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguageTitle NOTIFY selectionsChanged)
    Q_PROPERTY(QString selectedEffectsQuality READ selectedEffectsQualityTitle NOTIFY selectionsChanged)
    Q_PROPERTY(QVariant selectedConfiguration READ selectedConfigurationValue NOTIFY selectionsChanged)
    Q_PROPERTY(QList<int> availableMemoryMB READ availableMemoryMB CONSTANT)
    Q_PROPERTY(QList<int> availableCPUCores READ availableCPUCores CONSTANT)
    Q_PROPERTY(QList<int> availableUIScalePercents READ availableUIScalePercents CONSTANT)
    Q_PROPERTY(QVariant recommendedResources READ recommendedResourcesValue CONSTANT)
    Q_PROPERTY(QString hostResourceSummary READ hostResourceSummary CONSTANT)
    Q_PROPERTY(bool hasAndroidRuntime READ hasAndroidRuntime NOTIFY installationChanged)
    Q_PROPERTY(QString downloadSize READ downloadSize NOTIFY installationChanged)
    Q_PROPERTY(QString requiredFreeSpace READ requiredFreeSpace NOTIFY installationChanged)
    Q_PROPERTY(QString gameDisplayVersion READ gameDisplayVersion NOTIFY installationChanged)
    Q_PROPERTY(QString gameVersionSummary READ gameVersionSummary NOTIFY installationChanged)
    Q_PROPERTY(QString androidSystemSummary READ androidSystemSummary CONSTANT)
    Q_PROPERTY(QString emulatorVersion READ emulatorVersion CONSTANT)
    Q_PROPERTY(bool settingsLocked READ settingsLocked NOTIFY locksChanged)
    Q_PROPERTY(bool maintenanceLocked READ maintenanceLocked NOTIFY locksChanged)
    Q_PROPERTY(bool editionSelectionLocked READ maintenanceLocked NOTIFY locksChanged)
    Q_PROPERTY(bool runtimeSelectionLocked READ maintenanceLocked NOTIFY locksChanged)
    Q_PROPERTY(bool isNativeIPadRuntimeSelected READ isNativeIPadRuntimeSelected NOTIFY selectedRuntimeKindChanged)

    // The experimental native iPad runtime: the switch (fixed for the run) and the chosen
    // application. The descriptor is a map (bundleIdentifier, displayName, shortVersion,
    // buildVersion, executableName, architectures, signatureKind, path); absent values
    // are undefined in QML.
    Q_PROPERTY(bool nativeIPadRuntimeEnabled READ nativeIPadRuntimeEnabled CONSTANT)
    Q_PROPERTY(QVariant nativeIPadDescriptor READ nativeIPadDescriptorValue NOTIFY nativeIPadChanged)
    Q_PROPERTY(QVariant nativeIPadLastValidatedAt READ nativeIPadLastValidatedAtValue NOTIFY nativeIPadChanged)
    Q_PROPERTY(QVariant nativeIPadValidationError READ nativeIPadValidationErrorValue NOTIFY nativeIPadChanged)
    Q_PROPERTY(bool nativeIPadHasSavedState READ nativeIPadHasSavedState NOTIFY nativeIPadChanged)
    Q_PROPERTY(QVariant nativeIPadVersionSummary READ nativeIPadVersionSummaryValue NOTIFY nativeIPadChanged)

    // Runs the start-up sequence. Throws LauncherStartupError when the bundle's resources
    // are unusable; the launcher must then stop without a window.
    explicit LauncherModel(LauncherModelEnvironment environment = {}, QObject *parent = nullptr);
    // The services are held in unique_ptr members and go away with the model. Ending a running
    // session in an orderly way is the separate job of shutdown(), which is meant to be called
    // before the application quits.
    ~LauncherModel() override;

    // Observable state.
    Mode mode() const { return m_mode; }
    QString modeName() const;
    QString status() const { return m_status; }
    QString detail() const { return m_detail; }
    double progress() const { return m_progress; }
    QString progressBytes() const;
    bool licenseAccepted() const { return m_licenseAccepted; }
    void setLicenseAccepted(bool accepted);
    QString selectedProfileID() const { return m_selections->profileID(); }
    QString selectedEffectsQualityID() const { return m_selections->effectsQualityID(); }
    QString selectedLanguageID() const { return m_selections->languageID(); }
    int selectedMemoryMB() const;
    int selectedCPUCores() const;
    int selectedUIScalePercent() const { return m_selections->uiScalePercent(); }
    bool isPaused() const { return m_installation->isPaused(); }
    InstallerProgress::Phase installerPhase() const { return m_installation->installerPhase(); }
    QString installerPhaseName() const;
    bool installationWasCancelled() const { return m_installation->installationWasCancelled(); }
    const std::optional<LauncherFailure> &failure() const { return m_failure; }
    QVariant failureValue() const;
    LauncherHotkeyStatus hotkeyStatus() const { return m_hotkeyStatus; }
    QString hotkeyStatusName() const { return ::hotkeyStatusName(m_hotkeyStatus); }
    const std::optional<QString> &gameUpdateResultMessage() const { return m_installation->gameUpdateResultMessage(); }
    QVariant gameUpdateResultMessageValue() const;
    bool isGameUpdateAvailable() const { return m_installation->isGameUpdateAvailable(); }
    bool isCheckingGameUpdate() const { return m_installation->isCheckingGameUpdate(); }
    bool shouldShowTelemetryNotice() const { return m_shouldShowTelemetryNotice; }
    void setShouldShowTelemetryNotice(bool show);
    bool extendedDiagnosticsEnabled() const { return m_extendedDiagnosticsEnabled; }
    const std::optional<LaunchConfigurationSnapshot> &activeConfiguration() const { return m_activeConfiguration; }
    QVariant activeConfigurationValue() const;
    GameEdition selectedEdition() const { return m_selections->edition(); }
    QString selectedEditionID() const { return selectedEdition().id(); }
    const std::optional<GameRelease> &gameRelease() const { return m_installation->gameRelease(); }
    QVariant gameReleaseValue() const;
    bool installCancellationRequested() const { return m_installation->installCancellationRequested(); }
    GameRuntimeKind selectedRuntimeKind() const { return m_selections->runtimeKind(); }
    QString selectedRuntimeKindID() const { return selectedRuntimeKind().id(); }
    const std::optional<LauncherAnnouncement> &announcement() const { return m_announcement; }
    QVariant announcementValue() const;
    const QList<LauncherAnnouncement> &pendingAnnouncements() const { return m_pendingAnnouncements; }
    static constexpr qsizetype maximumPendingAnnouncements = 4;

    // Derived values.
    LaunchProfile selectedProfile() const;
    QVariant selectedProfileValue() const;
    GameLanguage selectedLanguage() const;
    QString selectedLanguageTitle() const { return selectedLanguage().title; }
    EffectsQuality selectedEffectsQuality() const;
    QString selectedEffectsQualityTitle() const { return selectedEffectsQuality().title(); }
    LaunchConfigurationSnapshot selectedConfiguration() const;
    QVariant selectedConfigurationValue() const;
    QList<int> availableMemoryMB() const;
    QList<int> availableCPUCores() const;
    QList<int> availableUIScalePercents() const;
    GuestResourceConfiguration recommendedResources() const;
    QVariant recommendedResourcesValue() const;
    QString hostResourceSummary() const;
    bool hasAndroidRuntime() const;
    QString downloadSize() const;
    QString requiredFreeSpace() const;
    QString gameDisplayVersion() const;
    QString gameVersionSummary() const;
    QString androidSystemSummary() const;
    QString emulatorVersion() const;
    bool settingsLocked() const;
    bool maintenanceLocked() const;
    bool isNativeIPadRuntimeSelected() const { return selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental; }
    // A session of either runtime is starting, running or stopping.
    bool isGameRunning() const { return anyRuntimeRunning(); }

    // Fixed for the run.
    const LauncherPaths &paths() const { return m_paths; }
    const ReleaseManifest &manifest() const { return m_manifest; }
    const InstallState &installState() const { return m_installation->installState(); }
    InstallerService &installer() { return m_installation->installer(); }
    AndroidRuntimeControllerAdapter &androidRuntime() { return *m_androidRuntime; }
    bool nativeIPadRuntimeEnabled() const { return m_nativeIPadRuntimeEnabled; }
    NativeIPadRuntimeController &nativeRuntime() { return *m_nativeRuntime; }

    // The chosen iPad application.
    const std::optional<NativeIPadAppDescriptor> &nativeIPadDescriptor() const { return m_nativeSelection->state().descriptor; }
    QVariant nativeIPadDescriptorValue() const;
    QVariant nativeIPadLastValidatedAtValue() const;
    std::optional<QString> nativeIPadValidationError() const;
    QVariant nativeIPadValidationErrorValue() const;
    // Read straight from the selection object, so the model has no second copy to keep in step.
    // The price is that nativeIPadChanged must be emitted after that object's state changes, since
    // five properties depend on it.
    bool nativeIPadHasSavedState() const { return m_nativeSelection->state().hasSavedState; }
    std::optional<QString> nativeIPadVersionSummary() const;
    QVariant nativeIPadVersionSummaryValue() const;

    // Asks the user for an application bundle: called with the prompt and a function
    // that takes the chosen bundle; a cancelled choice never calls it. The window sets
    // its open panel here; without one, choosing does nothing.
    using ApplicationBundleChooser = std::function<void(const QString &prompt, std::function<void(const QUrl &)> chosen)>;
    // The function is kept until it is replaced, so anything it captures must stay valid that
    // long. Passing an empty function takes the chooser away again, for instance when the window
    // that supplied it closes.
    void setApplicationBundleChooser(ApplicationBundleChooser chooser) { m_chooseApplicationBundle = std::move(chooser); }

    // The native iPad application; each does nothing when its guard does not hold.
    Q_INVOKABLE void chooseNativeIPadApplication();
    Q_INVOKABLE void revalidateNativeIPadApplication();
    Q_INVOKABLE void forgetNativeIPadApplication();

    // Selections; each does nothing when its guard does not hold.
    void selectEdition(GameEdition edition);
    // The overload for QML, which knows editions by their id strings. The one taking a GameEdition
    // is not invokable and serves C++ callers; selectRuntime is split in the same way.
    Q_INVOKABLE void selectEdition(const QString &editionID);
    Q_INVOKABLE void selectProfile(const QString &id);
    Q_INVOKABLE void selectEffectsQuality(const QString &rawValue);
    Q_INVOKABLE void selectLanguage(const QString &id);
    Q_INVOKABLE void selectMemoryMB(int megabytes);
    Q_INVOKABLE void selectCPUCores(int cores);
    Q_INVOKABLE void selectUIScalePercent(int percent);
    Q_INVOKABLE void applyRecommendedResources();
    void selectRuntime(GameRuntimeKind kind);
    Q_INVOKABLE void selectRuntime(const QString &kindID);

    // Hotkeys.
    Q_INVOKABLE void refreshHotkeyStatus();
    QVariantList hotkeyBindings() const;
    QString hotkeySummary() const;
    const HotkeyKeymap &hotkeyKeymap() const;
    // Each returns why nothing changed ("" once the new keys are stored); a change takes
    // effect at the next play and is refused while a session runs.
    Q_INVOKABLE QString bindHotkey(const QString &action, int keyCode);
    // The key of a window key event, by its platform's native codes.
    Q_INVOKABLE QString bindHotkeyToKeyEvent(const QString &action, quint32 nativeScanCode, quint32 nativeVirtualKey);
    Q_INVOKABLE QString turnOffHotkey(const QString &action);
    Q_INVOKABLE QString restoreDefaultHotkeys();
    Q_INVOKABLE void requestInputPermissions();
    // Diagnostics consent.
    Q_INVOKABLE void completeTelemetryNotice(bool extendedDiagnostics);
    Q_INVOKABLE void setExtendedDiagnosticsEnabled(bool enabled);
    // Removes the announcement on screen and shows the next waiting one.
    Q_INVOKABLE void dismissAnnouncement();
    // The window shows the model (its first frame is on screen): asks once for the start-up
    // announcement, whose network set-up would otherwise be paid before that frame.
    void windowPresented();

    // Folders.
    Q_INVOKABLE void openDataFolder();
    Q_INVOKABLE void openLog();

    // Install, repair, update and reset.
    Q_INVOKABLE void install(bool repair = false);
    Q_INVOKABLE void repair();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void cancelInstall();
    Q_INVOKABLE void refreshGameUpdateAvailability();
    Q_INVOKABLE void updateGame();
    Q_INVOKABLE void dismissGameUpdateResult();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void recoverFromFailure();

    // Game sessions.
    Q_INVOKABLE void play();
    Q_INVOKABLE void stopGame();
    // Ends everything before the application quits. The mode is left as it is.
    Q_INVOKABLE void shutdown();

    // Why the last flow asked for (install, repair, update, update check, reset, play) did not
    // start, in the user's words; empty when it started.
    const QString &refusal() const { return m_refusal; }
    // Why the last update check offered nothing because it failed (a refused older release, an
    // untrusted feed, no connection, another launcher's folder); none while checking and after a
    // check that answered. The window stays silent about it; the command line says it.
    const std::optional<QString> &gameUpdateCheckError() const { return m_installation->gameUpdateCheckError(); }
    // Whether the consent fields reflect the user's answer: only with a real session
    // measurement, which reads the stored consent.
    bool knowsTelemetryConsent() const { return m_measurementKnowsConsent; }

signals:
    void modeChanged();
    void statusChanged();
    void detailChanged();
    void progressChanged();
    void licenseAcceptedChanged();
    void selectedProfileIDChanged();
    void selectedEffectsQualityIDChanged();
    void selectedLanguageIDChanged();
    void selectedMemoryMBChanged();
    void selectedCPUCoresChanged();
    void selectedUIScalePercentChanged();
    void isPausedChanged();
    void installerPhaseChanged();
    void installationWasCancelledChanged();
    void failureChanged();
    void hotkeyStatusChanged();
    void hotkeyBindingsChanged();
    void gameUpdateResultMessageChanged();
    void isGameUpdateAvailableChanged();
    void isCheckingGameUpdateChanged();
    void shouldShowTelemetryNoticeChanged();
    void extendedDiagnosticsEnabledChanged();
    void activeConfigurationChanged();
    void selectedEditionChanged();
    void gameReleaseChanged();
    void installCancellationRequestedChanged();
    void selectedRuntimeKindChanged();
    void announcementChanged();
    void nativeIPadChanged();
    // Derived values.
    void selectionsChanged();
    void installationChanged();
    void locksChanged();

private:
    void fail(const QString &message, LauncherFailureOrigin origin);
    void applySelectedRuntimePresentation();
    static bool installationLooksReady(const InstallState &state, const LauncherPaths &paths, GameEdition edition,
                                       const std::optional<GameRelease> &gameRelease);
    bool anyRuntimeRunning() const;

    // The installation flow's screen.
    void forwardInstallationSignals();
    void showFlowStarted(const QString &status, const QString &detail) override;
    void showProgress(double fraction, const QString &status) override;
    void showFlowFinished(const QString &status, const QString &detail) override;
    void showSelectedRuntime() override;
    void showTexts(const QString &status, const QString &detail) override;
    void showFailure(const QString &message, LauncherFailureOrigin origin) override;
    // What the launcher log gained since the session began (its last 64 KiB at most).
    QString sessionLog() const;
    // True when the Android runtime is selected (the maintenance flows serve only it) and
    // nothing runs; otherwise records why in `refusal` and returns false.
    bool maintenanceAllowed();
    bool refuse(const char *key);
    // The guard of the update check (`applying` false) and of the update itself.
    bool updateFlowAllowed(bool applying);

    void handle(const RuntimeEvent &event);
    // The controller of a runtime kind; every session operation goes through it.
    GameRuntimeSessionControlling &runtime(GameRuntimeKind kind) const;
    // Readies the model for a session of the selected runtime and returns what to launch;
    // throws when the session cannot start.
    RuntimeLaunchConfiguration prepareLaunch();
    RuntimeLaunchConfiguration prepareAndroidLaunch();
    RuntimeLaunchConfiguration prepareNativeLaunch();
    // The guard shared by the native application's operations.
    bool nativeApplicationChangeAllowed() const;
    void validateAndPersistNativeApplication(const QUrl &url);
    void recordNativeError(const QString &message);
    SessionAssistance::Target assistanceTarget() const;
    void receiveAnnouncement(const LauncherAnnouncement &announcement);

    // Field setters: assign, then notify only on a change.
    void setMode(Mode mode);
    void setStatus(const QString &status);
    void setDetail(const QString &detail);
    void setProgress(double progress);
    void setFailure(const std::optional<LauncherFailure> &failure);
    void setHotkeyStatus(LauncherHotkeyStatus status);
    void setExtendedDiagnostics(bool enabled);
    void setActiveConfiguration(const std::optional<LaunchConfigurationSnapshot> &configuration);

    // Observable state.
    Mode m_mode = Mode::needsInstall;
    QString m_status = QStringLiteral("Preparing\u2026");
    QString m_detail;
    double m_progress = 0;
    bool m_licenseAccepted = false;
    std::optional<LauncherFailure> m_failure;
    LauncherHotkeyStatus m_hotkeyStatus = LauncherHotkeyStatus::permissionRequired;
    bool m_shouldShowTelemetryNotice = false;
    bool m_extendedDiagnosticsEnabled = false;
    std::optional<LaunchConfigurationSnapshot> m_activeConfiguration;
    std::optional<LauncherAnnouncement> m_announcement;
    QList<LauncherAnnouncement> m_pendingAnnouncements;
    bool m_askedForStartupAnnouncement = false;

    // Not observable.
    std::unique_ptr<QSettings> m_ownedDefaults;
    QSettings *m_defaults = nullptr;
    std::unique_ptr<HotkeyKeymapSettings> m_hotkeyKeys;
    std::unique_ptr<SavedSelections> m_selections;
    std::function<bool(const QUrl &)> m_openURL;
    std::shared_ptr<const HostFacts> m_hostFacts;
    std::unique_ptr<SessionAssistance> m_assistance;
    std::unique_ptr<SessionMeasurement> m_measurement;
    LauncherPaths m_paths;
    ReleaseManifest m_manifest;
    std::unique_ptr<InstallationFlow> m_installation;
    std::unique_ptr<AndroidRuntimeControllerAdapter> m_androidRuntime;
    bool m_nativeIPadRuntimeEnabled = false;
    std::unique_ptr<NativeIPadRuntimeController> m_nativeRuntime;
    std::unique_ptr<NativeIPadApplicationSelection> m_nativeSelection;
    ApplicationBundleChooser m_chooseApplicationBundle;
    std::optional<GameRuntimeKind> m_activeRuntimeKind;
    std::optional<qint32> m_emulatorPID;
    // Counts the sessions launched: only the latest one's events are handled.
    quint64 m_runtimeSession = 0;
    bool m_runtimeHadError = false;
    bool m_stopRequested = false;
    // Where the launcher log ended when the session began: its tools' errors come after.
    qint64 m_sessionLogStart = 0;
    std::optional<LaunchProfile> m_launchProfile;
    std::optional<EffectsQuality> m_launchEffectsQuality;
    bool m_hotkeyEventTapActive = false;
    bool m_hotkeyEventTapAttemptFailed = false;
    bool m_measurementKnowsConsent = false;
    QString m_refusal;
    // The data root, held from play until the session's last event.
    std::shared_ptr<DataRootLock> m_sessionLock;
};
