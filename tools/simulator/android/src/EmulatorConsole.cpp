/*
 * Holds the console's dialogue without its socket: a line of text goes in, and a reply comes out
 * with flags telling the caller to hang up or to end the emulator. A session starts authenticated
 * when there is no token; otherwise a matching auth opens it for the rest of its life. The
 * functions at the end find the token on the host or create it, and their results are what the
 * session is built from.
 */
#include "EmulatorConsole.h"

#include "Files.h"

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace sim {
namespace {

constexpr std::string_view helpLine = "Android Console: type 'help' for a list of commands\r\nOK\r\n";
constexpr std::string_view unknownCommand = "KO: unknown command, try 'help'\r\n";

std::string_view firstWord(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(" \t"));
}

// Skips the first word and the blanks on both sides of it. "auth  abc " gives "abc " with its last
// blank, which is why answer() trims the token before comparing.
std::string_view restAfterWord(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    const size_t space = line.find_first_of(" \t");
    if (space == std::string_view::npos)
        return {};
    line.remove_prefix(space);
    const size_t value = line.find_first_not_of(" \t");
    return value == std::string_view::npos ? std::string_view() : line.substr(value);
}

std::string withoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

}

// The last initializer reads the member, not the parameter, which has been moved from by then.
// That works because m_token is declared before m_authenticated.
ConsoleSession::ConsoleSession(std::optional<std::string> token, std::string tokenPath, std::string avdName)
    : m_token(std::move(token)), m_tokenPath(std::move(tokenPath)), m_avdName(std::move(avdName)),
      m_authenticated(!m_token)
{
}

std::string ConsoleSession::greeting() const
{
    if (m_authenticated)
        return std::string(helpLine);
    return "Android Console: Authentication required\r\n"
           "Android Console: type 'auth <auth_token>' to authenticate\r\n"
           "Android Console: you can find your <auth_token> in \r\n'" +
           m_tokenPath + "'\r\nOK\r\n";
}

// The order of the tests is the access rule: what stands above the authentication check is open to
// everyone, what stands below needs a session that has passed it. A new command belongs below
// unless strangers may use it.
ConsoleSession::Reply ConsoleSession::answer(std::string_view line)
{
    const std::string command(firstWord(line));
    // A blank line gets an empty reply, and the session stays open.
    if (command.empty())
        return {};
    if (command == "quit" || command == "exit")
        return {"", true, false};
    if (command == "auth") {
        // Without a token any auth succeeds. With one, the whole rest of the line must match,
        // trailing blanks aside; a failed try neither closes the session nor takes back an earlier
        // success.
        if (!m_token || withoutTrailingBlanks(restAfterWord(line)) == *m_token) {
            m_authenticated = true;
            return {std::string(helpLine)};
        }
        return {"KO: authentication token does not match " + std::string("~/.emulator_console_auth_token") + "\r\n"};
    }
    if (command == "help" || command == "h" || command == "?") {
        if (!m_authenticated)
            return {"Android console commands:\r\n\r\n    help|h|?         Prints a list of commands\r\n"
                    "    auth             Authenticate the console session\r\n"
                    "    quit|exit        Quit control session\r\n\r\nOK\r\n"};
        return {"Android console commands:\r\n\r\n    help|h|?         Prints a list of commands\r\n"
                "    ping             Checks if the emulator is alive\r\n"
                "    kill             Terminate the emulator instance\r\n"
                "    avd              Control virtual device execution\r\n"
                "    quit|exit        Quit control session\r\n\r\nOK\r\n"};
    }
    // Gives the same answer as for an unknown word, so the reply doesn't show which commands
    // exist.
    if (!m_authenticated)
        return {std::string(unknownCommand)};
    if (command == "kill")
        return {"OK: killing emulator, bye bye\r\n", true, true};
    if (command == "ping")
        return {"I am alive!\r\nOK\r\n"};
    // Only "avd name" is answered; other avd subcommands end in the unknown-command reply.
    if (command == "avd" && firstWord(restAfterWord(line)) == "name")
        return {m_avdName + "\r\nOK\r\n"};
    return {std::string(unknownCommand)};
}

std::string consoleAuthTokenPath()
{
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.emulator_console_auth_token";
}

std::optional<std::string> consoleAuthToken(const std::string &path)
{
    // A file that exists is never replaced, not even an empty one, which means no authentication.
    if (const auto existing = readFile(path))
        return existing->empty() ? std::nullopt : std::optional<std::string>(*existing);
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device random;
    std::string token;
    // The alphabet has 64 characters, a power of two, so the remainder favours none of them.
    for (int i = 0; i < 16; ++i)
        token += alphabet[random() % alphabet.size()];
    // Created only if still missing, so two emulators starting together agree on one token.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool written = ::write(fd, token.data(), token.size()) == ssize_t(token.size());
        ::close(fd);
        if (written)
            return token;
    }
    // Reached when the file could not be created or not fully written. What it holds now counts,
    // such as the token of an emulator that created it first.
    const auto now = readFile(path);
    return now && !now->empty() ? now : std::nullopt;
}

}
