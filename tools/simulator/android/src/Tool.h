#pragma once

#include <stdexcept>
#include <string>
#include <initializer_list>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sim {

// A failure that ends the stand-in with status 1 after printing its message on stderr.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Ends the stand-in with the given status once the stack has unwound.
struct ToolExit {
    int status;
};

// Unbuffered writes, so lines interleave correctly with a parent reading both streams
// and reach a log file even when the process is killed right after.
void writeOut(std::string_view text);
void writeErr(std::string_view text);

// Unblocks every signal and waits until one of them ends the process.
[[noreturn]] void sleepUntilKilled();

// In a child just forked from `parent`: dies with it (SIGKILL at its death, at once when it is
// already gone) and unblocks every signal, as a device service does.
void followParent(pid_t parent);
// Runs a device service: standard streams on /dev/null, `passed` descriptors as 3, 4, ...,
// nothing else open, then `executable` named `name` with exactly `environment`.
[[noreturn]] void execService(const std::string &executable, const char *name, std::vector<std::string> environment,
                              std::initializer_list<int> passed = {});

// Runs a stand-in's body: catches ToolError and ToolExit and returns the exit status.
int runTool(int (*body)(const std::vector<std::string> &arguments), int argc, char **argv);

}
