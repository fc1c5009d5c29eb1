// Stand-in for macOS open(1) with application bundles: `open [-g] [-n] [-a] PATH.app`.
// It reads the bundle's Info.plist and starts kestrelyn-ipad-app (installed beside it)
// detached, with argv[0] set to the bundle's executable path, which is how the Linux
// workspace recognises the application in the process table. It returns once the
// application runs. Info.plist keys for tests:
//   KestrelynSimulatorIgnoresQuit (bool)  the application ignores quit requests
//   KestrelynSimulatorOpenFails (bool)    the open fails as a damaged application would
// When KESTRELYN_OPEN_JOURNAL names a file, each call appends its arguments there.
#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// stat follows symbolic links, so a link to a directory counts. A path that cannot be examined
// counts as no directory.
bool isDirectory(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns an empty string when the file cannot be opened, which main treats like a missing
// Info.plist. O_NONBLOCK keeps the open from hanging on a FIFO.
std::string readSmallFile(const std::string &path)
{
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[65536];
    ssize_t n;
    // The size is tested before each append, so the result may pass 8 MiB by up to one buffer, and
    // a longer file comes back cut short.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && data.size() < (8u << 20))
        data.append(buffer, std::size_t(n));
    ::close(fd);
    return data;
}

void journal(int argc, char **argv)
{
    const char *path = std::getenv("KESTRELYN_OPEN_JOURNAL");
    if (!path || !*path)
        return;
    // Arguments are joined by tabs, so "-g -n A.app" becomes one line of three fields. Trouble
    // with the journal does not stop the open.
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "\t" : "") + std::string(argv[i]);
    line += '\n';
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// A missing key counts as false, and so does a value of another type, such as the string "true".
bool boolValue(plist_t dictionary, const char *key)
{
    plist_t node = plist_dict_get_item(dictionary, key);
    uint8_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    return value != 0;
}

std::string besideSelf(const char *name)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        fail("open: cannot find its own location");
    // readlink adds no terminator, so the length builds the string. Keeping everything through the
    // last slash turns /opt/bin/open into /opt/bin/ plus the name.
    std::string path(self, std::size_t(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}
}

int main(int argc, char **argv)
{
    // Recorded before the arguments are checked, so refused and failed calls appear in the journal
    // too.
    journal(argc, argv);
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // -a is treated as a bare flag, and the path after it is taken like any other argument.
        // With several paths the last one wins.
        if (argument == "-g" || argument == "-n" || argument == "-a" || argument == "-W")
            continue;
        if (!argument.empty() && argument[0] == '-')
            fail("open: unrecognized option '" + argument + "'");
        target = argument;
    }
    if (target.empty())
        fail("Usage: open [-g] [-n] PATH.app");

    char resolved[PATH_MAX];
    // Resolving makes the path absolute and free of links and trailing slashes, so "./A.app/" and
    // its full path lead to the same argv[0].
    if (!::realpath(target.c_str(), resolved))
        fail("The file " + target + " does not exist.");
    const std::string bundle = resolved;
    if (!isDirectory(bundle))
        fail("The file " + target + " is not an application bundle.");

    // A macOS bundle keeps its files under Contents, while an iPad bundle is flat:
    // A.app/Contents/MacOS/Name against A.app/Name.
    const bool macStyle = isDirectory(bundle + "/Contents");
    const std::string data = readSmallFile(bundle + (macStyle ? "/Contents/Info.plist" : "/Info.plist"));
    plist_t info = nullptr;
    if (!data.empty())
        plist_from_memory(data.data(), uint32_t(data.size()), &info);
    // Unreadable, empty and unparsable files leave info null, so they end here together with a
    // plist whose root is no dictionary.
    if (!info || plist_get_node_type(info) != PLIST_DICT)
        fail("The application cannot be opened because its Info.plist is missing or damaged.");
    plist_t executableNode = plist_dict_get_item(info, "CFBundleExecutable");
    char *executableName = nullptr;
    if (executableNode && plist_get_node_type(executableNode) == PLIST_STRING)
        plist_get_string_val(executableNode, &executableName);
    if (!executableName || !*executableName)
        fail("The application cannot be opened because its executable is missing.");
    // This path becomes argv[0] only; the program that runs is the one found by besideSelf.
    const std::string executable = bundle + (macStyle ? "/Contents/MacOS/" : "/") + executableName;
    std::free(executableName);
    if (boolValue(info, "KestrelynSimulatorOpenFails"))
        fail("The application " + bundle + " cannot be opened for an unexpected reason, error=Error Domain=NSOSStatusErrorDomain Code=-10810");
    const bool ignoresQuit = boolValue(info, "KestrelynSimulatorIgnoresQuit");
    plist_free(info);

    const std::string program = besideSelf("kestrelyn-ipad-app");
    // The vector holds pointers into executable, which therefore has to stay alive and unchanged
    // until execv.
    std::vector<char *> arguments{const_cast<char *>(executable.c_str())};
    if (ignoresQuit)
        arguments.push_back(const_cast<char *>("--ignore-quit"));
    arguments.push_back(nullptr);

    // A pipe closed by the successful exec tells when the application runs.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        fail(std::string("open: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0)
        fail(std::string("open: ") + std::strerror(errno));
    // The first child leads a new session and exits at once, so the waitpid below is brief. The
    // application is its child and no session leader, so it cannot acquire a controlling terminal
    // by opening one.
    if (child == 0) {
        ::close(ready[0]);
        ::setsid();
        if (::fork() != 0)
            ::_exit(0); // the application is re-parented away from whoever ran open
        // With its own standard streams, the application does not hold open a pipe on which the
        // caller awaits the end of this command's output.
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        // Other inherited descriptors would stay open for the application's whole life. The pipe's
        // write end is spared to report a failed execv, and closes by itself on success.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ready[1])
                ::close(fd);
        ::execv(program.c_str(), arguments.data());
        // Saved first because write may change errno.
        const int error = errno;
        (void)!::write(ready[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(ready[1]);
    // End of file, n == 0, means execv succeeded. It can only arrive once the parent has closed
    // its own write end, hence the close above. A failure delivers the errno instead: ENOENT
    // becomes "No such file or directory".
    int error = 0;
    ssize_t n;
    while ((n = ::read(ready[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::waitpid(child, nullptr, 0);
    if (n > 0)
        fail("The application cannot be opened: " + std::string(std::strerror(error)));
    return 0;
}
