// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzzsupport {

// A property every accepted input must have does not hold: report it as a crash.
[[noreturn]] inline void violated(const char* what)
{
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

// With KESTRELYN_FUZZ_EXPLAIN=1 in the environment, says why an input was turned away:
// handy when checking that a seed reaches the part of the reader it was written for.
inline void rejected(const std::exception& error)
{
    static const bool explain = [] {
        const char* value = std::getenv("KESTRELYN_FUZZ_EXPLAIN");
        return value != nullptr && value[0] == '1';
    }();
    if (explain)
        std::fprintf(stderr, "rejected: %s\n", error.what());
}

} // namespace fuzzsupport
