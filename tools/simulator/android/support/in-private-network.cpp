// in-private-network <program> [arguments...]
//
// Runs the program in a network namespace of its own with only loopback up, so a test that
// drives the real adb and the simulated emulator has their fixed ports (5038, 5582, 5583) to
// itself while other tests run beside it. When the program ends, whatever it left running (the
// adb server daemonizes itself) is ended too; the program's exit status is this one's. CTest
// runs the device suites through it. Listing a suite's tests needs no namespace (nor root).
#include "LauncherError.h"
#include "PrivateNetwork.h"
#include "ProcessTable.h"


#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Ends and reaps everything left: until no child remains, each round kills what is in the
// namespace and every child of this process (the subreaper is handed whatever the program
// left, even in a namespace of its own; a late fork shows up in the next round).
void endWhatIsLeft()
{
    for (;;) {
        for (const qint64 pid : processesInThisNetwork())
            ::kill(pid_t(pid), SIGKILL);
        for (const pid_t pid : ProcessTable::processesOfCurrentUser())
            if (ProcessTable::parent(pid) == ::getpid())
                ::kill(pid, SIGKILL);
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD)
            return;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: in-private-network <program> [arguments...]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        if (std::string_view(argv[i]) == "--gtest_list_tests") {
            ::execvp(argv[1], argv + 1);
            std::fprintf(stderr, "in-private-network: could not run %s: %s\n", argv[1], std::strerror(errno));
            return 127;
        }
    try {
        enterPrivateNetwork();
    } catch (const LauncherError &error) {
        std::fprintf(stderr, "in-private-network: %s\n", qPrintable(error.message()));
        return 1;
    }
    // Daemons the program starts are reparented here, where they can be ended and reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Stop requests are taken synchronously below and passed on; the child gets them as usual.
    sigset_t requests;
    sigemptyset(&requests);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&requests, signal);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &requests, &before);
    const pid_t program = ::fork();
    if (program < 0) {
        std::perror("in-private-network: fork");
        return 1;
    }
    if (program == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "in-private-network: could not run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }

    // The program is reaped only here, so a request is never passed to a reused pid.
    int status = 0;
    for (;;) {
        siginfo_t ended{};
        if (::waitid(P_PID, id_t(program), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == program)
            break;
        const timespec tick{0, 100'000'000};
        siginfo_t request{};
        const int signal = ::sigtimedwait(&requests, &request, &tick);
        if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP)
            ::kill(program, signal);
    }
    ::waitpid(program, &status, 0);
    endWhatIsLeft();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Dies of the same signal, so CTest reports the crash as it happened.
    const int signal = WTERMSIG(status);
    std::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::kill(::getpid(), signal);
    return 128 + signal;
}
