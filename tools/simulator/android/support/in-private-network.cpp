// in-private-network <program> [arguments...]
//
// Runs the program in a network namespace of its own with only loopback up, so a test that
// drives the real adb and the simulated emulator has their fixed ports (5038, 5582, 5583) to
// itself while other tests run beside it. When the program ends, whatever it left running in
// that namespace (the adb server daemonizes itself) is ended too; the program's exit status is
// this one's. CTest runs the device suites through it.
#include "LauncherError.h"
#include "PrivateNetwork.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
pid_t program = -1;

void forward(int signal)
{
    if (program > 0)
        ::kill(program, signal);
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: in-private-network <program> [arguments...]\n");
        return 2;
    }
    try {
        enterPrivateNetwork();
    } catch (const LauncherError &error) {
        std::fprintf(stderr, "in-private-network: %s\n", qPrintable(error.message()));
        return 1;
    }
    // Daemons the program starts are reparented here, where they can be ended and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    program = ::fork();
    if (program < 0) {
        std::perror("in-private-network: fork");
        return 1;
    }
    if (program == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "in-private-network: could not run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, forward);

    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    program = -1;
    // Everything still in the namespace descends from the program: end it all, then reap it.
    for (const qint64 pid : processesInThisNetwork())
        ::kill(pid_t(pid), SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Dies of the same signal, so CTest reports the crash as it happened.
    const int signal = WTERMSIG(status);
    std::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    return 128 + signal;
}
