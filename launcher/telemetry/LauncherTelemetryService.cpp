#include "LauncherTelemetryService.h"

#include "KestrelynIdentity.h"
#include "TelemetryStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

const QString LauncherTelemetryService::shownMessagesKey = QStringLiteral("telemetry.shownMessages.v1");

namespace {
constexpr int messageTimeoutMs = 5000;
constexpr int pictureTimeoutMs = 8000;
constexpr int uploadTimeoutMs = 5000;
constexpr qint64 uploadAnswerLimit = 1024;
constexpr qint64 recordLimit = 65536;
constexpr qint64 pendingLifetimeSeconds = 604800;

namespace Key {
const QString consentState = QStringLiteral("telemetry.extendedConsent.state.v1");
const QString consentVersion = QStringLiteral("telemetry.extendedConsent.version.v1");
const QString noticeShown = QStringLiteral("telemetry.noticeShown.v4");
const QString firstSessionPending = QStringLiteral("telemetry.firstSession.pending.v2");
const QString firstSessionCompleted = QStringLiteral("telemetry.firstSession.completed.v2");
const QString activationPending = QStringLiteral("telemetry.activationSnapshot.pending.v1");
const QString activationCompleted = QStringLiteral("telemetry.activationSnapshot.completed.v1");
const QString dailyLastDay = QStringLiteral("telemetry.dailyActive.lastCreatedDay.v1");
const QString dailyPending = QStringLiteral("telemetry.dailyActive.pendingEvents.v1");
const QString summaryPending = QStringLiteral("telemetry.sessionSummary.pendingEvents.v2");
const QString diagnosticsPending = QStringLiteral("telemetry.extended.pendingEvents.v2");
const QString performanceActive = QStringLiteral("telemetry.performance.active.v1");
const QString performancePending = QStringLiteral("telemetry.performance.pending.v1");
const QString retiredInstallationID = QStringLiteral("telemetry.installationID.v1");
const QString retiredPendingEvents = QStringLiteral("telemetry.pendingEvents.v1");
} // namespace Key

std::function<bool(const QJsonObject &)> recordOf(const QString &event)
{
    return [event](const QJsonObject &record) {
        return TelemetryRecords::eventName(record) == event && TelemetryRecords::isWellFormed(record);
    };
}

struct StoredList {
    const QString &key;
    const QString &event;
    int countLimit;
};
const StoredList dailyList{Key::dailyPending, TelemetryRecords::dailyActive, 8};
const StoredList summaryList{Key::summaryPending, TelemetryRecords::sessionSummary, 64};
const StoredList diagnosticsList{Key::diagnosticsPending, TelemetryRecords::diagnostics, 16};
constexpr int performanceCountLimit = 16;
constexpr qint64 performanceQueueLimit = 262144;
constexpr qint64 performanceActiveLimit = 32768;
constexpr qint64 maximumElapsedMS = 604800000;
constexpr auto performanceClockInterval = std::chrono::seconds(60);

// A stored performance event must carry a snapshot that reads back.
bool isPerformanceEvent(const QJsonObject &record)
{
    if (!recordOf(TelemetryRecords::performance)(record))
        return false;
    try {
        PerformanceSnapshot::fromJson(QJsonDocument(record.value(QStringLiteral("performance")).toObject()).toJson());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

PerformanceSnapshot snapshotOf(const QJsonObject &record)
{
    return PerformanceSnapshot::fromJson(QJsonDocument(record.value(QStringLiteral("performance")).toObject()).toJson());
}

QJsonObject withSnapshot(QJsonObject record, const PerformanceSnapshot &snapshot)
{
    record.insert(QStringLiteral("performance"), QJsonDocument::fromJson(snapshot.toJson()).object());
    return record;
}

bool isPendingFirstSession(const QJsonObject &pending)
{
    return TelemetryRecords::timeFromText(pending.value(QStringLiteral("created_at")).toString()).has_value()
        && pending.value(QStringLiteral("event")).isObject()
        && recordOf(TelemetryRecords::firstSession)(pending.value(QStringLiteral("event")).toObject());
}

// The byte arrays the defaults hold may come back as text from an INI file; both are fine.
bool storedFlag(const QSettings &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : value.toString() == QLatin1String("true");
}
} // namespace

struct LauncherTelemetryService::Candidate {
    QString event;
    QString eventID;
    QJsonObject record;
};

LauncherTelemetryService::LauncherTelemetryService(Options options, QObject *parent)
    : QObject(parent), m_apiBaseURL(std::move(options.apiBaseURL)),
      m_launcherVersion(TelemetryRecords::sanitizedVersion(options.shortVersion)),
      m_launcherBuild(TelemetryRecords::sanitizedBuild(options.bundleVersion)),
      m_defaultsFile(std::move(options.defaultsFile)), m_device(std::move(options.device)),
      m_loader(std::move(options.loader)), m_now(std::move(options.now)), m_uptime(std::move(options.uptime)),
      m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".telemetry"))
{
    m_queue.sync([this] {
        m_defaults = m_defaultsFile.isEmpty() ? std::make_unique<QSettings>()
                                              : std::make_unique<QSettings>(m_defaultsFile, QSettings::IniFormat);
        m_store = std::make_unique<TelemetryStore>(*m_defaults);
        startUp();
    });
    m_queue.async([this] {
        recoverInterruptedPerformance();
        createActivationSnapshotIfNeeded();
        if (storedFlag(*m_defaults, Key::noticeShown))
            createDailyActiveIfNeeded();
        writeDefaults();
        flushNextEvent();
    });
}

