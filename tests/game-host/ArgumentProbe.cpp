// Stands in for the Android Emulator: reports the process it runs in, then exits with 7.
// Output, NUL-separated: pid, argc, each argument, then each environment entry.
#include <cstdio>
#include <string>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    std::string out = std::to_string(::getpid()) + '\0' + std::to_string(argc) + '\0';
    for (int i = 0; i < argc; ++i)
        out += std::string(argv[i]) + '\0';
    for (char **entry = environ; *entry; ++entry)
        out += std::string(*entry) + '\0';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 7;
}
