/*
 * Finds the simulator's home folder and serves what is kept in it: the journal, numeric settings
 * and injected faults. Settings and faults are plain files looked up by name at each call, so an
 * edit takes effect at the next lookup. Bad input and failed system calls are reported by throwing
 * ToolError, while applyFault ends a step by throwing ToolExit with the status to return.
 */
#include "Home.h"

#include "Files.h"
#include "Journal.h"
#include "Tool.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

namespace {
// The device shell changes its root, so every path a stand-in hands on must be absolute.
std::string absolute(const std::string &path)
{
    if (path.starts_with('/'))
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        throw ToolError(std::string("simulator: cannot read the working directory: ") + std::strerror(errno));
    return std::string(cwd) + "/" + path;
}
}

Home Home::resolve()
{
    if (const char *home = std::getenv("KESTRELYN_SIMULATOR_HOME"); home && *home)
        return Home(absolute(home));
    if (const char *sdk = std::getenv("ANDROID_SDK_ROOT"); sdk && *sdk)
        return Home(absolute(std::string(sdk) + "/.simulator"));
    // qemu-img is run without the Android environment; its own location names the SDK.
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    // readlink does not add a terminator, so the string below is built from the returned length.
    if (length <= 0)
        throw ToolError("simulator: set KESTRELYN_SIMULATOR_HOME or ANDROID_SDK_ROOT");
    return Home(parentPath(parentPath(std::string(executable, static_cast<size_t>(length)))) + "/.simulator");
}

void Home::journal(std::string_view tool, const std::vector<std::string> &arguments, std::string_view journalFile) const
{
    makeDirectories(m_path);
    const std::string line = journalLine(tool, arguments);
    const std::string path = file(journalFile);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ToolError("simulator: cannot open " + path + ": " + std::strerror(errno));
    ssize_t written;
    do {
        // The whole line goes out in one write because O_APPEND places each write at the current
        // end of the file, which keeps lines from concurrent tools apart. Only an interrupted call
        // is retried; a short write counts as an error, as a second write could land after another
        // tool's line.
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size()))
        throw ToolError("simulator: cannot append to " + path + ": " + std::strerror(error));
}

double Home::seconds(std::string_view name, double fallback) const
{
    const auto content = readFile(file("config/" + std::string(name)));
    if (!content)
        return fallback;
    const std::string text = trimmed(*content);
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Zero is accepted, but negative, infinite and out-of-range values are refused, as is trailing
    // text such as "5s".
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0)
        throw ToolError("simulator: config/" + std::string(name) + " must be a number of seconds, not '" + text + "'");
    return value;
}

Home::Fault Home::fault(std::string_view step) const
{
    const std::string name(step);
    // Only the presence of a hang file matters; the fail and output files also supply the text to
    // print.
    if (exists(file("config/hang/" + name)))
        return {Fault::Kind::hang, {}};
    if (auto message = readFile(file("config/fail/" + name)))
        return {Fault::Kind::fail, std::move(*message)};
    if (auto output = readFile(file("config/output/" + name)))
        return {Fault::Kind::output, std::move(*output)};
    return {};
}

void Home::applyFault(std::string_view step) const
{
    const Fault injected = fault(step);
    switch (injected.kind) {
    case Fault::Kind::none: return;
    case Fault::Kind::hang: sleepUntilKilled();
    // Throwing unwinds out of the caller, so the rest of the faulted step does not run.
    case Fault::Kind::fail: writeErr(injected.text); throw ToolExit{1};
    case Fault::Kind::output: writeOut(injected.text); throw ToolExit{0};
    }
}

}