LauncherTelemetryService::~LauncherTelemetryService()
{
    m_queue.sync([this] {
        m_performanceTimer.stop();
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
    const bool currentVersion = defaults.value(Key::consentVersion).toString()
        == QString::number(TelemetryRecords::consentVersion);
    if (state == LauncherTelemetryConsentState::granted && !currentVersion) {
        // Consent was given to an older wording: ask again.
        defaults.setValue(Key::consentState, rawValue(LauncherTelemetryConsentState::unknown));
        defaults.remove(Key::consentVersion);
        defaults.remove(Key::noticeShown);
    } else if (state == LauncherTelemetryConsentState::denied && !currentVersion) {
        defaults.setValue(Key::consentVersion, TelemetryRecords::consentVersion);
    } else if (state == LauncherTelemetryConsentState::unknown) {
        defaults.remove(Key::consentVersion);
        defaults.remove(Key::noticeShown);
    }
    if (consentState() != LauncherTelemetryConsentState::granted)
        defaults.remove(Key::diagnosticsPending);
    dropExpiredFirstSession();
}

LauncherTelemetryConsentState LauncherTelemetryService::consentState() const
{
    return consentStateFromRaw(m_defaults->value(Key::consentState).toString())
        .value_or(LauncherTelemetryConsentState::unknown);
}

bool LauncherTelemetryService::extendedDiagnosticsEnabled() const
{
    return consentState() == LauncherTelemetryConsentState::granted
        && m_defaults->value(Key::consentVersion).toString() == QString::number(TelemetryRecords::consentVersion);
}

bool LauncherTelemetryService::shouldShowNotice() const
{
    bool show = false;
    const_cast<WorkQueue &>(m_queue).sync([&] { show = !storedFlag(*m_defaults, Key::noticeShown); });
    return show;
}

bool LauncherTelemetryService::isExtendedDiagnosticsEnabled() const
{
    bool enabled = false;
    const_cast<WorkQueue &>(m_queue).sync([&] { enabled = extendedDiagnosticsEnabled(); });
    return enabled;
}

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
        storeConsent(extendedDiagnostics);
        m_defaults->setValue(Key::noticeShown, true);
        createActivationSnapshotIfNeeded();
        createDailyActiveIfNeeded();
        writeDefaults();
        flushNextEvent();
    });
}

void LauncherTelemetryService::setExtendedDiagnosticsEnabled(bool enabled)
{
    m_queue.sync([&] {
        storeConsent(enabled);
        createActivationSnapshotIfNeeded();
        writeDefaults();
        flushNextEvent();
    });
}

// --- events ----------------------------------------------------------------------------

