/*
 * Holds the launcher's state for its views and decides which action may start when. The mode is
 * the centre: the locks are derived from it, and selections, maintenance and play check them
 * before they hand work to the installation flow or to one of the two runtime controllers.
 * Installation results come back through the screen methods, session events through handle(), and
 * both end in setters that signal changes. A session holds the data root's lock from its
 * preparation until it has stopped, or until its launch failed. A refused action leaves its reason
 * in m_refusal.
 */
#include "LauncherModel.h"

#include "AnnouncementPictures.h"
#include "Assign.h"
#include "DesktopLink.h"
#include "FileOperations.h"
#include "HostKeyCodes.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "LauncherMetadata.h"
#include "NativeApplicationPresentation.h"
#include "NativeIPadDiagnostics.h"
#include "ReleaseFiles.h"
#include "RememberedHostFacts.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace {

// Called while the model's fields are being initialised. Any error becomes a LauncherStartupError,
// so whoever builds the model has one type to catch for unusable resources.
LauncherPaths resolvePaths(const LauncherModelEnvironment &environment)
{
    try {
        return LauncherPaths::resolve(environment.dataRoot, environment.resources);
    } catch (const std::exception &error) {
        throw LauncherStartupError(QStringLiteral("Launcher resources are invalid: ") + errorDescription(error));
    }
}

// Needs the resolved paths, so m_paths has to stay declared before m_manifest. A manifest that
// cannot be loaded stops the construction in the same way as bad paths.
ReleaseManifest loadManifest(const LauncherPaths &paths)
{
    try {
        return SystemServices::loadManifest(paths.manifest());
    } catch (const std::exception &error) {
        throw LauncherStartupError(QStringLiteral("Launcher resources are invalid: ") + errorDescription(error));
    }
}

// A value the views read as undefined when absent.
template <typename T>
QVariant optionalValue(const std::optional<T> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QString phaseName(InstallerProgress::Phase phase)
{
    // The names are fixed identifiers and not translated. The switch has no default, so a compiler
    // can warn when a new phase is not handled; the empty string below is for a value outside the
    // list.
    switch (phase) {
    case InstallerProgress::Phase::checking: return QStringLiteral("checking");
    case InstallerProgress::Phase::downloading: return QStringLiteral("downloading");
    case InstallerProgress::Phase::extracting: return QStringLiteral("extracting");
    case InstallerProgress::Phase::creatingAVD: return QStringLiteral("creatingAVD");
    case InstallerProgress::Phase::installingGame: return QStringLiteral("installingGame");
    case InstallerProgress::Phase::finished: return QStringLiteral("finished");
    case InstallerProgress::Phase::paused: return QStringLiteral("paused");
    }
    return {};
}
}

// Parts that the environment leaves out are replaced by working defaults: the desktop opens URLs,
// and inactive objects take the place of assistance and measurement. The rest of the model can
// therefore call them without checking for null.
LauncherModel::LauncherModel(LauncherModelEnvironment environment, QObject *parent)
    : QObject(parent),
      m_openURL(environment.openURL ? std::move(environment.openURL) : openWithDesktop),
      m_hostFacts(std::make_shared<RememberedHostFacts>(environment.host.facts)),
      m_assistance(environment.assistance ? std::move(environment.assistance)
                                          : std::make_unique<InactiveSessionAssistance>()),
      m_measurement(environment.measurement ? std::move(environment.measurement)
                                            : std::make_unique<InactiveSessionMeasurement>()),
      m_paths(resolvePaths(environment)),
      m_manifest(loadManifest(m_paths))
{
    // Settings passed in are borrowed and must outlive the model; otherwise it creates and owns
    // its own. Either way m_defaults is valid before the hotkeys and selections below take a
    // reference to it.
    if (environment.defaults) {
        m_defaults = environment.defaults;
    } else {
        m_ownedDefaults = std::make_unique<QSettings>();
        m_defaults = m_ownedDefaults.get();
    }
    m_hotkeyKeys = std::make_unique<HotkeyKeymapSettings>(*m_defaults, m_paths.launcherLog());

    // An unset variable stays an empty optional, which keeps "not set" apart from whatever value
    // was set when the switch is worked out.
    std::optional<QString> nativeSwitch;
    if (qEnvironmentVariableIsSet(ExperimentalFeatures::nativeIPadRuntimeEnvironmentVariable))
        nativeSwitch = qEnvironmentVariable(ExperimentalFeatures::nativeIPadRuntimeEnvironmentVariable);
    m_nativeIPadRuntimeEnabled = ExperimentalFeatures::nativeIPadRuntimeEnabled(nativeSwitch, *m_defaults);
    // The selections have to exist before the installation flow, which is built for the selected
    // edition.
    m_selections = std::make_unique<SavedSelections>(*m_defaults, m_manifest, m_hostFacts, m_nativeIPadRuntimeEnabled);

    // One view of the host for the model and its services: its size is asked once.
    environment.host.facts = m_hostFacts;
    // The flow sees the model only through this interface and keeps the reference, so it must not
    // outlive the model. The destructor ends it explicitly.
    InstallationScreen &screen = *this;
    m_installation = std::make_unique<InstallationFlow>(m_paths, m_manifest, environment.host, selectedEdition(), screen);
    // Connected before anything below can change the flow, so no change is missed by the views.
    forwardInstallationSignals();
    m_androidRuntime = std::make_unique<AndroidRuntimeControllerAdapter>(
        std::make_unique<RuntimeController>(m_paths, environment.host));

    const NativeIPadRuntimeValidator nativeValidator = NativeIPadRuntimeValidator::withTools(environment.host.tools);
    m_nativeRuntime = std::make_unique<NativeIPadRuntimeController>(
        NativeIPadRuntimeController::systemWorkspace(environment.host.tools), nativeValidator);
    m_nativeSelection = std::make_unique<NativeIPadApplicationSelection>(
        NativeIPadRuntimeStateStore(m_paths.nativeIPadStateFile()), nativeValidator);
    // With the switch off the state file is neither read nor written.
    m_nativeSelection->restore(m_nativeIPadRuntimeEnabled);

    // The inactive measurement has no consent to ask about; the type check records whether a real
    // one was supplied.
    m_measurementKnowsConsent = !dynamic_cast<InactiveSessionMeasurement *>(m_measurement.get());
    m_shouldShowTelemetryNotice = m_measurement->shouldShowNotice();
    m_extendedDiagnosticsEnabled = m_measurement->isExtendedDiagnosticsEnabled();

    // Chooses the first mode and its texts. It reads the installation, the selections and the
    // restored native application, so it has to come after all three.
    applySelectedRuntimePresentation();
    if (selectedRuntimeKind() == GameRuntimeKind::androidEmulator)
        refreshHotkeyStatus();
    // Both observers may be called after the model is gone, hence the guarded pointer. They are
    // registered last, once everything they touch has been built.
    QPointer<LauncherModel> self(this);
    m_assistance->observeStatus([self](bool eventTapActive, bool eventTapAttemptFailed) {
        if (!self)
            return;
        self->m_hotkeyEventTapActive = eventTapActive;
        self->m_hotkeyEventTapAttemptFailed = eventTapAttemptFailed;
        self->refreshHotkeyStatus();
    });
    m_measurement->observeAnnouncements([self](const LauncherAnnouncement &announcement) {
        if (self)
            self->receiveAnnouncement(announcement);
    });
}

