/*
 * Makes usage events, keeps them in QSettings and hands them to the uploader, with the stored
 * consent deciding which may exist. The constructor builds the settings-backed objects in a
 * blocking task on m_queue, then queues a second task for leftovers and events that are due. Calls
 * that change consent or report a session hop to m_queue, alter the stored state through the
 * private helpers and end in writeAndFlush. Performance calls go to the recorder, which comes back
 * to writeAndFlush through its callback.
 */
#include "LauncherTelemetryService.h"

#include "KestrelynIdentity.h"
#include "LauncherAnnouncementClient.h"
#include "TelemetryPerformanceRecorder.h"
#include "TelemetryStore.h"
#include "TelemetryUploadQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

using namespace TelemetryStoredEvents;

// The loader is handed on without a move because both the announcement client and the upload queue
// need it. Options already moved from are read through their members afterwards, as with
// m_apiBaseURL.
LauncherTelemetryService::LauncherTelemetryService(Options options, QObject *parent)
    : QObject(parent), m_apiBaseURL(std::move(options.apiBaseURL)),
      m_launcherVersion(TelemetryRecords::sanitizedVersion(options.shortVersion)),
      m_launcherBuild(TelemetryRecords::sanitizedBuild(options.bundleVersion)),
      m_defaultsFile(std::move(options.defaultsFile)), m_device(std::move(options.device)), m_now(std::move(options.now)),
      m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".telemetry"))
{
    // m_defaults does not exist yet at this point. The client gets a function that looks it up
    // when a task runs, so settings access also stays on m_queue.
    m_announcements = std::make_unique<LauncherAnnouncementClient>(
        m_apiBaseURL, m_launcherVersion, options.loader, std::move(options.decodePicture),
        [this](std::function<void(QSettings &)> task) { m_queue.async([this, task] { task(*m_defaults); }); });
    // Blocking here lets the task use `options` by reference, and guarantees that the stores exist
    // before a caller can reach them.
    m_queue.sync([&] {
        m_defaults = m_defaultsFile.isEmpty() ? std::make_unique<QSettings>()
                                              : std::make_unique<QSettings>(m_defaultsFile, QSettings::IniFormat);
        m_store = std::make_unique<TelemetryStore>(*m_defaults);
        // Hooks can fire after the service is gone. The pointer is tested on the main thread,
        // where the service lives, so it cannot be destroyed between the test and the use.
        QPointer<LauncherTelemetryService> self(this);
        TelemetryUploadQueue::Hooks hooks;
        hooks.extendedDiagnosticsEnabled = [this] { return extendedDiagnosticsEnabled(); };
        hooks.returnToQueue = [self](std::function<void()> task) {
            deliverToMainThread([self, task] {
                if (self)
                    self->m_queue.async([service = self.data(), task] {
                        // The destructor may have emptied m_uploads while this task was waiting;
                        // the task is then dropped.
                        if (service->m_uploads)
                            task();
                    });
            });
        };
        hooks.attempted = [self](const QString &event, int status) {
            deliverToMainThread([self, event, status] {
                if (self)
                    emit self->uploadAttempted(event, status);
            });
        };
        m_uploads = std::make_unique<TelemetryUploadQueue>(*m_store, m_apiBaseURL, options.loader, m_now, std::move(hooks));
        // Built after m_uploads because its callback, writeAndFlush, dereferences that pointer.
        m_performance = std::make_unique<TelemetryPerformanceRecorder>(
            *m_store, m_queue, m_launcherVersion, m_launcherBuild, m_device,
            TelemetryPerformanceRecorder::Clock{m_now, std::move(options.uptime)}, [this] { writeAndFlush(); });
        // Consent is put in order before the constructor returns, so the first shouldShowNotice
        // already gives the corrected answer.
        startUp();
    });
    // Recovery has to come before the first beginPerformance: it would otherwise take the new
    // session's active record for a leftover and mark it interrupted.
    m_queue.async([this] {
        m_performance->recoverInterrupted();
        createActivationSnapshotIfNeeded();
        // Until the notice is answered no daily event is made here; completeNotice makes the first
        // one.
        if (storedFlag(*m_defaults, Key::noticeShown))
            createDailyActiveIfNeeded();
        writeAndFlush();
    });
}

