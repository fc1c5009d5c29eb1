// What a test SDK has at platform-tools/adb in front of Debian's adb: it writes its command
// line into the simulator's journal, as the stand-in adb does, so tests can read what the
// launcher ran; then it becomes the real adb (the same process, so stops and exit statuses
// are the real adb's own).
#include "Home.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    try {
        sim::Home::resolve().journal("adb", std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "recording adb: %s\n", error.what()); // the call itself goes on
    }
    ::execv(KESTRELYN_REAL_ADB, argv);
    std::fprintf(stderr, "recording adb: could not run " KESTRELYN_REAL_ADB ": %s\n", std::strerror(errno));
    return 127;
}
