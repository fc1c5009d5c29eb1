// Kestrelyn Game Host: gives the Android Emulator its own Dock identity, then becomes it.
// The runtime script starts this program with TFT_EMULATOR naming the emulator and the
// emulator's arguments on the command line; on success this process never returns.
#include "DockPresence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    const char *emulator = std::getenv("TFT_EMULATOR");
    if (!emulator || !*emulator || ::access(emulator, X_OK) != 0) {
        std::fputs("Kestrelyn Game Host could not find its Android Emulator executable.\n", stderr);
        return 1;
    }

    DockPresence::registerRegularApplication();

    // Same arguments, same environment; only the program name becomes the emulator's path.
    std::vector<char *> arguments(argv, argv + argc);
    if (arguments.empty())
        arguments.push_back(nullptr);
    arguments[0] = const_cast<char *>(emulator);
    arguments.push_back(nullptr);
    ::execv(emulator, arguments.data());

    const int error = errno;
    std::fprintf(stderr, "Kestrelyn Game Host could not start Android Emulator: %s\n", std::strerror(error));
    return 1;
}
