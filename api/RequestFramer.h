#pragma once

#include <QByteArray>

// Follows the bytes of an HTTP/1.1 connection well enough to bound each request before
// the HTTP library buffers it: a head of at most `maximumHeadBytes`, a body announced by
// Content-Length of at most `maximumBodyBytes`, and no chunked bodies.
class RequestFramer {
public:
    enum class Verdict {
        incomplete,      // inside a request
        complete,        // the last byte fed ended a request (more may follow)
        idle,            // between requests
        headTooLarge,    // 431
        bodyTooLarge,    // 413
        lengthRequired,  // 411: a chunked or unframed body
        malformed,       // 400
    };

    RequestFramer(qint64 maximumHeadBytes, qint64 maximumBodyBytes)
        : m_maximumHead(maximumHeadBytes), m_maximumBody(maximumBodyBytes)
    {
    }

    // Feeds newly received bytes; returns the state after them, or the first violation.
    Verdict feed(const QByteArray &bytes);
    // True while part of a request has arrived but not all of it.
    bool inRequest() const { return m_state != State::idle; }
    int completedRequests() const { return m_completed; }

private:
    enum class State { idle, head, body };
    Verdict finishHead();

    qint64 m_maximumHead;
    qint64 m_maximumBody;
    State m_state = State::idle;
    QByteArray m_head;
    qint64 m_bodyRemaining = 0;
    int m_completed = 0;
};
