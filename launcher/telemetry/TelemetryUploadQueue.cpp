/*
 * Uploads waiting telemetry events one at a time. flush picks the next candidate from the store,
 * posts it and returns; the answer comes back through the returnToQueue hook to finishUpload,
 * which removes or keeps the event and, if it was removed, calls flush again for the next.
 * m_isFlushing spans that whole trip, so no second upload starts meanwhile. The store is the only
 * queue: events are read afresh for each pick and stay stored until an outcome settles them.
 */
#include "TelemetryUploadQueue.h"

#include "TelemetryStore.h"
#include "TelemetryStoredEvents.h"

#include <QNetworkRequest>
#include <QSettings>

using namespace TelemetryStoredEvents;

namespace {
constexpr int uploadTimeoutMs = 5000;
constexpr qint64 uploadAnswerLimit = 1024;
}

TelemetryUploadQueue::TelemetryUploadQueue(TelemetryStore &store, QUrl apiBaseURL, BoundedLoader loader,
                                           std::function<QDateTime()> now, Hooks hooks)
    : m_store(store), m_apiBaseURL(std::move(apiBaseURL)), m_loader(std::move(loader)), m_now(std::move(now)),
      m_hooks(std::move(hooks))
{
}

// The order here is the sending order: first session, activation snapshot, daily events,
// summaries, performance, then diagnostics. Within a list the oldest goes first. An event that is
// kept after a failure is picked again next time, ahead of everything after it.
std::optional<TelemetryUploadQueue::Candidate> TelemetryUploadQueue::nextCandidate()
{
    if (const auto pending = m_store.loadObject(Key::firstSessionPending, recordLimit, isPendingFirstSession)) {
        const QJsonObject event = pending->value(QStringLiteral("event")).toObject();
        return Candidate{TelemetryRecords::firstSession, TelemetryRecords::eventID(event), event};
    }
    if (const auto snapshot =
            m_store.loadObject(Key::activationPending, recordLimit, recordOf(TelemetryRecords::activationSnapshot)))
        return Candidate{TelemetryRecords::activationSnapshot, TelemetryRecords::eventID(*snapshot), *snapshot};
    for (const StoredList *invocation : {&dailyList, &summaryList}) {
        const auto list = m_store.loadList(invocation->key, invocation->countLimit, recordLimit, recordOf(invocation->event));
        if (!list.isEmpty())
            return Candidate{invocation->event, TelemetryRecords::eventID(list.first()), list.first()};
    }
    const QList<QJsonObject> performance = loadPerformanceQueue(m_store, m_now());
    if (!performance.isEmpty())
        return Candidate{TelemetryRecords::performance, TelemetryRecords::eventID(performance.first()), performance.first()};
    // Asked at each pick that gets this far, so diagnostics queued while the setting was on are
    // discarded, not sent, once it is off.
    if (!m_hooks.extendedDiagnosticsEnabled()) {
        m_store.defaults().remove(Key::diagnosticsPending);
        return std::nullopt;
    }
    const auto list =
        m_store.loadList(diagnosticsList.key, diagnosticsList.countLimit, recordLimit, recordOf(diagnosticsList.event));
    if (!list.isEmpty())
        return Candidate{diagnosticsList.event, TelemetryRecords::eventID(list.first()), list.first()};
    return std::nullopt;
}