LauncherModel::~LauncherModel()
{
    // The services' queues finish their step before the model's fields go away.
    m_androidRuntime.reset();
    m_installation.reset();
}

// ---- Setters ----

void LauncherModel::setMode(Mode mode)
{
    if (m_mode == mode)
        return;
    // The locks are derived from the mode, so they are read before and after the change. Going
    // from ready to installing closes the maintenance lock and sends locksChanged; going from
    // launching to playing leaves both locks closed and sends modeChanged alone.
    const bool settings = settingsLocked(), maintenance = maintenanceLocked();
    m_mode = mode;
    emit modeChanged();
    if (settings != settingsLocked() || maintenance != maintenanceLocked())
        emit locksChanged();
}
void LauncherModel::setStatus(const QString &status)
{
    if (assign(m_status, status))
        emit statusChanged();
}
void LauncherModel::setDetail(const QString &detail)
{
    if (assign(m_detail, detail))
        emit detailChanged();
}
void LauncherModel::setProgress(double progress)
{
    if (assign(m_progress, progress))
        emit progressChanged();
}

QString LauncherModel::progressBytes() const
{
    // The flow keeps its last byte counts after it has ended, so the mode is checked too. A total
    // of zero or less means that there is no amount to show yet.
    if (m_mode != Mode::installing || m_installation->progressBytesTotal() <= 0)
        return QString();
    return LauncherL10n::format(QStringLiteral("install.progress.bytes"),
                                {LauncherMetadata::byteCount(m_installation->progressBytesDone()),
                                 LauncherMetadata::byteCount(m_installation->progressBytesTotal())});
}
void LauncherModel::setLicenseAccepted(bool accepted)
{
    if (assign(m_licenseAccepted, accepted))
        emit licenseAcceptedChanged();
}
void LauncherModel::setFailure(const std::optional<LauncherFailure> &failure)
{
    if (assign(m_failure, failure))
        emit failureChanged();
}
void LauncherModel::setHotkeyStatus(LauncherHotkeyStatus status)
{
    if (assign(m_hotkeyStatus, status))
        emit hotkeyStatusChanged();
}
void LauncherModel::setShouldShowTelemetryNotice(bool show)
{
    if (assign(m_shouldShowTelemetryNotice, show))
        emit shouldShowTelemetryNoticeChanged();
}
void LauncherModel::setExtendedDiagnostics(bool enabled)
{
    if (assign(m_extendedDiagnosticsEnabled, enabled))
        emit extendedDiagnosticsEnabledChanged();
}
void LauncherModel::setActiveConfiguration(const std::optional<LaunchConfigurationSnapshot> &configuration)
{
    if (assign(m_activeConfiguration, configuration))
        emit activeConfigurationChanged();
}

// ---- Property values for the views ----

QString LauncherModel::modeName() const
{
    // The text is the enumerator's own name, for example "needsInstall", so renaming an enumerator
    // changes what the views receive.
    return QString::fromLatin1(QMetaEnum::fromType<Mode>().valueToKey(int(m_mode)));
}

QString LauncherModel::installerPhaseName() const { return phaseName(installerPhase()); }

QVariant LauncherModel::failureValue() const
{
    // Without a failure the views read undefined. The recovery action is not stored but asked of
    // the failure each time, and recoverFromFailure() asks the same way, so the button shown and
    // the action taken agree.
    if (!m_failure)
        return {};
    return QVariantMap{{QStringLiteral("origin"), originName(m_failure->origin)},
                       {QStringLiteral("technicalDetails"), m_failure->technicalDetails},
                       {QStringLiteral("recoveryAction"), recoveryActionName(m_failure->recoveryAction())}};
}

QVariant LauncherModel::gameUpdateResultMessageValue() const
{
    return optionalValue(gameUpdateResultMessage());
}

namespace {
QVariant snapshotValue(const LaunchConfigurationSnapshot &s)
{
    return QVariantMap{{QStringLiteral("languageTitle"), s.languageTitle},
                       {QStringLiteral("resolution"), s.resolution},
                       {QStringLiteral("effectsQualityTitle"), s.effectsQualityTitle},
                       {QStringLiteral("uiScalePercent"), s.uiScalePercent},
                       {QStringLiteral("memoryMB"), s.memoryMB},
                       {QStringLiteral("cpuCores"), s.cpuCores},
                       {QStringLiteral("compactSummary"), s.compactSummary()},
                       {QStringLiteral("fullSummary"), s.fullSummary()}};
}
}

QVariant LauncherModel::activeConfigurationValue() const
{
    // Present only for Android sessions: a native launch clears it, since the graphics and
    // resource settings are not part of its launch configuration.
    return m_activeConfiguration ? snapshotValue(*m_activeConfiguration) : QVariant();
}

QVariant LauncherModel::gameReleaseValue() const
{
    const std::optional<GameRelease> &release = gameRelease();
    if (!release)
        return {};
    return QVariantMap{{QStringLiteral("packageName"), release->packageName},
                       {QStringLiteral("version"), release->version},
                       {QStringLiteral("versionCode"), optionalValue(release->versionCode)}};
}

// ---- Derived values ----

LaunchProfile LauncherModel::selectedProfile() const
{
    // An id that the manifest does not list falls back to the first profile, so the manifest must
    // hold at least one.
    for (const LaunchProfile &profile : m_manifest.profiles)
        if (profile.id == selectedProfileID())
            return profile;
    return m_manifest.profiles.first();
}

QVariant LauncherModel::selectedProfileValue() const
{
    const LaunchProfile p = selectedProfile();
    return QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("title"), p.title},
                       {QStringLiteral("resolution"), p.displayResolution()}};
}

GameLanguage LauncherModel::selectedLanguage() const { return GameLanguage::language(selectedLanguageID()); }
EffectsQuality LauncherModel::selectedEffectsQuality() const { return EffectsQuality::selection(selectedEffectsQualityID()); }

LaunchConfigurationSnapshot LauncherModel::selectedConfiguration() const
{
    // The values are matched by position to the snapshot's fields: language, resolution, effects,
    // scale, memory, cores. Two neighbouring integers that were swapped would still compile.
    return {selectedLanguage().title, selectedProfile().displayResolution(), selectedEffectsQuality().title(),
            selectedUIScalePercent(), selectedMemoryMB(), selectedCPUCores()};
}

int LauncherModel::selectedMemoryMB() const { return m_selections->memoryMB(); }
int LauncherModel::selectedCPUCores() const { return m_selections->cpuCores(); }
QVariant LauncherModel::selectedConfigurationValue() const { return snapshotValue(selectedConfiguration()); }

QList<int> LauncherModel::availableMemoryMB() const { return m_selections->availableMemoryMB(); }
QList<int> LauncherModel::availableCPUCores() const { return m_selections->availableCPUCores(); }
QList<int> LauncherModel::availableUIScalePercents() const { return InterfaceScaleOptions::percentages(); }
GuestResourceConfiguration LauncherModel::recommendedResources() const
{
    return GuestResourceOptions::recommended(m_hostFacts->physicalMemoryBytes(), m_hostFacts->processorCount());
}
QVariant LauncherModel::recommendedResourcesValue() const
{
    const GuestResourceConfiguration r = recommendedResources();
    return QVariantMap{{QStringLiteral("memoryMB"), r.memoryMB}, {QStringLiteral("cpuCores"), r.cpuCores}};
}

