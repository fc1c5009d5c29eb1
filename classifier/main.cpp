/*
 * Performs one run: reads the settings from the environment, arms a processor-time limit, passes
 * the arguments to runScenewright and writes out the text it returns. Two bounds work together:
 * the recogniser gets the deadline through the environment structure, and the kernel limit behind
 * it covers work that never checks. The limit has to be armed before the run, and its failure
 * message is prepared before the signal handler is installed, since the handler cannot build one.
 */
#include "Scenewright.h"
#include "TextNormalization.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Loops because write may take only part of the text or be interrupted by a signal. Another error
// ends the loop quietly, so lost output does not change the exit code.
void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// The recogniser checks its deadline between words, but parts of the engine's page
// analysis never look. A processor-time limit one second past the deadline ends such a
// run the same way: the kernel's signal prints the prepared failure and exits.
scenewright::RunResult onProcessorLimit;

// Ends the process without returning to the interrupted code; _exit skips destructors and exit
// handlers, which could not run reliably from a signal.
extern "C" void processorLimitReached(int)
{
    // Only async-signal-safe calls from here.
    const auto put = [](int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    };
    put(STDERR_FILENO, onProcessorLimit.standardError);
    put(STDOUT_FILENO, onProcessorLimit.standardOutput);
    ::_exit(onProcessorLimit.exitCode);
}

void limitProcessorTime(const std::vector<std::string>& arguments, std::chrono::duration<double> deadline)
{
    onProcessorLimit = scenewright::deadlineExceededResult(arguments, deadline);
    struct sigaction action {};
    action.sa_handler = processorLimitReached;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXCPU, &action, nullptr) != 0)
        return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    // The kernel counts whole seconds, so the deadline is rounded up before the extra second: 8
    // gives 9, and 2.5 gives 4.
    const auto soft = static_cast<rlim_t>(std::ceil(deadline.count())) + 1;
    // A stricter limit already in force stays. The new one is capped at the hard limit, because a
    // soft limit above it would be refused.
    if (limit.rlim_cur == RLIM_INFINITY || soft < limit.rlim_cur) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? soft : std::min(soft, limit.rlim_max);
        ::setrlimit(RLIMIT_CPU, &limit);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that goes away early must not kill us mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    scenewright::compileExpressions();

    scenewright::RunEnvironment environment;
    environment.debug = scenewright::debugRequested(std::getenv("SCENEWRIGHT_DEBUG"));
    const auto deadline = scenewright::recognitionDeadlineRequested(std::getenv("SCENEWRIGHT_OCR_DEADLINE"));
    if (!deadline) {
        writeAll(STDERR_FILENO, "scenewright: SCENEWRIGHT_OCR_DEADLINE must be a number of seconds above 0, at most 3600\n");
        return static_cast<int>(scenewright::ExitCode::usage);
    }
    environment.recognitionDeadline = *deadline;

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    limitProcessorTime(arguments, *deadline);
    const scenewright::RunResult result = scenewright::runScenewright(arguments, environment);
    writeAll(STDERR_FILENO, result.standardError);
    writeAll(STDOUT_FILENO, result.standardOutput);
    return result.exitCode;
}
