/*
 * Cuts a byte stream that arrives in chunks of any size at its line feeds and decodes each
 * complete line into an event. Bytes after the last line feed wait in m_partial for the next
 * consume call, so one stream's chunks must reach one instance in order. Once an unfinished line
 * passes the bound, m_discarding swallows the rest of it up to its line feed.
 */
#include "RuntimeOutputParser.h"

#include "Utf8.h"

std::optional<RuntimeEvent> RuntimeOutputParser::decodeLine(QByteArrayView line)
{
    if (line.isEmpty())
        return std::nullopt;
    if (!Utf8::isValid(line))
        return std::nullopt;
    try {
        RuntimeEvent event = RuntimeEvent::fromJson(line.toByteArray());
        // The session's one `stopped` comes from the controller when the script exits.
        if (event.event == RuntimeEvent::Kind::stopped)
            return std::nullopt;
        return event;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

RuntimeOutputParser::Output RuntimeOutputParser::consume(QByteArrayView bytes)
{
    Output output;
    while (!bytes.isEmpty()) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0) {
            if (m_discarding)
                return output;
            // With 65000 bytes buffered, a chunk of 600 more would make 65600, over 65536: the
            // line is counted here and its buffer released.
            if (m_partial.size() + bytes.size() > maximumLineBytes) {
                m_partial.clear();
                m_partial.squeeze();
                m_discarding = true;
                ++output.overlongLines;
                return output;
            }
            m_partial.append(bytes);
            return output;
        }
        const QByteArrayView head = bytes.first(lineFeed);
        bytes = bytes.sliced(lineFeed + 1);
        // This line feed ends a line counted earlier, so its tail is skipped without a second
        // count.
        if (m_discarding) {
            m_discarding = false;
            continue;
        }
        if (m_partial.size() + head.size() > maximumLineBytes) {
            m_partial.clear();
            ++output.overlongLines;
            continue;
        }
        std::optional<RuntimeEvent> event;
        if (m_partial.isEmpty()) {
            event = decodeLine(head);
        } else {
            m_partial.append(head);
            event = decodeLine(m_partial);
            m_partial.clear();
        }
        if (event)
            output.events.append(*event);
    }
    return output;
}

void RuntimeOutputParser::reset()
{
    m_partial.clear();
    m_partial.squeeze();
    m_discarding = false;
}
