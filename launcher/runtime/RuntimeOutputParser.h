#pragma once

#include "RuntimeEvent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Turns the runtime script's standard output into events, one JSON object per line.
// Lines that are blank, not JSON, not UTF-8 or not a known event are dropped; a partial
// line waits for its line feed. The partial line is bounded: a line longer than
// `maximumLineBytes` is dropped whole, however long it grows.
class RuntimeOutputParser {
public:
    static constexpr qsizetype maximumLineBytes = 64 * 1024;

    struct Output {
        QList<RuntimeEvent> events;
        // Lines dropped for their length, counted once each when their line feed arrives
        // or when they first pass the bound.
        int overlongLines = 0;
    };

    Output consume(QByteArrayView bytes);
    // Forgets a partial line (at the start and at the end of a session).
    void reset();
    qsizetype bufferedBytes() const { return m_partial.size(); }

    // One complete line (without its line feed) as an event, if it is one the script may send.
    static std::optional<RuntimeEvent> decodeLine(QByteArrayView line);

private:
    QByteArray m_partial;
    bool m_discarding = false; // inside a line already dropped for its length
};
