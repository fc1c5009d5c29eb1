/*
 * Turns a body function into a process exit status and writes to raw descriptors; SIGPIPE is
 * ignored first, so a vanished reader becomes a failed write that writeAll drops.
 */
#include "Tool.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace sim {
namespace {
void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a closed reader is not the stand-in's failure
        }
        // A write may take only part of the text: 10 bytes with 4 accepted leave 6 for the next
        // turn.
        text.remove_prefix(static_cast<size_t>(written));
    }
}
}

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

void sleepUntilKilled()
{
    // A blocked-signal mask survives exec, so one inherited from the parent is cleared here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;)
        pause();
}

int runTool(int (*body)(const std::vector<std::string> &arguments), int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return body(arguments);
    } catch (const ToolExit &exit) {
        return exit.status;
    } catch (const std::exception &error) {
        writeErr(std::string(error.what()) + "\n");
        return 1;
    }
}

}
