/*
 * Process-level helpers for command-line tools and the services they fork. runTool runs a tool's
 * body and turns what it throws into an exit status, while output goes straight to the descriptors
 * with no buffer to flush. A forked child calls followParent to tie its life to its parent, and
 * execService replaces the process image with only chosen descriptors left open.
 */
#include "Tool.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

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
        text.remove_prefix(static_cast<size_t>(written));
    }
}
}

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

void sleepUntilKilled()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;)
        pause();
}

void followParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent id shows that
    // it died before.
    if (::getppid() != parent)
        ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void execService(const std::string &executable, const char *name, std::vector<std::string> environment,
                 std::initializer_list<int> passed)
{
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null, fd);
    // Out of the way first, so moving one down never overwrites another.
    std::vector<int> high;
    for (const int fd : passed)
        high.push_back(::fcntl(fd, F_DUPFD, 100));
    int next = 3;
    // Two passed descriptors land on 3 and 4 and leave next at 5, so closing from there also drops
    // the high copies.
    for (const int fd : high)
        ::dup2(fd, next++);
    ::close_range(unsigned(next), ~0U, 0);
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char *argv[] = {name, nullptr};
    ::execve(executable.c_str(), const_cast<char **>(argv), envp.data());
    ::_exit(127);
}

int runTool(int (*body)(const std::vector<std::string> &arguments), int argc, char **argv)
{
    // A write to a closed pipe then fails with an error, which writeAll ends on, instead of
    // killing the process.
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
