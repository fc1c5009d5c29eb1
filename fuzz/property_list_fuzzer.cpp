// An application's Info.plist, XML or binary, read through libplist: any bytes give a
// dictionary or nothing, and a dictionary's values read back without failing.
#include "NativeIPadPropertyList.h"
#include "QtFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto dictionary = NativeIPadPropertyList::parseDictionary(fuzzsupport::bytes(data, size));
    if (!dictionary)
        return 0;
    for (const char* key : {"CFBundleIdentifier", "CFBundleExecutable", "CFBundleShortVersionString", "MinimumOSVersion"}) {
        const auto value = dictionary->nonEmptyString(key);
        if (value && (value->isEmpty() || value->trimmed() != *value))
            fuzzsupport::violated("a non-empty string is empty or untrimmed");
    }
    (void)dictionary->numbers("UIDeviceFamily");
    return 0;
}
