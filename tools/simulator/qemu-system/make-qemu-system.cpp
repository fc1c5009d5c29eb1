// Writes the simulator's stand-in for the Android Emulator's machine executable
// (qemu/darwin-aarch64/qemu-system-aarch64 of emulator 37.1.11): a file with the same
// byte layout where the launcher patches it, and deterministic filler elsewhere, so
// its SHA-256 is fixed and can be pinned by the build.
//
//   make-qemu-system <output>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t iconInstructionOffset = 5961352;
constexpr std::size_t titleFormatOffset = 27388049;
constexpr std::size_t fileSize = 27392000; // the title, then a short tail
constexpr unsigned char iconInstruction[] = {0xF4, 0xBF, 0x4D, 0x94}; // bl <install Dock icon>
constexpr char titleFormat[20] = "%s Emulator - %s:%d"; // 19 characters and the terminator

// A shell stub up front, so running the file by mistake does nothing harmful.
constexpr char header[] = "#!/bin/sh\n"
                          "# Kestrelyn simulator: layout stand-in for qemu-system-aarch64 of emulator 37.1.11.\n"
                          "exit 0\n";

// splitmix64: a fixed seed gives the same bytes on every host.
std::uint64_t next(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<unsigned char> contents()
{
    std::vector<unsigned char> bytes(fileSize);
    std::uint64_t state = 0x4B657374726C796Eull;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = next(state);
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
            bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
    std::memcpy(bytes.data(), header, sizeof header - 1);
    std::memcpy(bytes.data() + iconInstructionOffset, iconInstruction, sizeof iconInstruction);
    std::memcpy(bytes.data() + titleFormatOffset, titleFormat, sizeof titleFormat);
    return bytes;
}
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output>\n", argc > 0 ? argv[0] : "make-qemu-system");
        return 2;
    }
    const std::string output = argv[1];
    const std::string temporary = output + ".partial-" + std::to_string(::getpid());
    const std::vector<unsigned char> bytes = contents();

    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "make-qemu-system: %s: %s\n", temporary.c_str(), std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || ::chmod(temporary.c_str(), 0755) != 0 || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "make-qemu-system: %s: %s\n", output.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
