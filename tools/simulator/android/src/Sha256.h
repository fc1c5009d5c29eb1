#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// SHA-256 (FIPS 180-4), so the stand-ins need no crypto library to start.
class Sha256 {
public:
    Sha256();
    void update(const void *data, size_t size);
    // 64 lower-case hex characters; call once.
    std::string hexDigest();

    static std::string ofText(std::string_view text);
    // Throws ToolError when the file cannot be read.
    static std::string ofFile(const std::string &path);

private:
    void compress(const uint8_t *block);
    uint32_t m_state[8];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

}