void LauncherTelemetryService::createActivationSnapshotIfNeeded()
{
    const auto state = consentState();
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
    if (m_defaults->value(Key::dailyLastDay).toString() == day)
        return;
    QList<QJsonObject> list =
        m_store->loadList(dailyList.key, dailyList.countLimit, recordLimit, recordOf(dailyList.event));
    QJsonObject event = TelemetryRecords::record(TelemetryRecords::dailyActive, m_launcherVersion, m_launcherBuild);
    event.insert(QStringLiteral("occurred_on"), day);
    list.append(event);
    m_store->saveList(dailyList.key, list, dailyList.countLimit, recordLimit);
    if (m_defaults->contains(dailyList.key))
        m_defaults->setValue(Key::dailyLastDay, day);
}

void LauncherTelemetryService::recordGameSession(qint64 durationSeconds, const LauncherTelemetrySettings &settings,
                                                 const QDateTime &endedAt)
{
    m_queue.sync([&] {
        const qint64 duration = std::max<qint64>(1, durationSeconds);
        createFirstSessionIfNeeded(duration, endedAt);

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
            m_defaults->remove(Key::diagnosticsPending);
        }
        writeDefaults();
        flushNextEvent();
    });
}

void LauncherTelemetryService::createFirstSessionIfNeeded(qint64 durationSeconds, const QDateTime &endedAt)
{
    if (storedFlag(*m_defaults, Key::firstSessionCompleted))
        return;
    if (m_defaults->contains(Key::firstSessionPending)) {
        dropExpiredFirstSession();
        return;
    }
    QJsonObject event = TelemetryRecords::record(TelemetryRecords::firstSession, m_launcherVersion, m_launcherBuild);
    event.insert(QStringLiteral("occurred_on"), TelemetryRecords::utcDay(endedAt));
    event.insert(QStringLiteral("duration_bucket"), TelemetryRecords::durationBucket(durationSeconds));
    const QJsonObject pending{{QStringLiteral("created_at"), TelemetryRecords::timeText(m_now())},
                              {QStringLiteral("event"), event}};
    if (!m_store->saveObject(Key::firstSessionPending, pending, recordLimit))
        m_defaults->setValue(Key::firstSessionCompleted, true);
}

void LauncherTelemetryService::dropExpiredFirstSession()
{
    const auto pending = m_store->loadObject(Key::firstSessionPending, recordLimit, isPendingFirstSession);
    if (!pending)
        return;
    const auto created = TelemetryRecords::timeFromText(pending->value(QStringLiteral("created_at")).toString());
    if (created->secsTo(m_now()) > pendingLifetimeSeconds) {
        m_defaults->remove(Key::firstSessionPending);
        m_defaults->setValue(Key::firstSessionCompleted, true);
    }
}

void LauncherTelemetryService::writeDefaults() { m_defaults->sync(); }

// --- performance ------------------------------------------------------------------------

QList<QJsonObject> LauncherTelemetryService::loadPerformanceQueue()
{
    QList<QJsonObject> list =
        m_store->loadList(Key::performancePending, performanceCountLimit, performanceQueueLimit, isPerformanceEvent);
    const QDateTime now = m_now();
    const qsizetype before = list.size();
    list.removeIf([&](const QJsonObject &record) {
        const auto at = TelemetryRecords::timeFromText(record.value(QStringLiteral("occurred_at")).toString());
        return at->secsTo(now) > pendingLifetimeSeconds;
    });
    if (list.size() != before)
        m_store->saveList(Key::performancePending, list, performanceCountLimit, performanceQueueLimit, true);
    return list;
}

void LauncherTelemetryService::beginPerformance(const PerformanceRuntime &runtime,
                                                const LauncherTelemetrySettings &settings, const QString &language)
{
    m_queue.sync([&] {
        if (m_performanceRecord)
            return;
        m_performanceStartedUptime = m_uptime();
        QJsonObject record = TelemetryRecords::record(TelemetryRecords::performance, m_launcherVersion, m_launcherBuild);
        record.insert(QStringLiteral("occurred_at"), TelemetryRecords::timeText(m_now()));
        record.insert(QStringLiteral("launcher_settings"), settings.toJson());
        record.insert(QStringLiteral("device"), m_device.toJson());
        m_performanceRecord = record;
        m_performanceSnapshot = PerformanceSnapshot();
        m_performanceSnapshot.runtime = runtime;
        if (m_performanceSnapshot.diagnostics)
            m_performanceSnapshot.diagnostics->language = language;
        persistPerformance();
        m_performanceTimer = m_queue.every(performanceClockInterval, [this] {
            if (!m_performanceRecord)
                return;
            updatePerformanceClock();
            persistPerformance();
        });
    });
}