QString LauncherModel::hostResourceSummary() const
{
    // The shift by 30 turns bytes into whole GiB and drops the rest: 17179869184 bytes give 16,
    // and one byte less gives 15.
    return LauncherL10n::format(QStringLiteral("settings.performance.host_format"),
                                {qint64(m_hostFacts->physicalMemoryBytes() >> 30), m_hostFacts->processorCount()});
}

bool LauncherModel::hasAndroidRuntime() const
{
    // Asks for the runtime alone and not for a game: the recorded state must say it is ready, and
    // the tools and the AVD's file must really be there. Another edition's game can thus be
    // missing while this is true.
    return installState().isRuntimeReady() && FileOperations::isExecutableFile(m_paths.adb()) && FileOperations::isExecutableFile(m_paths.emulator())
        && QFileInfo::exists(m_paths.avdINI());
}

QString LauncherModel::downloadSize() const
{
    // The runtime's share is zero when it is installed already. The global edition adds nothing to
    // it, another edition adds its APKs: with 2 GB for the runtime and 1 GB of APKs the sum is 3
    // GB, or 1 GB once the runtime is there. An unknown release has no size, so a text stands in
    // its place.
    qint64 total = hasAndroidRuntime() ? 0 : LauncherMetadata::totalDownloadBytes(m_manifest);
    if (selectedEdition() != GameEdition::global) {
        if (!gameRelease())
            return LauncherL10n::text(QStringLiteral("edition.download_on_selection"));
        total += gameRelease()->totalAPKBytes();
    }
    return LauncherMetadata::byteCount(total);
}

QString LauncherModel::requiredFreeSpace() const
{
    const qint64 apkBytes = gameRelease() ? gameRelease()->totalAPKBytes() : 0;
    // With the runtime in place only the game needs room: twice the APKs' size, but not less than
    // the installer's minimum. APKs of 3 GB therefore ask for at least 6 GB. Without a known
    // release the size is zero and the minimum applies.
    if (hasAndroidRuntime())
        return LauncherMetadata::byteCount(std::max(InstallerService::minimumGameFreeBytes, 2 * apkBytes));
    return LauncherMetadata::byteCount(m_manifest.minimumFreeBytes);
}

QString LauncherModel::gameDisplayVersion() const
{
    // A dash stands for a release that is not known.
    return gameRelease() ? LauncherMetadata::gameDisplayVersion(gameRelease()->version) : QStringLiteral("\u2014");
}

QString LauncherModel::gameVersionSummary() const
{
    if (!gameRelease())
        return selectedEdition().title();
    return selectedEdition().title() + QStringLiteral(" \u00B7 ") + gameDisplayVersion();
}

QString LauncherModel::androidSystemSummary() const
{
    // The API level is read out of the manifest and may not be found there; a question mark then
    // keeps the sentence whole.
    return LauncherL10n::format(QStringLiteral("install.android_api_format"),
                                {LauncherMetadata::androidAPILevel(m_manifest).value_or(QStringLiteral("?"))});
}

QString LauncherModel::emulatorVersion() const
{
    return LauncherMetadata::componentVersion(QStringLiteral("emulator"), m_manifest).value_or(QStringLiteral("?"));
}

bool LauncherModel::settingsLocked() const
{
    // An installation does not lock the settings, so language and graphics can be changed while it
    // downloads.
    return m_mode == Mode::launching || m_mode == Mode::playing || m_mode == Mode::stopping;
}

bool LauncherModel::maintenanceLocked() const
{
    // Includes the settings lock, so whatever closes that one closes this one too. A running
    // update check is the one part that does not follow from the mode.
    return m_mode == Mode::installing || isCheckingGameUpdate() || settingsLocked();
}

bool LauncherModel::anyRuntimeRunning() const
{
    const auto &kinds = GameRuntimeKind::allCases();
    // Asks the controllers and not the mode. After an error the mode is failed, whatever the
    // runtime itself is still doing, and nothing new may start on top of it.
    return std::any_of(kinds.begin(), kinds.end(), [this](GameRuntimeKind kind) { return runtime(kind).isRunning(); });
}

bool LauncherModel::refuse(const char *key)
{
    // Returns false so that a check can store the reason and give up in one statement.
    m_refusal = LauncherL10n::text(QString::fromLatin1(key));
    return false;
}

bool LauncherModel::maintenanceAllowed()
{
    // The order picks the reason the player reads. A running game also closes the maintenance
    // lock, so it is tested first and named as such instead of as maintenance.
    m_refusal.clear();
    if (selectedRuntimeKind() != GameRuntimeKind::androidEmulator)
        return refuse("refusal.native_runtime");
    if (anyRuntimeRunning())
        return refuse("refusal.game_running");
    if (maintenanceLocked())
        return refuse("refusal.maintenance_running");
    return true;
}

// ---- Presentation of the installation ----

bool LauncherModel::installationLooksReady(const InstallState &state, const LauncherPaths &paths, GameEdition edition,
                                           const std::optional<GameRelease> &gameRelease)
{
    // Readiness is judged for one edition and one release, and the recorded state is not enough:
    // the two tools must be executable and the AVD's file must exist, so files deleted by hand
    // lead back to the installation.
    if (!gameRelease || !state.isReady(edition, *gameRelease))
        return false;
    if (!FileOperations::isExecutableFile(paths.adb()) || !FileOperations::isExecutableFile(paths.emulator()))
        return false;
    return QFileInfo::exists(paths.avdINI());
}

void LauncherModel::applySelectedRuntimePresentation()
{
    // Rebuilds mode and texts from what is installed or chosen, for example after a switch of
    // runtime or edition and after a stopped flow. It also clears the cancellation mark, so a
    // caller that wants the mark has to set it afterwards. The failure record is left to the
    // caller.
    m_activeRuntimeKind.reset();
    setProgress(0);
    m_installation->forgetCancellation();
    if (selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental) {
        if (nativeIPadDescriptor()) {
            setMode(Mode::ready);
            setStatus(LauncherL10n::text(QStringLiteral("native_ipad.ready.title")));
            setDetail(LauncherL10n::text(QStringLiteral("native_ipad.ready.description")));
        } else {
            setMode(Mode::needsInstall);
            setStatus(LauncherL10n::text(QStringLiteral("native_ipad.not_selected.title")));
            // A reason why the last application was turned down is more useful than the general
            // hint and takes its place.
            setDetail(nativeIPadValidationError().value_or(
                LauncherL10n::text(QStringLiteral("native_ipad.not_selected.description"))));
        }
    } else if (installationLooksReady(installState(), m_paths, selectedEdition(), gameRelease())) {
        setMode(Mode::ready);
        setStatus(InstallationFlow::readyStatus);
        setDetail(InstallationFlow::readyDetail);
    } else {
        setMode(Mode::needsInstall);
        setStatus(QStringLiteral("Initial installation required"));
        setDetail(QStringLiteral("Android components will be downloaded directly from ")
                  + KestrelynIdentity::officialSDKHost() + QLatin1Char('.'));
    }
}

void LauncherModel::fail(const QString &message, LauncherFailureOrigin origin)
{
    // Only shows the failure. It neither stops a runtime nor releases the data root, so callers do
    // that themselves or leave it to the session's last event.
    setMode(Mode::failed);
    setStatus(QStringLiteral("Unable to continue"));
    setDetail(message);
    setFailure(LauncherFailure{origin, message});
}

