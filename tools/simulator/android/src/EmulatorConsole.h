#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The emulator's console on its console port (5582 for emulator-5582), as `adb emu` and
// telnet reach it. When the host has an auth token (~/.emulator_console_auth_token, not
// empty), every command but `auth`, `help` and `quit` is refused until `auth <token>`.
// Lines end in CR LF; a command's answer ends in "OK" or begins with "KO:".
class ConsoleSession {
public:
    // `token`: the host's token, or nothing when the file is empty (no authentication).
    ConsoleSession(std::optional<std::string> token, std::string tokenPath, std::string avdName);

    std::string greeting() const;

    struct Reply {
        std::string text;
        bool close = false; // the console hangs up after the text
        bool kill = false;  // the emulator exits
    };
    // One line the client sent, without its line end.
    Reply answer(std::string_view line);

private:
    std::optional<std::string> m_token;
    std::string m_tokenPath;
    std::string m_avdName;
    bool m_authenticated;
};

// The host's console token, created as the emulator creates it (16 random characters,
// readable by the owner only) when the file does not exist; nothing when it is empty.
std::optional<std::string> consoleAuthToken(const std::string &path);
// $HOME/.emulator_console_auth_token
std::string consoleAuthTokenPath();

}