void LauncherTelemetryService::markPerformanceReady()
{
    m_queue.sync([&] {
        if (!m_performanceRecord || m_performanceSnapshot.readyMS)
            return;
        updatePerformanceClock();
        m_performanceSnapshot.readyMS = m_performanceSnapshot.elapsedMS;
        m_performanceSnapshot.status = QStringLiteral("running");
        persistPerformance();
    });
}

void LauncherTelemetryService::recordPerformanceSample(const PerformanceSample &sample)
{
    m_queue.async([this, sample] {
        if (!m_performanceRecord || !m_defaults)
            return;
        updatePerformanceClock();
        m_performanceSnapshot.record(sample);
        persistPerformance();
    });
}

void LauncherTelemetryService::finishPerformance(const QString &reason)
{
    m_queue.sync([&] {
        if (!m_performanceRecord)
            return;
        updatePerformanceClock();
        if (m_performanceSnapshot.readyMS)
            m_performanceSnapshot.status = reason;
        else
            m_performanceSnapshot.status =
                reason == QLatin1String("stopped") ? QStringLiteral("cancelled") : QStringLiteral("launch_failed");
        persistPerformance();
        m_performanceRecord.reset();
        m_performanceStartedUptime.reset();
        m_defaults->remove(Key::performanceActive);
        m_performanceTimer.stop();
        writeDefaults();
    });
}

void LauncherTelemetryService::updatePerformanceClock()
{
    if (!m_performanceRecord || !m_performanceStartedUptime)
        return;
    const double elapsed = (m_uptime() - *m_performanceStartedUptime) * 1000.0;
    m_performanceSnapshot.elapsedMS = qint64(std::clamp(elapsed, 0.0, double(maximumElapsedMS)));
    ++m_performanceSnapshot.revision;
}

void LauncherTelemetryService::persistPerformance()
{
    const QJsonObject event = withSnapshot(*m_performanceRecord, m_performanceSnapshot);
    if (!m_store->saveObject(Key::performanceActive, event, performanceActiveLimit))
        return;
    QList<QJsonObject> queue = loadPerformanceQueue();
    const QString id = TelemetryRecords::eventID(event);
    const auto same = std::find_if(queue.begin(), queue.end(),
                                   [&](const QJsonObject &record) { return TelemetryRecords::eventID(record) == id; });
    if (same != queue.end())
        *same = event;
    else
        queue.append(event);
    m_store->saveList(Key::performancePending, queue, performanceCountLimit, performanceQueueLimit, true);
    writeDefaults();
    flushNextEvent();
}

void LauncherTelemetryService::recoverInterruptedPerformance()
{
    const std::optional<QJsonObject> left =
        m_store->loadObject(Key::performanceActive, performanceActiveLimit, isPerformanceEvent);
    m_defaults->remove(Key::performanceActive);
    if (!left)
        return;
    const auto at = TelemetryRecords::timeFromText(left->value(QStringLiteral("occurred_at")).toString());
    PerformanceSnapshot snapshot = snapshotOf(*left);
    if (at->secsTo(m_now()) > pendingLifetimeSeconds || snapshot.terminal())
        return;
    ++snapshot.revision;
    snapshot.status = QStringLiteral("interrupted");
    const QJsonObject event = withSnapshot(*left, snapshot);
    QList<QJsonObject> queue = loadPerformanceQueue();
    queue.removeIf([&](const QJsonObject &record) {
        return TelemetryRecords::eventID(record) == TelemetryRecords::eventID(event);
    });
    queue.append(event);
    m_store->saveList(Key::performancePending, queue, performanceCountLimit, performanceQueueLimit, true);
}

// --- upload ----------------------------------------------------------------------------