QString LauncherModel::sessionLog() const
{
    // The tail is enough for the last error line; a long session's log is not read whole.
    constexpr qint64 tail = 64 * 1024;
    QFile log(m_paths.launcherLog());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Starts at the session's own beginning or 64 KiB before the end, whichever is later. In a log
    // of 307200 bytes, a session begun at 100000 is read from 241664, and one begun at 290000 from
    // there. For a log shorter than the tail the difference is negative and the session's start
    // wins.
    const qint64 from = std::max(m_sessionLogStart, log.size() - tail);
    if (!log.seek(from))
        return {};
    return QString::fromUtf8(log.read(tail));
}

// ---- Selections ----

void LauncherModel::selectEdition(const QString &editionID)
{
    // An id that names no edition is ignored.
    if (const auto edition = GameEdition::fromId(editionID))
        selectEdition(*edition);
}

void LauncherModel::selectEdition(GameEdition edition)
{
    // The choice is stored by the last condition, so it happens only after all the others have let
    // it through. The same edition again does nothing.
    if (selectedRuntimeKind() != GameRuntimeKind::androidEmulator || edition == selectedEdition()
        || maintenanceLocked() || anyRuntimeRunning() || !m_selections->chooseEdition(edition))
        return;
    emit selectedEditionChanged();
    emit installationChanged();
    setFailure(std::nullopt);
    // The offer belongs to the old edition and goes first. The installation is then read for the
    // new one, and the view is built from that result.
    m_installation->forgetGameUpdate();
    m_installation->reload(selectedEdition());
    applySelectedRuntimePresentation();
    // When only the edition's game is missing it is installed without another press, and no
    // licence is asked for because the runtime is already there. When the game is there, an update
    // check follows.
    if (m_mode == Mode::needsInstall && hasAndroidRuntime())
        install(false);
    else if (m_mode == Mode::ready)
        refreshGameUpdateAvailability();
}

void LauncherModel::selectProfile(const QString &id)
{
    // The selection methods from here to the interface scale share this shape. The lock is tested
    // first, because the choose call stores the value; when that call returns false nothing is
    // announced. A success signals the single value and then the selections as a whole.
    if (settingsLocked() || !m_selections->chooseProfile(id))
        return;
    emit selectedProfileIDChanged();
    emit selectionsChanged();
}

void LauncherModel::selectEffectsQuality(const QString &rawValue)
{
    if (settingsLocked() || !m_selections->chooseEffectsQuality(rawValue))
        return;
    emit selectedEffectsQualityIDChanged();
    emit selectionsChanged();
}

void LauncherModel::selectLanguage(const QString &id)
{
    if (settingsLocked() || !m_selections->chooseLanguage(id))
        return;
    emit selectedLanguageIDChanged();
    emit selectionsChanged();
}

void LauncherModel::selectMemoryMB(int megabytes)
{
    if (settingsLocked() || !m_selections->chooseMemoryMB(megabytes))
        return;
    emit selectedMemoryMBChanged();
    emit selectionsChanged();
}

void LauncherModel::selectCPUCores(int cores)
{
    if (settingsLocked() || !m_selections->chooseCPUCores(cores))
        return;
    emit selectedCPUCoresChanged();
    emit selectionsChanged();
}

void LauncherModel::selectUIScalePercent(int percent)
{
    if (settingsLocked() || !m_selections->chooseUIScalePercent(percent))
        return;
    emit selectedUIScalePercentChanged();
    emit selectionsChanged();
}

void LauncherModel::applyRecommendedResources()
{
    if (settingsLocked())
        return;
    // Both values go through their own selection methods, so each is stored and signalled by
    // itself, and one that cannot be chosen does not hold back the other.
    const GuestResourceConfiguration recommended = recommendedResources();
    selectMemoryMB(recommended.memoryMB);
    selectCPUCores(recommended.cpuCores);
}

void LauncherModel::selectRuntime(const QString &kindID)
{
    if (const auto kind = GameRuntimeKind::fromId(kindID))
        selectRuntime(*kind);
}

void LauncherModel::selectRuntime(GameRuntimeKind kind)
{
    // The choice is stored only when the rules of GameRuntimeSelection allow the change with the
    // present locks and running sessions.
    if (kind == selectedRuntimeKind()
        || !GameRuntimeSelection::canSelect(kind, m_nativeIPadRuntimeEnabled, maintenanceLocked(),
                                            runtime(GameRuntimeKind::androidEmulator).isRunning(),
                                            runtime(GameRuntimeKind::nativeIPadExperimental).isRunning())
        || !m_selections->chooseRuntime(kind))
        return;
    emit selectedRuntimeKindChanged();
    setFailure(std::nullopt);
    setActiveConfiguration(std::nullopt);
    // What belongs to the previous runtime is cleared before the new view is built: its update
    // offer, its session's settings and its assistance.
    m_installation->forgetGameUpdateCheck();
    m_assistance->stopAll();
    applySelectedRuntimePresentation();
    if (kind == GameRuntimeKind::androidEmulator)
        refreshHotkeyStatus();
}

// ---- Hotkeys and consent ----

void LauncherModel::refreshHotkeyStatus()
{
    // The status describes the permissions that the Android session's hotkeys need. For the native
    // runtime there is nothing to ask for, so it is always shown as ready.
    if (selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental)
        return setHotkeyStatus(LauncherHotkeyStatus::ready);
    setHotkeyStatus(LauncherHotkeyPresentation::status(
        m_assistance->permissionFacts(m_hotkeyEventTapActive, m_hotkeyEventTapAttemptFailed)));
}

QVariantList LauncherModel::hotkeyBindings() const
{
    // The label comes from the player's keyboard layout where the assistance knows one; rows()
    // handles a key without a label.
    return m_hotkeyKeys->rows([this](std::uint16_t key) { return m_assistance->keyLabel(key); });
}

QString LauncherModel::hotkeySummary() const
{
    return QString::fromStdString(HotkeyActions::summary(m_hotkeyKeys->keymap()));
}

const HotkeyKeymap &LauncherModel::hotkeyKeymap() const { return m_hotkeyKeys->keymap(); }

QString LauncherModel::bindHotkey(const QString &action, int keyCode)
{
    // The returned text is the refusal, and an empty one means success. Keys are locked during a
    // session, which was started with the keymap of that moment.
    if (settingsLocked())
        return LauncherL10n::text(QStringLiteral("hotkeys.keymap.locked"));
    // The range has to be tested before the cast to 16 bits: 65536 would turn into key 0, and -1
    // into 65535. Either would then be bound as if it had been pressed.
    if (keyCode < 0 || keyCode > 0xFFFF)
        return QString::fromStdString(HotkeyActions::refusalText({std::nullopt, HotkeyKeymap::Refusal::unknownKey, {}}, 0xFFFF));
    if (std::optional<QString> refusal = m_hotkeyKeys->bind(action, std::uint16_t(keyCode)))
        return *refusal;
    emit hotkeyBindingsChanged();
    return {};
}

QString LauncherModel::bindHotkeyToKeyEvent(const QString &action, quint32 nativeScanCode, quint32 nativeVirtualKey)
{
    // A key without a host key code is passed on as -1, which bindHotkey() answers with its
    // unknown key refusal.
    const std::optional<std::uint16_t> key = HostKeyCodes::fromNativeKeyEvent(nativeScanCode, nativeVirtualKey);
    return bindHotkey(action, key ? int(*key) : -1);
}

