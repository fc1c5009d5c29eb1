/*
 * Runs the emulator's window as a child process and keeps track of it by pid alone, where 0 means
 * no window. Opening first checks that there is a program to run and a local X server that
 * answers, then forks and executes it. The owner learns of the window's end by asking
 * closedByUser(), or ends it with close(); both reap the child and reset the pid.
 */
#include "EmulatorWindow.h"

#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

// The window program: beside this executable (an SDK copy), else the one built with it.
std::string windowExecutable()
{
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        const std::string beside = parentPath(std::string(path, size_t(length))) + "/emulator-window";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
#ifdef KESTRELYN_EMULATOR_WINDOW
    if (::access(KESTRELYN_EMULATOR_WINDOW, X_OK) == 0)
        return KESTRELYN_EMULATOR_WINDOW;
#endif
    return {};
}

bool connects(const sockaddr_un &address, socklen_t length)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    ::close(fd);
    return connected;
}

}

bool displayReachable()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    // Local displays only (":N" or ":N.S"): the X server's socket, abstract or in /tmp/.X11-unix.
    const std::string text = display;
    if (text.front() != ':')
        return false;
    // Cuts off the screen: for ":0.1" the dot is at 2, so one character is taken, "0". Without a
    // dot the count is huge and the rest of the text is taken.
    const std::string number = text.substr(1, text.find('.') - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract name first: "@/tmp/.X11-unix/XN", then the file in the file system.
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // An abstract name starts with a zero byte and its length counts, so trailing zeros would make
    // it another name. For display 0 the path has 17 characters, giving 2 + 1 + 17 = 20.
    if (connects(address, socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size())))
        return true;
    std::memset(address.sun_path, 0, sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    return connects(address, socklen_t(sizeof address));
}

std::string emulatorWindowTitle(const std::string &avd, int consolePort)
{
    return "Android Emulator - " + avd + ":" + std::to_string(consolePort);
}

// Ends an earlier window first, so there is at most one child to track. A true result means the
// fork worked; a program that then fails to start shows up later as an exit with status 127.
bool EmulatorWindow::open(const Home &home, const Settings &settings)
{
    close();
    const std::string executable = windowExecutable();
    if (executable.empty() || settings.displayWidth <= 0 || settings.displayHeight <= 0 || !displayReachable())
        return false;
    // Half the device's width on screen, the way the emulator scales a large skin down.
    const int width = std::max(settings.displayWidth / 2, 1);
    std::vector<std::string> words = {
        "emulator-window",
        "--record", home.file("emulator-window.log"),
        "--display-size", std::to_string(settings.displayWidth) + "x" + std::to_string(settings.displayHeight),
        "--width", std::to_string(width),
        "--title", emulatorWindowTitle(settings.avd, settings.consolePort),
        "--pid", std::to_string(::getpid()),
        "--home", home.path(),
    };
    // These pointers lead into the strings of words, which must not change until execv has run.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The window goes when the emulator goes, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the emulator died before prctl took effect, no death signal will come. The child then
        // has a new parent, which this comparison notices.
        if (::getppid() != parent)
            ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr); // the emulator blocks its stop signals
        // Standard error stays shared with the emulator, while input and output go nowhere.
        // Closing everything from 3 up also drops inherited sockets, so the window can't keep the
        // emulator's ports open.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(executable.c_str(), argv.data());
        ::_exit(127);
    }
    m_pid = child;
    return true;
}

bool EmulatorWindow::closedByUser()
{
    if (!m_pid)
        return false;
    int status = 0;
    // WNOHANG keeps the emulator's loop from blocking while the window is still open.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_pid = 0;
    // A crash, a signal or a failed start only makes the emulator forget the window; it runs on
    // without one.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void EmulatorWindow::close()
{
    if (!m_pid)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Allows 250 waits of 4 ms, about a second, before SIGKILL. The pid can't be reused meanwhile,
    // because the child has not been reaped.
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
}

}