std::optional<LauncherTelemetryService::Candidate> LauncherTelemetryService::nextCandidate()
{
    if (const auto pending = m_store->loadObject(Key::firstSessionPending, recordLimit, isPendingFirstSession)) {
        const QJsonObject event = pending->value(QStringLiteral("event")).toObject();
        return Candidate{TelemetryRecords::firstSession, TelemetryRecords::eventID(event), event};
    }
    if (const auto snapshot =
            m_store->loadObject(Key::activationPending, recordLimit, recordOf(TelemetryRecords::activationSnapshot)))
        return Candidate{TelemetryRecords::activationSnapshot, TelemetryRecords::eventID(*snapshot), *snapshot};
    for (const StoredList *invocation : {&dailyList, &summaryList}) {
        const auto list = m_store->loadList(invocation->key, invocation->countLimit, recordLimit, recordOf(invocation->event));
        if (!list.isEmpty())
            return Candidate{invocation->event, TelemetryRecords::eventID(list.first()), list.first()};
    }
    const QList<QJsonObject> performance = loadPerformanceQueue();
    if (!performance.isEmpty())
        return Candidate{TelemetryRecords::performance, TelemetryRecords::eventID(performance.first()), performance.first()};
    if (!extendedDiagnosticsEnabled()) {
        m_defaults->remove(Key::diagnosticsPending);
        return std::nullopt;
    }
    const auto list =
        m_store->loadList(diagnosticsList.key, diagnosticsList.countLimit, recordLimit, recordOf(diagnosticsList.event));
    if (!list.isEmpty())
        return Candidate{diagnosticsList.event, TelemetryRecords::eventID(list.first()), list.first()};
    return std::nullopt;
}

