/*
 * Wraps POSIX calls and std::filesystem for reading, replacing, copying, listing and removing
 * files, and adds small helpers for paths and text. Operations that fail go through one function
 * that throws a ToolError with the path and the reason. Some outcomes are answers instead of
 * errors: a missing file reads as an empty optional, a folder that can't be listed gives no names,
 * and the existence checks give false. The helpers keep no state between calls.
 */
#include "Files.h"

#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {
namespace {
// Takes the reason as text because it comes from errno in some callers and from a std::error_code
// in others.
[[noreturn]] void failWith(const std::string &what, const std::string &path, const std::string &reason)
{
    throw ToolError(what + " " + path + ": " + reason);
}
}

std::optional<std::string> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file is just as absent.
        // Other failures, such as a denied permission, throw.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        failWith("cannot open", path, std::strerror(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        // Reads until end of file instead of asking for the size first, which also suits /proc
        // files, whose reported size is 0.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // close may overwrite errno, so it is saved first.
            const int error = errno;
            ::close(fd);
            failWith("cannot read", path, std::strerror(error));
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return content;
}

void writeFileAtomically(const std::string &path, std::string_view content)
{
    // The temporary file sits in the target's folder because rename can't cross file systems.
    // Process 42 writing "/run/a" uses "/run/.a.42.tmp"; the pid keeps processes apart.
    const std::string temporary = parentPath(path) + "/." + fileName(path) + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        failWith("cannot create", temporary, std::strerror(errno));
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            failWith("cannot write", temporary, std::strerror(error));
        }
        // write may take fewer bytes than offered; the loop goes on with the remainder.
        rest.remove_prefix(static_cast<size_t>(written));
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failWith("cannot replace", path, std::strerror(error));
    }
}

void makeDirectories(const std::string &path)
{
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(path, error);
    if (error)
        failWith("cannot create the folder", path, error.message());
}

void removeTree(const std::string &path)
{
    std::error_code error;
    // A path that does not exist is no error either.
    fs::remove_all(path, error);
    if (error)
        failWith("cannot remove", path, error.message());
}

void copyFile(const std::string &from, const std::string &to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        failWith("cannot copy " + from + " to", to, error.message());
}

bool exists(const std::string &path)
{
    struct stat info {};
    // stat follows symbolic links, so a dangling link counts as missing.
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

long long fileSize(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        failWith("cannot stat", path, std::strerror(errno));
    return static_cast<long long>(info.st_size);
}

bool isRegularFile(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> listDirectory(const std::string &path)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms don't throw: an error ends the loop, and the names found so far are
    // returned.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string parentPath(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives "." above.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileName(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::string> keyValue(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const auto equals = line.find('=');
        // The first '=' splits the line and later ones belong to the value: "b = x=y" gives "x=y"
        // for the key "b". Lines without '=' are skipped.
        if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key)
            return trimmed(line.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}
