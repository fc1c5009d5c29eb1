#include "RequestFramer.h"

#include <QList>

RequestFramer::Verdict RequestFramer::feed(const QByteArray &bytes)
{
    Verdict verdict = m_state == State::idle ? Verdict::idle : Verdict::incomplete;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (m_state == State::idle) {
            // Blank lines between requests are tolerated, as HTTP/1.1 allows.
            if (bytes.at(at) == '\r' || bytes.at(at) == '\n') {
                ++at;
                continue;
            }
            m_state = State::head;
            m_head.clear();
        }
        if (m_state == State::head) {
            const qsizetype take = qMin<qsizetype>(bytes.size() - at, m_maximumHead + 4 - m_head.size());
            const qsizetype before = m_head.size();
            m_head.append(bytes.constData() + at, take);
            const qsizetype end = m_head.indexOf("\r\n\r\n", qMax<qsizetype>(0, before - 3));
            // A line ending without its CR is refused at once: proxies and HTTP libraries
            // disagree on where such a head ends, and a launcher never sends one. Only the
            // head is looked at: what follows it is the body's or the next request's.
            const qsizetype headEnd = end < 0 ? m_head.size() : end + 4;
            for (qsizetype i = before; i < headEnd; ++i)
                if (m_head.at(i) == '\n' && (i == 0 || m_head.at(i - 1) != '\r'))
                    return Verdict::malformed;
            if (end < 0) {
                if (m_head.size() > m_maximumHead)
                    return Verdict::headTooLarge;
                at += take;
                verdict = Verdict::incomplete;
                continue;
            }
            if (end + 4 > m_maximumHead)
                return Verdict::headTooLarge;
            at += end + 4 - before;
            m_head.truncate(end);
            verdict = finishHead();
            if (verdict != Verdict::incomplete && verdict != Verdict::complete)
                return verdict;
            continue;
        }
        const qint64 take = qMin<qint64>(bytes.size() - at, m_bodyRemaining);
        at += take;
        m_bodyRemaining -= take;
        if (m_bodyRemaining == 0) {
            m_state = State::idle;
            ++m_completed;
            verdict = Verdict::complete;
        } else {
            verdict = Verdict::incomplete;
        }
    }
    if (verdict == Verdict::complete && m_state != State::idle)
        verdict = Verdict::incomplete;
    return verdict;
}

RequestFramer::Verdict RequestFramer::finishHead()
{
    const QList<QByteArray> lines = m_head.split('\n');
    if (lines.isEmpty() || lines.first().trimmed().split(' ').size() != 3)
        return Verdict::malformed;
    qint64 length = 0;
    bool sawLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Verdict::malformed;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return Verdict::lengthRequired;
        if (name == "content-length") {
            bool ok = false;
            const qint64 parsed = value.toLongLong(&ok);
            // Two different lengths are a request-smuggling attempt, not a mistake to guess through.
            if (!ok || parsed < 0 || value.isEmpty() || (sawLength && parsed != length))
                return Verdict::malformed;
            for (char c : value)
                if (c < '0' || c > '9')
                    return Verdict::malformed;
            length = parsed;
            sawLength = true;
        }
    }
    if (length > m_maximumBody)
        return Verdict::bodyTooLarge;
    if (length == 0) {
        m_state = State::idle;
        ++m_completed;
        return Verdict::complete;
    }
    m_state = State::body;
    m_bodyRemaining = length;
    return Verdict::incomplete;
}
