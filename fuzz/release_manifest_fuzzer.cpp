// The release manifest: decoding and validation of any bytes, and for every manifest that
// validates, its own encoding reads back as the same manifest.
#include "QtFuzzSupport.h"
#include "ReleaseManifest.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReleaseManifest manifest;
    try {
        manifest = ReleaseManifest::decode(fuzzsupport::bytes(data, size));
        manifest.validate();
    } catch (const std::exception& error) {
        fuzzsupport::rejected(error);
        return 0;
    }
    try {
        const ReleaseManifest again = ReleaseManifest::decode(manifest.encode());
        again.validate();
        if (!(again == manifest))
            fuzzsupport::violated("a valid manifest does not survive its own encoding");
    } catch (const std::exception&) {
        fuzzsupport::violated("the encoding of a valid manifest is rejected");
    }
    (void)manifest.game.totalAPKBytes();
    for (const LaunchProfile& profile : manifest.profiles) {
        (void)profile.displaySize();
        (void)profile.displayResolution();
    }
    return 0;
}