void LauncherTelemetryService::flushNextEvent()
{
    if (m_isFlushing)
        return;
    dropExpiredFirstSession();
    while (const std::optional<Candidate> candidate = nextCandidate()) {
        const QUrl url = m_apiBaseURL.resolved(QUrl(QStringLiteral("v1/events")));
        if (!m_apiBaseURL.isValid() || m_apiBaseURL.isRelative() || !url.isValid()) {
            if (candidate->event == TelemetryRecords::activationSnapshot)
                return;
            deleteEvent(*candidate);
            continue;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setTransferTimeout(uploadTimeoutMs);
        const QByteArray body = QJsonDocument(candidate->record).toJson(QJsonDocument::Compact);
        m_isFlushing = true;
        QPointer<LauncherTelemetryService> self(this);
        const Candidate sent = *candidate;
        m_loader(BoundedRequest::post(request, body), uploadAnswerLimit, [self, sent](const BoundedLoadResult &result) {
            deliverToMainThread([self, sent, result] {
                if (self)
                    self->m_queue.async([service = self.data(), sent, result] { service->finishUpload(sent, result); });
            });
        });
        return;
    }
}

void LauncherTelemetryService::finishUpload(const Candidate &candidate, const BoundedLoadResult &result)
{
    m_isFlushing = false;
    if (!m_defaults)
        return;
    const int status = result.succeeded() ? result.status : 0;
    QPointer<LauncherTelemetryService> self(this);
    deliverToMainThread([self, event = candidate.event, status] {
        if (self)
            emit self->uploadAttempted(event, status);
    });
    if (!result.succeeded())
        return; // no answer: try again at the next flush
    if (status >= 200 && status <= 299) {
        completeEvent(candidate);
    } else if (candidate.event == TelemetryRecords::activationSnapshot) {
        return;
    } else if ((status >= 400 && status <= 407) || (status >= 410 && status <= 428) || (status >= 430 && status <= 499)) {
        deleteEvent(candidate);
    } else if (status == 409) {
        completeEvent(candidate); // the server already has it
    } else {
        return; // 408, 429, 5xx and the rest: keep it for later
    }
    writeDefaults();
    flushNextEvent();
}

void LauncherTelemetryService::completeEvent(const Candidate &candidate)
{
    if (candidate.event == TelemetryRecords::firstSession) {
        m_defaults->setValue(Key::firstSessionCompleted, true);
        m_defaults->remove(Key::firstSessionPending);
    } else if (candidate.event == TelemetryRecords::activationSnapshot) {
        m_defaults->setValue(Key::activationCompleted, true);
        m_defaults->remove(Key::activationPending);
    } else {
        deleteEvent(candidate);
    }
}

void LauncherTelemetryService::deleteEvent(const Candidate &candidate)
{
    if (candidate.event == TelemetryRecords::firstSession) {
        m_defaults->remove(Key::firstSessionPending);
        m_defaults->setValue(Key::firstSessionCompleted, true);
        return;
    }
    if (candidate.event == TelemetryRecords::activationSnapshot) {
        m_defaults->remove(Key::activationPending);
        return;
    }
    if (candidate.event == TelemetryRecords::performance) {
        // A newer revision persisted while this one was in flight stays queued: it is sent next.
        QList<QJsonObject> list = loadPerformanceQueue();
        list.removeIf([&](const QJsonObject &record) { return record == candidate.record; });
        m_store->saveList(Key::performancePending, list, performanceCountLimit, performanceQueueLimit, true);
        return;
    }
    for (const StoredList *invocation : {&dailyList, &summaryList, &diagnosticsList}) {
        if (invocation->event != candidate.event)
            continue;
        QList<QJsonObject> list = m_store->loadList(invocation->key, invocation->countLimit, recordLimit, recordOf(invocation->event));
        list.removeIf([&](const QJsonObject &record) { return TelemetryRecords::eventID(record) == candidate.eventID; });
        m_store->saveList(invocation->key, list, invocation->countLimit, recordLimit);
    }
}

// --- announcements ---------------------------------------------------------------------

void LauncherTelemetryService::fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion)
{
    QPointer<LauncherTelemetryService> self(this);
    const auto none = [self, completion] {
        deliverToMainThread([self, completion] {
            if (self)
                completion(std::nullopt);
        });
    };
    const std::optional<QUrl> url = AnnouncementRules::messageURL(m_apiBaseURL, trigger, m_launcherVersion);
    if (!url) {
        none();
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(messageTimeoutMs);

    const QUrl apiBaseURL = m_apiBaseURL;
    m_loader(BoundedRequest::get(request), AnnouncementRules::messageByteLimit,
             [self, trigger, apiBaseURL, none, completion](const BoundedLoadResult &answer) {
                 if (!answer.succeeded() || answer.status != 200
                     || answer.mimeType() != QLatin1String("application/json")) {
                     none();
                     return;
                 }
                 const std::optional<MessageResponse> message = MessageResponse::decode(answer.body);
                 if (!message || !AnnouncementRules::isValid(*message, trigger)) {
                     none();
                     return;
                 }
                 const auto deliver = [self, message = *message, completion](const QImage &image) {
                     deliverToMainThread([self, message, image, completion] {
                         if (self)
                             self->deliver(message, image, completion);
                     });
                 };
                 if (!message->imageURL || !AnnouncementRules::isAllowedImageURL(*message->imageURL, apiBaseURL)) {
                     deliver(QImage());
                     return;
                 }
                 deliverToMainThread([self, url = *message->imageURL, deliver] {
                     if (self)
                         self->loadImage(url, deliver);
                 });
             });
}

void LauncherTelemetryService::loadImage(const QUrl &url, std::function<void(QImage)> completion) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "image/png, image/jpeg");
    request.setTransferTimeout(pictureTimeoutMs);
    m_loader(BoundedRequest::get(request), AnnouncementRules::pictureByteLimit,
             [completion](const BoundedLoadResult &answer) {
                 if (!answer.succeeded()) {
                     completion(QImage());
                     return;
                 }
                 completion(AnnouncementRules::acceptPicture(answer.status, answer.mimeType(), answer.body));
             });
}

void LauncherTelemetryService::deliver(const MessageResponse &message, const QImage &image,
                                       AnnouncementCompletion completion)
{
    QPointer<LauncherTelemetryService> self(this);
    m_queue.async([this, self, message, image, completion] {
        std::optional<LauncherAnnouncement> announcement =
            LauncherAnnouncement{message.id, message.title, message.text, image};
        if (message.showOnce) {
            const QVariant stored = m_defaults->value(shownMessagesKey);
            // Anything but a list of ids is treated as an empty memory.
            // (An INI file gives a one-id list back as plain text.)
            QStringList shown;
            if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList
                || stored.typeId() == QMetaType::QString)
                shown = stored.toStringList();
            if (shown.contains(message.id)) {
                announcement.reset();
            } else {
                m_defaults->setValue(shownMessagesKey, AnnouncementRules::rememberShown(shown, message.id));
                writeDefaults();
            }
        }
        deliverToMainThread([self, announcement, completion] {
            if (self)
                completion(announcement);
        });
    });
}