LauncherTelemetryService::~LauncherTelemetryService()
{
    // Taken down on the queue in reverse order of need: the recorder's callback uses m_uploads,
    // the uploads were given the store, and the store works on m_defaults, which is synced before
    // it goes.
    m_queue.sync([this] {
        m_performance->stop();
        m_performance.reset();
        m_uploads.reset();
        m_store.reset();
        if (m_defaults)
            m_defaults->sync();
        m_defaults.reset();
    });
}

// --- consent and start-up -------------------------------------------------------------

void LauncherTelemetryService::startUp()
{
    QSettings &defaults = *m_defaults;
    defaults.remove(Key::retiredInstallationID);
    defaults.remove(Key::retiredPendingEvents);

    const auto state = consentState();
    // Compared as text because an INI file returns numbers as strings. A missing version does not
    // match and counts as outdated.
    const bool currentVersion = defaults.value(Key::consentVersion).toString()
        == QString::number(TelemetryRecords::consentVersion);
    if (state == LauncherTelemetryConsentState::granted && !currentVersion) {
        // Consent was given to an older wording: ask again.
        defaults.setValue(Key::consentState, rawValue(LauncherTelemetryConsentState::unknown));
        // With the version and the notice flag gone, shouldShowNotice answers true again.
        defaults.remove(Key::consentVersion);
        defaults.remove(Key::noticeShown);
    } else if (state == LauncherTelemetryConsentState::denied && !currentVersion) {
        // A refusal outlasts a change of wording: just the version is brought up to date, and the
        // user is not asked again.
        defaults.setValue(Key::consentVersion, TelemetryRecords::consentVersion);
    } else if (state == LauncherTelemetryConsentState::unknown) {
        defaults.remove(Key::consentVersion);
        defaults.remove(Key::noticeShown);
    }
    // Consent is read afresh because the branch above may have turned granted into unknown.
    // Diagnostics gathered under the older wording are then discarded.
    if (consentState() != LauncherTelemetryConsentState::granted)
        defaults.remove(Key::diagnosticsPending);
    dropExpiredFirstSession(*m_store, m_now());
}

// Stored text that consentStateFromRaw cannot match becomes unknown, so damaged settings are not
// taken for permission.
LauncherTelemetryConsentState LauncherTelemetryService::consentState() const
{
    return consentStateFromRaw(m_defaults->value(Key::consentState).toString())
        .value_or(LauncherTelemetryConsentState::unknown);
}

// Needs both the granted state and the current version. The upload queue's hook calls this too, so
// it sees consent as it stands at that moment, not as it was when an event was made.
bool LauncherTelemetryService::extendedDiagnosticsEnabled() const
{
    return consentState() == LauncherTelemetryConsentState::granted
        && m_defaults->value(Key::consentVersion).toString() == QString::number(TelemetryRecords::consentVersion);
}

bool LauncherTelemetryService::shouldShowNotice() const
{
    bool show = false;
    // The cast is needed because a const method sees m_queue as const, while the settings may be
    // read on the queue alone.
    const_cast<WorkQueue &>(m_queue).sync([&] { show = !storedFlag(*m_defaults, Key::noticeShown); });
    return show;
}

// For callers outside the queue; code already running on it uses extendedDiagnosticsEnabled
// directly.
bool LauncherTelemetryService::isExtendedDiagnosticsEnabled() const
{
    bool enabled = false;
    const_cast<WorkQueue &>(m_queue).sync([&] { enabled = extendedDiagnosticsEnabled(); });
    return enabled;
}

