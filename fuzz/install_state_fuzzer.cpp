// The install state file, in both schemas: decoding of any bytes, and every state that
// decodes reads back from its own encoding unchanged (the older schema comes back in the
// current one).
#include "QtFuzzSupport.h"
#include "InstallState.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InstallState state;
    try {
        state = InstallState::decode(fuzzsupport::bytes(data, size));
    } catch (const std::exception& error) {
        fuzzsupport::rejected(error);
        return 0;
    }
    try {
        if (!(InstallState::decode(state.encode()) == state))
            fuzzsupport::violated("a decoded state does not survive its own encoding");
    } catch (const std::exception&) {
        fuzzsupport::violated("the encoding of a decoded state is rejected");
    }
    (void)state.isRuntimeReady();
    return 0;
}