QString LauncherModel::turnOffHotkey(const QString &action)
{
    if (settingsLocked())
        return LauncherL10n::text(QStringLiteral("hotkeys.keymap.locked"));
    // A refusal is returned before the signal, so the views are told only about keys that have
    // changed.
    if (std::optional<QString> refusal = m_hotkeyKeys->turnOff(action))
        return *refusal;
    emit hotkeyBindingsChanged();
    return {};
}

QString LauncherModel::restoreDefaultHotkeys()
{
    if (settingsLocked())
        return LauncherL10n::text(QStringLiteral("hotkeys.keymap.locked"));
    m_hotkeyKeys->restoreDefaults();
    emit hotkeyBindingsChanged();
    return {};
}

void LauncherModel::requestInputPermissions()
{
    if (selectedRuntimeKind() != GameRuntimeKind::androidEmulator)
        return;
    // The status is read again right after the request; later changes arrive through the status
    // observer.
    m_assistance->requestPermissions();
    refreshHotkeyStatus();
}

void LauncherModel::completeTelemetryNotice(bool extendedDiagnostics)
{
    m_measurement->completeNotice(extendedDiagnostics);
    // The setting is read back instead of taking the argument, so the view shows what the
    // measurement has really accepted.
    setExtendedDiagnostics(m_measurement->isExtendedDiagnosticsEnabled());
    setShouldShowTelemetryNotice(false);
}

void LauncherModel::setExtendedDiagnosticsEnabled(bool enabled)
{
    m_measurement->setExtendedDiagnosticsEnabled(enabled);
    setExtendedDiagnostics(m_measurement->isExtendedDiagnosticsEnabled());
}

// ---- Folders ----

void LauncherModel::openDataFolder()
{
    QDir().mkpath(m_paths.root()); // a failure shows as the folder not opening
    m_openURL(QUrl::fromLocalFile(m_paths.root()));
}

void LauncherModel::openLog()
{
    // Before the first log line there is no file to open, so the data folder is shown instead.
    if (QFileInfo::exists(m_paths.launcherLog()))
        m_openURL(QUrl::fromLocalFile(m_paths.launcherLog()));
    else
        openDataFolder();
}

// ---- Install, repair, update ----

void LauncherModel::install(bool repair)
{
    if (!maintenanceAllowed())
        return;
    QString headline;
    // A repair does not ask for the licence here, as its callers mark it accepted beforehand. A
    // plain installation needs the acceptance only while the runtime is missing, because its
    // download is what the licence covers.
    if (repair)
        headline = QStringLiteral("Repairing installation\u2026");
    else if (m_licenseAccepted || hasAndroidRuntime())
        headline = QStringLiteral("Installing\u2026");
    else
        return fail(QStringLiteral("Accept the Android SDK License Agreement before installing."),
                    LauncherFailureOrigin::installation);
    m_installation->install(selectedEdition(), repair, headline);
}

void LauncherModel::repair()
{
    // For the native runtime there is nothing to download: a repair means validating the chosen
    // application again.
    if (selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental)
        return revalidateNativeIPadApplication();
    // Tested before the licence is marked as accepted, so that a refused repair changes nothing.
    if (!maintenanceAllowed())
        return;
    setLicenseAccepted(true);
    install(true);
}

void LauncherModel::togglePause() { m_installation->togglePause(); }

void LauncherModel::cancelInstall()
{
    // Outside an installation the flow has no completion callback to come, and the texts and the
    // cancellation request that cancel() sets would stay.
    if (m_mode == Mode::installing)
        m_installation->cancel();
}

void LauncherModel::refreshGameUpdateAvailability()
{
    // An automatic check goes through the same test as an update and therefore also clears or sets
    // the refusal text.
    if (updateFlowAllowed(false))
        m_installation->checkForGameUpdate(selectedEdition());
}

bool LauncherModel::updateFlowAllowed(bool applying)
{
    // Stricter than maintenanceAllowed(): the game must be installed and ready, not merely free of
    // locks. Applying an update also needs an offer from an earlier check, whereas a check needs
    // none.
    m_refusal.clear();
    if (selectedRuntimeKind() != GameRuntimeKind::androidEmulator)
        return refuse("refusal.native_runtime");
    if (anyRuntimeRunning())
        return refuse("refusal.game_running");
    if (isCheckingGameUpdate())
        return refuse("refusal.maintenance_running");
    if (m_mode != Mode::ready)
        return refuse("refusal.not_ready");
    if (applying && !isGameUpdateAvailable())
        return refuse("refusal.no_update");
    return true;
}

void LauncherModel::updateGame()
{
    if (updateFlowAllowed(true))
        m_installation->updateGame(selectedEdition());
}

void LauncherModel::dismissGameUpdateResult() { m_installation->dismissGameUpdateResult(); }

// ---- What the flows show ----

void LauncherModel::forwardInstallationSignals()
{
    InstallationFlow *flow = m_installation.get();
    connect(flow, &InstallationFlow::installationChanged, this, &LauncherModel::installationChanged);
    connect(flow, &InstallationFlow::gameReleaseChanged, this, &LauncherModel::gameReleaseChanged);
    // The byte text has no signal of its own in the model. It changes together with the progress,
    // so both are sent as progressChanged.
    connect(flow, &InstallationFlow::progressBytesChanged, this, &LauncherModel::progressChanged);
    connect(flow, &InstallationFlow::isPausedChanged, this, &LauncherModel::isPausedChanged);
    connect(flow, &InstallationFlow::installerPhaseChanged, this, &LauncherModel::installerPhaseChanged);
    connect(flow, &InstallationFlow::installationWasCancelledChanged, this, &LauncherModel::installationWasCancelledChanged);
    connect(flow, &InstallationFlow::installCancellationRequestedChanged, this,
            &LauncherModel::installCancellationRequestedChanged);
    connect(flow, &InstallationFlow::isGameUpdateAvailableChanged, this, &LauncherModel::isGameUpdateAvailableChanged);
    connect(flow, &InstallationFlow::isCheckingGameUpdateChanged, this, &LauncherModel::isCheckingGameUpdateChanged);
    connect(flow, &InstallationFlow::isCheckingGameUpdateChanged, this, [this] {
        // The check is one of the maintenance locks; the others hold it already when set.
        if (m_mode != Mode::installing && !settingsLocked())
            emit locksChanged();
    });
    connect(flow, &InstallationFlow::gameUpdateResultMessageChanged, this, &LauncherModel::gameUpdateResultMessageChanged);
}

void LauncherModel::showFlowStarted(const QString &status, const QString &detail)
{
    // The old failure goes away before the mode changes, so the installing view never appears with
    // an error from before.
    setFailure(std::nullopt);
    setMode(Mode::installing);
    setStatus(status);
    setDetail(detail);
    setProgress(0);
}

void LauncherModel::showProgress(double fraction, const QString &status)
{
    // The detail stays as the flow's start has set it; only the fraction and the status line move.
    setProgress(fraction);
    setStatus(status);
}

void LauncherModel::showFlowFinished(const QString &status, const QString &detail)
{
    // The mode is set without looking at the files again, because the flow calls this only after
    // the installer reported success.
    setMode(Mode::ready);
    setProgress(1);
    setStatus(status);
    setDetail(detail);
}