// Stamps the current version on a refusal as well as on a grant, and a refusal also discards
// waiting diagnostics. Callers must still run writeAndFlush.
void LauncherTelemetryService::storeConsent(bool granted)
{
    m_defaults->setValue(Key::consentState,
                         rawValue(granted ? LauncherTelemetryConsentState::granted : LauncherTelemetryConsentState::denied));
    m_defaults->setValue(Key::consentVersion, TelemetryRecords::consentVersion);
    if (!granted)
        m_defaults->remove(Key::diagnosticsPending);
}

void LauncherTelemetryService::completeNotice(bool extendedDiagnostics)
{
    m_queue.sync([&] {
        // Comes first because createActivationSnapshotIfNeeded does nothing while consent is
        // unknown.
        storeConsent(extendedDiagnostics);
        m_defaults->setValue(Key::noticeShown, true);
        createActivationSnapshotIfNeeded();
        createDailyActiveIfNeeded();
        writeAndFlush();
    });
}

void LauncherTelemetryService::setExtendedDiagnosticsEnabled(bool enabled)
{
    m_queue.sync([&] {
        // Leaves the notice flag alone, so changing the setting does not count as answering the
        // notice.
        storeConsent(enabled);
        createActivationSnapshotIfNeeded();
        writeAndFlush();
    });
}

// --- events ----------------------------------------------------------------------------

void LauncherTelemetryService::createActivationSnapshotIfNeeded()
{
    const auto state = consentState();
    // One snapshot at a time, and none after completion. A waiting snapshot keeps the consent it
    // was made with: if the user grants and then refuses before it is sent, it still says granted.
    if (storedFlag(*m_defaults, Key::activationCompleted) || state == LauncherTelemetryConsentState::unknown
        || m_store->loadObject(Key::activationPending, recordLimit, recordOf(TelemetryRecords::activationSnapshot)))
        return;
    QJsonObject snapshot = TelemetryRecords::record(TelemetryRecords::activationSnapshot, m_launcherVersion, m_launcherBuild);
    snapshot.insert(QStringLiteral("snapshot_version"), 1);
    snapshot.insert(QStringLiteral("diagnostics_consent_state"), rawValue(state));
    snapshot.insert(QStringLiteral("diagnostics_consent_version"), TelemetryRecords::consentVersion);
    m_store->saveObject(Key::activationPending, snapshot, recordLimit);
}

void LauncherTelemetryService::createDailyActiveIfNeeded()
{
    const QString day = TelemetryRecords::utcDay(m_now());
    // The day is the UTC one, so starts at 23:50 and 00:10 UTC fall on two days and can each make
    // an event.
    if (m_defaults->value(Key::dailyLastDay).toString() == day)
        return;
    QList<QJsonObject> list =
        m_store->loadList(dailyList.key, dailyList.countLimit, recordLimit, recordOf(dailyList.event));
    QJsonObject event = TelemetryRecords::record(TelemetryRecords::dailyActive, m_launcherVersion, m_launcherBuild);
    event.insert(QStringLiteral("occurred_on"), day);
    list.append(event);
    m_store->saveList(dailyList.key, list, dailyList.countLimit, recordLimit);
    // The day is marked done if a list is stored under the key after saving. If there is none, the
    // day stays open and the next call tries again.
    if (m_defaults->contains(dailyList.key))
        m_defaults->setValue(Key::dailyLastDay, day);
}

