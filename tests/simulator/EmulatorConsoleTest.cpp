// The emulator console's answers, line by line, as a telnet or `adb emu` client sees them.
#include "EmulatorConsole.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {
// One line sent to the console and what must come back. The flags default to false, so table rows
// name them only where the line ends the session; a kill sets both.
struct Exchange {
    std::string line;
    std::string reply;
    bool close = false;
    bool kill = false;
};

// The exchanges run in order on one session, so a successful auth carries over to the lines after
// it. A token of nullopt means that no authentication is asked for.
struct Case {
    const char *name;
    std::optional<std::string> token;
    std::vector<Exchange> exchanges;
};

// Serves twice: as the greeting when there is no token, and as the reply to a correct auth.
const std::string authenticated = "Android Console: type 'help' for a list of commands\r\nOK\r\n";
// Also the reply to ping and kill before authentication, so a locked console does not reveal that
// it knows them.
const std::string unknown = "KO: unknown command, try 'help'\r\n";
const std::string mismatch = "KO: authentication token does not match ~/.emulator_console_auth_token\r\n";
}

TEST(EmulatorConsole, AnswersEachLineAsTheEmulatorsConsole)
{
    // With a token set, quit still hangs up before any auth. A trailing blank after the token is
    // accepted.
    const std::vector<Case> cases = {
        {"no token: commands at once", std::nullopt,
         {{"ping", "I am alive!\r\nOK\r\n"}, {"avd name", "Tft\r\nOK\r\n"}, {"kill", "OK: killing emulator, bye bye\r\n", true, true}}},
        {"token: nothing before auth", "s3cretTOKEN12345",
         {{"kill", unknown}, {"auth wrong", mismatch}, {"ping", unknown}, {"auth s3cretTOKEN12345", authenticated},
          {"ping", "I am alive!\r\nOK\r\n"}, {"kill", "OK: killing emulator, bye bye\r\n", true, true}}},
        {"token with a trailing blank, as adb sends a file's last line", "abc",
         {{"auth abc ", authenticated}, {"avd name", "Tft\r\nOK\r\n"}}},
        {"quit and exit hang up", "abc", {{"quit", "", true}}},
        {"blank lines are ignored", std::nullopt, {{"", ""}, {"   ", ""}, {"exit", "", true}}},
        {"unknown commands", std::nullopt, {{"dance", unknown}, {"avd", unknown}}},
    };
    for (const Case &test : cases) {
        // Each case gets a new session, so no authentication leaks from one case into the next.
        sim::ConsoleSession session(test.token, "/home/u/.emulator_console_auth_token", "Tft");
        const std::string greeting = session.greeting();
        if (test.token)
            EXPECT_EQ(greeting, "Android Console: Authentication required\r\n"
                                "Android Console: type 'auth <auth_token>' to authenticate\r\n"
                                "Android Console: you can find your <auth_token> in \r\n"
                                "'/home/u/.emulator_console_auth_token'\r\nOK\r\n")
                << test.name;
        else
            EXPECT_EQ(greeting, authenticated) << test.name;
        for (const Exchange &exchange : test.exchanges) {
            const auto reply = session.answer(exchange.line);
            EXPECT_EQ(reply.text, exchange.reply) << test.name << ": " << exchange.line;
            EXPECT_EQ(reply.close, exchange.close) << test.name << ": " << exchange.line;
            EXPECT_EQ(reply.kill, exchange.kill) << test.name << ": " << exchange.line;
        }
    }
}