void LauncherModel::showSelectedRuntime() { applySelectedRuntimePresentation(); }

void LauncherModel::showTexts(const QString &status, const QString &detail)
{
    setStatus(status);
    setDetail(detail);
}

void LauncherModel::showFailure(const QString &message, LauncherFailureOrigin origin) { fail(message, origin); }

// ---- Reset and recovery ----

void LauncherModel::reset()
{
    if (!maintenanceAllowed())
        return;
    // Hotkeys and overlays work with files in the data root and have to stop before it is deleted.
    m_assistance->stopAll();
    // On false the flow has already shown the failure, and the view must not be overwritten with
    // the texts of a successful reset.
    if (!m_installation->reset(selectedEdition()))
        return;
    // The needs-install view is set by hand with texts of its own, so the steps that
    // applySelectedRuntimePresentation() would take, such as dropping the cancellation mark, are
    // repeated here.
    setMode(Mode::needsInstall);
    setFailure(std::nullopt);
    m_installation->forgetCancellation();
    setActiveConfiguration(std::nullopt);
    setProgress(0);
    setStatus(QStringLiteral("Data deleted"));
    setDetail(QStringLiteral("The next installation will create a clean AVD. Riot sign-in and game data were removed."));
}

void LauncherModel::recoverFromFailure()
{
    if (!m_failure)
        return;
    // The action has to be read before the failure is cleared, since it is derived from that
    // record.
    const LauncherRecoveryAction action = m_failure->recoveryAction();
    setFailure(std::nullopt);
    if (selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental) {
        if (nativeIPadDescriptor())
            return revalidateNativeIPadApplication();
        // Leaves the failed mode before the panel opens. If the player closes the panel without a
        // choice, the ordinary view of an unselected application remains.
        applySelectedRuntimePresentation();
        return chooseNativeIPadApplication();
    }
    switch (action) {
    case LauncherRecoveryAction::tryLaunchAgain:
    case LauncherRecoveryAction::restartGame:
        // play() refuses any mode but ready, so the failed mode is lifted first. The other
        // conditions are still checked there, and a runtime that has not stopped yet blocks the
        // new start.
        setMode(Mode::ready);
        play();
        break;
    case LauncherRecoveryAction::retryInstallation:
    case LauncherRecoveryAction::repairInstallation:
        // A retried installation runs as a repair too. The failed mode is no lock, so the test
        // passes unless a game or a check is running.
        if (!maintenanceAllowed())
            return;
        setLicenseAccepted(true);
        install(true);
        break;
    case LauncherRecoveryAction::none:
        break;
    }
}

// ---- Announcements ----

void LauncherModel::receiveAnnouncement(const LauncherAnnouncement &announcement)
{
    // An announcement on screen is never replaced by a newer one. Waiting ones are not signalled,
    // because the visible value has not changed.
    if (!m_announcement) {
        m_announcement = announcement;
        emit announcementChanged();
        return;
    }
    // One on screen and at most four waiting; later ones are dropped.
    if (m_pendingAnnouncements.size() < maximumPendingAnnouncements)
        m_pendingAnnouncements.append(announcement);
}

void LauncherModel::windowPresented()
{
    // exchange() sets the flag and returns its old value: the first call finds false and goes on,
    // each later one finds true and stops. The start-up announcement is thus asked for once,
    // however often the window appears.
    if (std::exchange(m_askedForStartupAnnouncement, true))
        return;
    m_measurement->requestAnnouncement(LauncherMessageTrigger::launcherStarted);
}

void LauncherModel::dismissAnnouncement()
{
    if (!m_announcement)
        return;
    // The longest waiting announcement comes next. The signal is sent in both cases, since an
    // empty screen is a change too.
    if (m_pendingAnnouncements.isEmpty())
        m_announcement.reset();
    else
        m_announcement = m_pendingAnnouncements.takeFirst();
    emit announcementChanged();
}

QVariant LauncherModel::announcementValue() const
{
    if (!m_announcement)
        return {};
    return QVariantMap{{QStringLiteral("id"), m_announcement->id},
                       {QStringLiteral("title"), m_announcement->title},
                       {QStringLiteral("text"), m_announcement->text},
                       {QStringLiteral("image"), AnnouncementPictures::image(m_announcement->image)},
                       {QStringLiteral("hasImage"), !m_announcement->image.isNull()}};
}

// ---- Game sessions ----

void LauncherModel::play()
{
    m_refusal.clear();
    // The tests run from the most basic to the most specific, and the first that applies gives the
    // reason. None of them has changed the session's state yet, so a refused start leaves a
    // running session alone.
    if (anyRuntimeRunning()) {
        refuse("refusal.game_running");
        return;
    }
    if (m_mode != Mode::ready) {
        refuse("refusal.not_ready");
        return;
    }
    // The three conditions below belong to Android sessions: the open consent notice, a check
    // still running and an update on offer. Each of them holds the game back until it is settled.
    const bool android = selectedRuntimeKind() == GameRuntimeKind::androidEmulator;
    if (android && m_shouldShowTelemetryNotice) {
        refuse("refusal.consent_notice");
        return;
    }
    if (android && isCheckingGameUpdate()) {
        refuse("refusal.maintenance_running");
        return;
    }
    if (android && isGameUpdateAvailable()) {
        refuse("refusal.update_available");
        return;
    }
    // Traces of the last session are cleared here, because handle() reads these flags and would
    // take an old error or stop request as belonging to the new session.
    setFailure(std::nullopt);
    m_runtimeHadError = false;
    m_stopRequested = false;
    m_emulatorPID.reset();
    // Remembers where this session's lines begin, so sessionLog() does not blame it for an older
    // error. A missing file has size 0.
    m_sessionLogStart = QFileInfo(m_paths.launcherLog()).size();
    // The keys as stored now: the command line may have changed them beside the window.
    m_hotkeyKeys->reload();
    emit hotkeyBindingsChanged();
    // Kept apart from the selection: the events are handled for the runtime that was started. The
    // launching mode is set before the preparation, so the settings are locked while they are
    // read.
    m_activeRuntimeKind = selectedRuntimeKind();
    setMode(Mode::launching);
    try {
        const RuntimeLaunchConfiguration configuration = prepareLaunch();
        QPointer<LauncherModel> self(this);
        // A session started after a failed one may meet that one's late `stopped`: it is dropped.
        const quint64 session = ++m_runtimeSession;
        runtime(selectedRuntimeKind()).launch(configuration, [self, session](const RuntimeEvent &event) {
            if (self && self->m_runtimeSession == session)
                self->handle(event);
        });
    } catch (const std::exception &error) {
        // Undoes what the preparation may have done. The runtime was handed the same shared lock
        // as the model, so both let go; otherwise the data root could stay locked after a launch
        // that never happened. The measurement may have been started as well and is closed.
        m_androidRuntime->runtime().useDataRootLock(nullptr);
        m_sessionLock.reset();
        m_measurement->finishPerformance(QStringLiteral("launch_failed"));
        m_activeRuntimeKind.reset();
        QString message = errorDescription(error);
        if (!android) {
            // The message is adapted once, with the home directory at hand, and then both stored
            // and shown, so the two texts agree.
            message = NativeIPadDiagnostics::displayMessage(message, NativeIPadDiagnostics::homeDirectory());
            recordNativeError(message);
        }
        // The exception is passed on whole for its origin to be worked out; launch is the
        // fallback. std::current_exception() works only while the handler is running.
        fail(message, failureOrigin(std::current_exception(), LauncherFailureOrigin::launch));
    }
}