void TelemetryUploadQueue::flush()
{
    if (m_isFlushing)
        return;
    // Must come before the first pick, or a first session past its lifetime would still be sent.
    dropExpiredFirstSession(m_store, m_now());
    while (const std::optional<Candidate> candidate = nextCandidate()) {
        // The path is relative, so the base needs a trailing slash to keep its last part: "/api/"
        // gives "/api/v1/events", but "/api" gives "/v1/events".
        const QUrl url = m_apiBaseURL.resolved(QUrl(QStringLiteral("v1/events")));
        const QByteArray body = TelemetryRecords::encode(candidate->record);
        // Such an event cannot be posted. An activation snapshot stays stored and ends this flush;
        // others are deleted and the loop goes on to the next, so each pass leaves fewer events.
        if (body.isEmpty() || !m_apiBaseURL.isValid() || m_apiBaseURL.isRelative() || !url.isValid()) {
            if (candidate->event == TelemetryRecords::activationSnapshot)
                return;
            deleteEvent(*candidate);
            continue;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setTransferTimeout(uploadTimeoutMs);
        // Set before the loader is called, so that a flush arriving before the answer returns at
        // once.
        m_isFlushing = true;
        // The answer arrives after this loop's candidate is gone, so the callback carries its own
        // copy.
        const Candidate sent = *candidate;
        // Copied so that the loader's callback can hop back to the queue without reading this
        // object's members first.
        const auto returnToQueue = m_hooks.returnToQueue;
        m_loader(BoundedRequest::post(request, body), uploadAnswerLimit,
                 [this, returnToQueue, sent](const BoundedLoadResult &result) {
                     returnToQueue([this, sent, result] { finishUpload(sent, result); });
                 });
        return;
    }
}

void TelemetryUploadQueue::finishUpload(const Candidate &candidate, const BoundedLoadResult &result)
{
    // Cleared first, because the flush at the end would otherwise return immediately.
    m_isFlushing = false;
    // A status of 0 tells the hook that there was no usable answer.
    const int status = result.succeeded() ? result.status : 0;
    m_hooks.attempted(candidate.event, status);
    if (!result.succeeded())
        return; // no answer: try again at the next flush
    if (status >= 200 && status <= 299) {
        completeEvent(candidate);
    } else if (candidate.event == TelemetryRecords::activationSnapshot) {
        // Only a 2xx answer settles an activation snapshot; after any other status, 409 included,
        // it waits for a later flush.
        return;
    } else if ((status >= 400 && status <= 407) || (status >= 410 && status <= 428) || (status >= 430 && status <= 499)) {
        deleteEvent(candidate);
    } else if (status == 409) {
        completeEvent(candidate); // the server already has it
    } else {
        return; // 408, 429, 5xx and the rest: keep it for later
    }
    // Writes the removal out before the next upload begins, so a launcher that stops then does not
    // send the settled event again.
    m_store.defaults().sync();
    flush();
}

// The two one-time events leave a completed flag behind; for the others, leaving their list is all
// the record there is.
void TelemetryUploadQueue::completeEvent(const Candidate &candidate)
{
    QSettings &defaults = m_store.defaults();
    if (candidate.event == TelemetryRecords::firstSession) {
        defaults.setValue(Key::firstSessionCompleted, true);
        defaults.remove(Key::firstSessionPending);
    } else if (candidate.event == TelemetryRecords::activationSnapshot) {
        defaults.setValue(Key::activationCompleted, true);
        defaults.remove(Key::activationPending);
    } else {
        deleteEvent(candidate);
    }
}

void TelemetryUploadQueue::deleteEvent(const Candidate &candidate)
{
    QSettings &defaults = m_store.defaults();
    if (candidate.event == TelemetryRecords::firstSession) {
        defaults.remove(Key::firstSessionPending);
        // Giving up counts as done, the same as expiry in dropExpiredFirstSession.
        defaults.setValue(Key::firstSessionCompleted, true);
        return;
    }
    if (candidate.event == TelemetryRecords::activationSnapshot) {
        defaults.remove(Key::activationPending);
        return;
    }
    if (candidate.event == TelemetryRecords::performance) {
        // A newer revision persisted while this one was in flight stays queued: it is sent next.
        QList<QJsonObject> list = loadPerformanceQueue(m_store, m_now());
        // Compares whole records because revisions of a session share one event ID; matching by ID
        // would remove the newer revision too.
        list.removeIf([&](const QJsonObject &record) { return record == candidate.record; });
        savePerformanceQueue(m_store, list);
        return;
    }
    for (const StoredList *invocation : {&dailyList, &summaryList, &diagnosticsList}) {
        if (invocation->event != candidate.event)
            continue;
        // Loaded again rather than reused from nextCandidate, since events may have been added
        // during the upload. Saving an emptied list removes its key.
        QList<QJsonObject> list = m_store.loadList(invocation->key, invocation->countLimit, recordLimit, recordOf(invocation->event));
        list.removeIf([&](const QJsonObject &record) { return TelemetryRecords::eventID(record) == candidate.eventID; });
        m_store.saveList(invocation->key, list, invocation->countLimit, recordLimit);
    }
}
