// The runtime script's standard output as it arrives: any bytes in any pieces. The events
// and overlong lines found do not depend on where the pipe cut the stream, and the partial
// line never grows past its bound.
#include "QtFuzzSupport.h"
#include "RuntimeOutputParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

namespace {
void collect(RuntimeOutputParser& parser, QByteArrayView bytes, RuntimeOutputParser::Output& into)
{
    const RuntimeOutputParser::Output output = parser.consume(bytes);
    into.events += output.events;
    into.overlongLines += output.overlongLines;
    if (parser.bufferedBytes() > RuntimeOutputParser::maximumLineBytes)
        fuzzsupport::violated("the partial line outgrew its bound");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the size of the pieces (1 to 256 bytes), the rest is the stream.
    const std::size_t piece = std::size_t(data[0]) + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    RuntimeOutputParser whole;
    RuntimeOutputParser::Output atOnce;
    collect(whole, stream, atOnce);

    RuntimeOutputParser pieces;
    RuntimeOutputParser::Output inPieces;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece))
        collect(pieces, stream.sliced(at, std::min<qsizetype>(qsizetype(piece), stream.size() - at)), inPieces);

    if (!(atOnce.events == inPieces.events))
        fuzzsupport::violated("the events depend on how the output was cut");
    if (atOnce.overlongLines != inPieces.overlongLines)
        fuzzsupport::violated("the overlong line count depends on how the output was cut");
    return 0;
}
