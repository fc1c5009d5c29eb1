// The bytes of an HTTP connection to kestrelyn-api before Qt's server sees them: the
// verdict never depends on how the bytes were cut into reads, and nothing is buffered
// past the head limit.
#include "FuzzSupport.h"
#include "RequestFramer.h"

#include <QByteArray>

namespace {
constexpr qint64 headLimit = 8192;
constexpr qint64 bodyLimit = 4096;

// Feeds `bytes` in pieces of `piece`; the first violation ends the connection.
std::pair<RequestFramer::Verdict, int> frame(const QByteArray& bytes, qsizetype piece)
{
    RequestFramer framer(headLimit, bodyLimit);
    RequestFramer::Verdict verdict = RequestFramer::Verdict::idle;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        verdict = framer.feed(bytes.mid(at, piece));
        if (verdict != RequestFramer::Verdict::incomplete && verdict != RequestFramer::Verdict::complete
            && verdict != RequestFramer::Verdict::idle)
            break;
    }
    // A read that ends a request and one that ends between requests are the same state.
    if (verdict == RequestFramer::Verdict::complete)
        verdict = RequestFramer::Verdict::idle;
    return {verdict, framer.completedRequests()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (frame(bytes, bytes.size() + 1) != frame(bytes, piece))
        fuzzsupport::violated("the verdict depends on how the connection's bytes were cut");
    return 0;
}