void LauncherTelemetryService::recordGameSession(qint64 durationSeconds, const LauncherTelemetrySettings &settings,
                                                 const QDateTime &endedAt)
{
    m_queue.sync([&] {
        // Zero or negative durations become 1, and the same value goes into all the events made
        // below.
        const qint64 duration = std::max<qint64>(1, durationSeconds);
        createFirstSessionIfNeeded(duration, endedAt);

        // The summary is made whatever the consent; settings and device details go into the
        // diagnostics event alone.
        QList<QJsonObject> summaries =
            m_store->loadList(summaryList.key, summaryList.countLimit, recordLimit, recordOf(summaryList.event));
        QJsonObject summary = TelemetryRecords::record(TelemetryRecords::sessionSummary, m_launcherVersion, m_launcherBuild);
        summary.insert(QStringLiteral("duration_seconds"), duration);
        summaries.append(summary);
        m_store->saveList(summaryList.key, summaries, summaryList.countLimit, recordLimit);

        if (extendedDiagnosticsEnabled()) {
            QList<QJsonObject> list = m_store->loadList(diagnosticsList.key, diagnosticsList.countLimit, recordLimit,
                                                        recordOf(diagnosticsList.event));
            QJsonObject event = TelemetryRecords::record(TelemetryRecords::diagnostics, m_launcherVersion, m_launcherBuild);
            event.insert(QStringLiteral("occurred_at"), TelemetryRecords::timeText(endedAt));
            event.insert(QStringLiteral("duration_seconds"), duration);
            event.insert(QStringLiteral("consent_version"), TelemetryRecords::consentVersion);
            event.insert(QStringLiteral("launcher_settings"), settings.toJson());
            event.insert(QStringLiteral("device"), m_device.toJson());
            list.append(event);
            m_store->saveList(diagnosticsList.key, list, diagnosticsList.countLimit, recordLimit);
        } else {
            // Without valid consent, diagnostics still waiting from earlier sessions are removed
            // as well.
            m_defaults->remove(Key::diagnosticsPending);
        }
        writeAndFlush();
    });
}

void LauncherTelemetryService::createFirstSessionIfNeeded(qint64 durationSeconds, const QDateTime &endedAt)
{
    if (storedFlag(*m_defaults, Key::firstSessionCompleted))
        return;
    // While a first session is waiting, later sessions do not replace it. Even if the call below
    // drops it as expired, this session makes no new one.
    if (m_defaults->contains(Key::firstSessionPending)) {
        dropExpiredFirstSession(*m_store, m_now());
        return;
    }
    QJsonObject event = TelemetryRecords::record(TelemetryRecords::firstSession, m_launcherVersion, m_launcherBuild);
    event.insert(QStringLiteral("occurred_on"), TelemetryRecords::utcDay(endedAt));
    event.insert(QStringLiteral("duration_bucket"), TelemetryRecords::durationBucket(durationSeconds));
    // The creation time sits beside the event, not inside it, and comes from the service's clock,
    // whereas the event's day comes from `endedAt`.
    const QJsonObject pending{{QStringLiteral("created_at"), TelemetryRecords::timeText(m_now())},
                              {QStringLiteral("event"), event}};
    // If the record cannot be saved, the matter is closed; otherwise the next session would be
    // reported as the first.
    if (!m_store->saveObject(Key::firstSessionPending, pending, recordLimit))
        m_defaults->setValue(Key::firstSessionCompleted, true);
}

void LauncherTelemetryService::writeDefaults() { m_defaults->sync(); }

void LauncherTelemetryService::writeAndFlush()
{
    // Written out before sending starts, so an event whose upload is cut short by a crash is still
    // in the settings.
    writeDefaults();
    m_uploads->flush();
}

// --- performance ------------------------------------------------------------------------

void LauncherTelemetryService::beginPerformance(const PerformanceRuntime &runtime,
                                                const LauncherTelemetrySettings &settings, const QString &language)
{
    m_queue.sync([&] { m_performance->begin(runtime, settings, language); });
}

void LauncherTelemetryService::markPerformanceReady()
{
    m_queue.sync([&] { m_performance->markReady(); });
}

void LauncherTelemetryService::recordPerformanceSample(const PerformanceSample &sample)
{
    // The sample is copied and the caller does not wait. The task may therefore run after the
    // destructor has released the recorder, hence the check.
    m_queue.async([this, sample] {
        if (m_performance)
            m_performance->record(sample);
    });
}

void LauncherTelemetryService::finishPerformance(const QString &reason)
{
    // Waits, so the final state is stored by the time the caller goes on, for instance to quit.
    m_queue.sync([&] { m_performance->finish(reason); });
}

// --- announcements ---------------------------------------------------------------------

void LauncherTelemetryService::fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion)
{
    m_announcements->fetch(trigger, std::move(completion));
}