GameRuntimeSessionControlling &LauncherModel::runtime(GameRuntimeKind kind) const
{
    if (kind == GameRuntimeKind::nativeIPadExperimental)
        return *m_nativeRuntime;
    return *m_androidRuntime;
}

RuntimeLaunchConfiguration LauncherModel::prepareLaunch()
{
    if (selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental)
        return prepareNativeLaunch();
    return prepareAndroidLaunch();
}

// Throws when the lock is refused or the bundle is no longer valid, and play() turns either into a
// failure. The lock is taken first because the validation saves its result in the data root.
RuntimeLaunchConfiguration LauncherModel::prepareNativeLaunch()
{
    // The session owns the data root (its state file among it) until it ends.
    if (!m_sessionLock)
        m_sessionLock = DataRootLock::acquire(m_paths.root(), DataRootLock::Activity::playingNative);
    // The bundle may have changed since it was chosen: validate and save it afresh.
    auto fresh = std::make_shared<const NativeIPadAppDescriptor>(m_nativeSelection->refreshForLaunch());
    emit nativeIPadChanged();
    setActiveConfiguration(std::nullopt);
    setStatus(LauncherL10n::text(QStringLiteral("native_ipad.launching")));
    setDetail(LauncherL10n::text(QStringLiteral("native_ipad.warning")));
    return RuntimeLaunchConfiguration::nativeIPad(std::move(fresh));
}

// ---- The native iPad application ----

bool LauncherModel::nativeApplicationChangeAllowed() const
{
    // The application may be replaced only while nothing uses it: the native runtime is selected,
    // no maintenance or session holds a lock, and no controller reports a running game.
    return selectedRuntimeKind() == GameRuntimeKind::nativeIPadExperimental && !maintenanceLocked()
        && !anyRuntimeRunning();
}

void LauncherModel::chooseNativeIPadApplication()
{
    // The panel is supplied from outside the model; without one the request is ignored.
    if (!m_nativeIPadRuntimeEnabled || !nativeApplicationChangeAllowed() || !m_chooseApplicationBundle)
        return;
    QPointer<LauncherModel> self(this);
    m_chooseApplicationBundle(LauncherL10n::text(QStringLiteral("native_ipad.choose")), [self](const QUrl &bundle) {
        // The panel may stay open while the state changes underneath it.
        if (self && self->nativeApplicationChangeAllowed())
            self->validateAndPersistNativeApplication(bundle);
    });
}

void LauncherModel::revalidateNativeIPadApplication()
{
    // Without an earlier choice there is no bundle to check again, so nothing happens.
    if (!nativeApplicationChangeAllowed() || !nativeIPadDescriptor())
        return;
    validateAndPersistNativeApplication(nativeIPadDescriptor()->canonicalURL);
}

void LauncherModel::validateAndPersistNativeApplication(const QUrl &url)
{
    const std::optional<QString> error = m_nativeSelection->validateAndPersist(url);
    // Sent before the error is looked at, because a failed validation changes the shown state as
    // well: its reason is part of it.
    emit nativeIPadChanged();
    if (error)
        return fail(*error, LauncherFailureOrigin::validation);
    setFailure(std::nullopt);
    setMode(Mode::ready);
    setStatus(LauncherL10n::text(QStringLiteral("native_ipad.ready.title")));
    setDetail(LauncherL10n::text(QStringLiteral("native_ipad.ready.description")));
}

void LauncherModel::recordNativeError(const QString &message)
{
    m_nativeSelection->recordError(message);
    emit nativeIPadChanged();
}

void LauncherModel::forgetNativeIPadApplication()
{
    if (!nativeApplicationChangeAllowed())
        return;
    // When forgetting fails, the views are refreshed and the failure is shown; the mode moves to
    // needs-install only after a success.
    if (const std::optional<QString> error = m_nativeSelection->forget()) {
        emit nativeIPadChanged();
        return fail(*error, LauncherFailureOrigin::reset);
    }
    emit nativeIPadChanged();
    setFailure(std::nullopt);
    setMode(Mode::needsInstall);
    setStatus(LauncherL10n::text(QStringLiteral("native_ipad.not_selected.title")));
    setDetail(LauncherL10n::text(QStringLiteral("native_ipad.not_selected.description")));
}

QVariant LauncherModel::nativeIPadDescriptorValue() const
{
    return NativeApplicationPresentation::descriptorValue(nativeIPadDescriptor(), NativeIPadDiagnostics::homeDirectory());
}

QVariant LauncherModel::nativeIPadLastValidatedAtValue() const
{
    return optionalValue(m_nativeSelection->state().lastValidatedAt);
}

std::optional<QString> LauncherModel::nativeIPadValidationError() const
{
    return NativeApplicationPresentation::validationError(m_nativeSelection->state());
}

QVariant LauncherModel::nativeIPadValidationErrorValue() const { return optionalValue(nativeIPadValidationError()); }

std::optional<QString> LauncherModel::nativeIPadVersionSummary() const
{
    return NativeApplicationPresentation::versionSummary(nativeIPadDescriptor());
}

QVariant LauncherModel::nativeIPadVersionSummaryValue() const { return optionalValue(nativeIPadVersionSummary()); }

RuntimeLaunchConfiguration LauncherModel::prepareAndroidLaunch()
{
    // This test comes before anything is locked or measured, and it makes the later uses of
    // *gameRelease() valid.
    if (!gameRelease())
        throw LauncherError::unsupportedGame(QStringLiteral("Install the selected TFT edition first"));
    // The session owns the data root until its script has stopped; the script inherits it. A
    // lock still held is the last session's, whose `stopped` has not been handled yet.
    if (!m_sessionLock)
        m_sessionLock = DataRootLock::acquire(m_paths.root(), DataRootLock::Activity::playing);
    // The runtime gets its share of the lock before it is launched, so that its script can inherit
    // it.
    m_androidRuntime->runtime().useDataRootLock(m_sessionLock);
    const LaunchProfile profile = selectedProfile();
    const EffectsQuality quality = selectedEffectsQuality();
    const GameLanguage language = selectedLanguage();
    // Profile and effects are remembered as launched. They are what the session runs with, even
    // when a later selection differs.
    m_launchProfile = profile;
    m_launchEffectsQuality = quality;
    setActiveConfiguration(selectedConfiguration());
    setStatus(QStringLiteral("Launching TFT\u2026"));
    setDetail(QStringLiteral("Starting the game in ") + language.title + QLatin1Char('.'));
    // The measurement receives the same local profile, quality and language as the launch
    // configuration below, so its figures describe exactly the session that is started. It begins
    // before the launch, and a launch that throws ends it in play().
    SessionMeasurement::SessionSettings measured;
    measured.profileID = profile.id;
    measured.effectsQualityID = quality.id();
    measured.languageID = language.id;
    measured.uiScalePercent = selectedUIScalePercent();
    measured.memoryMB = selectedMemoryMB();
    measured.cpuCores = selectedCPUCores();
    measured.displayWidth = profile.width;
    measured.displayHeight = profile.height;
    measured.displayDensity = profile.density;
    measured.runtime = PerformanceRuntime::current(m_paths, selectedEdition(), *gameRelease(), quality);
    measured.adb = m_paths.adb();
    measured.packageName = selectedEdition().packageName();
    m_measurement->sessionStarted(measured);

    // The configuration carries its own copies of state and release and no reference to the
    // model's fields.
    AndroidRuntimeLaunchConfiguration configuration;
    configuration.edition = selectedEdition();
    configuration.profile = profile;
    configuration.effectsQuality = quality;
    configuration.language = language;
    configuration.cpuCores = selectedCPUCores();
    configuration.memoryMB = selectedMemoryMB();
    configuration.uiScalePercent = selectedUIScalePercent();
    configuration.state = installState();
    configuration.gameRelease = *gameRelease();
    configuration.gameResources = m_paths.gameResources(*gameRelease(), selectedEdition());
    return RuntimeLaunchConfiguration::android(std::move(configuration));
}

