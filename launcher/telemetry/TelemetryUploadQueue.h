#pragma once

#include "SafeBoundedDataLoader.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class TelemetryStore;

// Sends the waiting telemetry events to the web API's "v1/events", one at a time and in a
// fixed order (first session, activation snapshot, daily activity, session summaries,
// performance, then diagnostics while they are allowed), and settles each by its answer.
// Lives on the telemetry service's queue; every call is made there.
class TelemetryUploadQueue {
public:
    struct Hooks {
        // Whether diagnostics events may be sent; without consent they are dropped.
        std::function<bool()> extendedDiagnosticsEnabled;
        // Runs `task` on the service's queue later, from any thread, unless the service is gone.
        std::function<void(std::function<void()>)> returnToQueue;
        // An upload attempt ended: the event name and the HTTP status, 0 when no answer came.
        std::function<void(const QString &, int)> attempted;
    };

    TelemetryUploadQueue(TelemetryStore &store, QUrl apiBaseURL, BoundedLoader loader,
                         std::function<QDateTime()> now, Hooks hooks);

    // Sends the next waiting event unless one is in flight; each final answer sends the next.
    void flush();

private:
    struct Candidate {
        QString event;
        QString eventID;
        QJsonObject record;
    };

    std::optional<Candidate> nextCandidate();
    void finishUpload(const Candidate &candidate, const BoundedLoadResult &result);
    void completeEvent(const Candidate &candidate);
    void deleteEvent(const Candidate &candidate);

    TelemetryStore &m_store;
    const QUrl m_apiBaseURL;
    const BoundedLoader m_loader;
    const std::function<QDateTime()> m_now;
    const Hooks m_hooks;
    bool m_isFlushing = false;
};
