// Runtime event lines from the runtime script: decoding of any line, and every event
// that decodes reads back from its own encoding unchanged.
#include "QtFuzzSupport.h"
#include "RuntimeEvent.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RuntimeEvent event;
    try {
        event = RuntimeEvent::fromJson(fuzzsupport::bytes(data, size));
    } catch (const std::exception& error) {
        fuzzsupport::rejected(error);
        return 0;
    }
    try {
        if (!(RuntimeEvent::fromJson(event.toJson()) == event))
            fuzzsupport::violated("a decoded event does not survive its own encoding");
    } catch (const std::exception&) {
        fuzzsupport::violated("the encoding of a decoded event is rejected");
    }
    return 0;
}