SessionAssistance::Target LauncherModel::assistanceTarget() const
{
    // The launched profile gives the size, as the overlays must match the running display; the
    // selection is only a fallback. The emulator's process id is empty if it was not reported.
    const LaunchProfile profile = m_launchProfile.value_or(selectedProfile());
    return {m_paths.adb(), m_paths.launcherLog(), selectedEdition().packageName(), m_emulatorPID, profile.width,
            profile.height, m_hotkeyKeys->keymap()};
}

void LauncherModel::handle(const RuntimeEvent &event)
{
    using Kind = RuntimeEvent::Kind;
    // Read before the switch, because some events clear the active kind while the rest of their
    // case still has to know it.
    const bool native = m_activeRuntimeKind == GameRuntimeKind::nativeIPadExperimental;
    switch (event.event) {
    case Kind::downloading:
    case Kind::installingGame:
        break;
    case Kind::booting:
        setMode(Mode::launching);
        setStatus(event.message.value_or(QStringLiteral("Booting Android\u2026")));
        break;
    case Kind::emulatorStarted:
        // Arrives before the game is ready; the id is kept until then for the measurement and the
        // assistance, and the next start clears it.
        m_emulatorPID = event.pid;
        break;
    case Kind::ready:
        setMode(Mode::playing);
        if (native) {
            setStatus(LauncherL10n::text(QStringLiteral("native_ipad.running.title")));
            setDetail(LauncherL10n::text(QStringLiteral("native_ipad.running.description")));
            // A native session has no emulator process to name and gets no assistance, so its case
            // ends here.
            m_measurement->sessionReady(GameRuntimeKind::nativeIPadExperimental, std::nullopt);
            break;
        }
        setStatus(QStringLiteral("TFT is open"));
        setDetail(hotkeySummary());
        m_measurement->sessionReady(GameRuntimeKind::androidEmulator, m_emulatorPID);
        // Starts only now, when the game is open and the target can carry the process id and the
        // keys that were reloaded at play.
        m_assistance->start(assistanceTarget());
        break;
    case Kind::gameStopped:
        // The game has ended but its runtime has not. The reason is reported as a game exit before
        // stopGame() runs, which reports a stop of its own and asks the runtime to close. The
        // session ends with the stopped event that follows.
        m_measurement->finishPerformance(QStringLiteral("game_exit"));
        m_measurement->recordSession(m_activeRuntimeKind, m_activeRuntimeKind == GameRuntimeKind::androidEmulator);
        stopGame();
        break;
    case Kind::stopped:
        m_measurement->finishPerformance(m_stopRequested ? QStringLiteral("stopped") : QStringLiteral("game_exit"));
        m_assistance->stopAll();
        m_measurement->recordSession(m_activeRuntimeKind, m_activeRuntimeKind == GameRuntimeKind::androidEmulator);
        m_emulatorPID.reset();
        // After an error that nobody asked for, the failure stays on screen: error has set the
        // mode to failed, and this late event must not turn it into ready. A requested stop always
        // leads back to ready.
        if (m_stopRequested || !m_runtimeHadError) {
            setMode(Mode::ready);
            setActiveConfiguration(std::nullopt);
            m_launchProfile.reset();
            m_launchEffectsQuality.reset();
            setStatus(native ? LauncherL10n::text(QStringLiteral("native_ipad.closed.title")) : QStringLiteral("Emulator closed"));
            setDetail(native ? LauncherL10n::text(QStringLiteral("native_ipad.closed.description"))
                             : QStringLiteral("Temporary overlays and settings were restored."));
        }
        m_activeRuntimeKind.reset();
        m_stopRequested = false;
        m_runtimeHadError = false;
        // Runs after every end, also after a failed Android session, which keeps the data root
        // until its script is really gone. Runtime and model both drop their share of the lock.
        m_androidRuntime->runtime().useDataRootLock(nullptr);
        m_sessionLock.reset();
        break;
    case Kind::error: {
        // Errors while an Android session is being stopped are expected.
        if (m_stopRequested && !native)
            break;
        m_measurement->finishPerformance(QStringLiteral("runtime_error"));
        QString message = event.message.value_or(QStringLiteral("Runtime error"));
        if (native)
            message = NativeIPadDiagnostics::displayMessage(message, NativeIPadDiagnostics::homeDirectory());
        // Tells the stopped event which may still follow that the failure view has to stay.
        m_runtimeHadError = true;
        m_assistance->stopAll();
        m_measurement->recordSession(m_activeRuntimeKind, false);
        if (native) {
            recordNativeError(message);
            m_sessionLock.reset(); // a native session sends nothing after its error
        }
        m_activeRuntimeKind.reset();
        // The log is searched only for Android, where it may hold a more telling line than the
        // event's own message.
        if (!native)
            message = sessionFailureDetails(message, sessionLog());
        // The origin depends on whether the game was already open. It is worked out as an
        // argument, before fail() changes the mode to failed.
        fail(message, sessionErrorOrigin(m_mode == Mode::playing));
        break;
    }
    }
}

void LauncherModel::stopGame()
{
    // Only a starting or open game can be stopped. A second request finds the mode at stopping and
    // does nothing.
    if (m_mode != Mode::launching && m_mode != Mode::playing)
        return;
    const bool native = m_activeRuntimeKind == GameRuntimeKind::nativeIPadExperimental;
    m_measurement->finishPerformance(QStringLiteral("stopped"));
    // Set before the runtime is told, so errors that an Android session reports while closing are
    // ignored. The mode then stays at stopping until the stopped event arrives.
    m_stopRequested = true;
    setMode(Mode::stopping);
    setStatus(native ? LauncherL10n::text(QStringLiteral("native_ipad.stopping")) : QStringLiteral("Stopping emulator\u2026"));
    m_assistance->stopAll();
    runtime(m_activeRuntimeKind.value_or(GameRuntimeKind::androidEmulator)).stop();
}

void LauncherModel::shutdown()
{
    // Ends the work in a fixed order when the launcher closes: measurement, installer and
    // assistance first, then both controllers. The lock goes last, so the data root remains owned
    // while the runtimes shut down.
    m_measurement->finishPerformance(QStringLiteral("stopped"));
    m_installation->installer().cancel();
    m_assistance->stopAll();
    m_measurement->recordSession(m_activeRuntimeKind, false);
    for (GameRuntimeKind kind : GameRuntimeKind::allCases())
        runtime(kind).shutdown();
    m_androidRuntime->runtime().useDataRootLock(nullptr);
    m_sessionLock.reset();
}
