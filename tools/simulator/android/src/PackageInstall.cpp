/*
 * Turns a set of APK paths into one package folder on the device. Each path is checked for a zip
 * signature, its manifest is read through a child unzip process, and the package and split names
 * found there decide whether the set fits together and what each copy is called. The set is judged
 * before any folder is made. Refusals leave as InstallFailure, while host trouble such as a failed
 * pipe, spawn or rename leaves as ToolError.
 */
#include "PackageInstall.h"

#include "Files.h"
#include "Tool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace sim {
namespace {

// Names Android accepts for packages and splits; also keeps them safe as folder names.
bool isValidName(std::string_view name)
{
    // Refusing a leading dot also keeps package names apart from the .install- and .replaced-
    // folders that installPackages puts beside them.
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; });
}

// The value of the attribute `name="..."` in a plain-text manifest.
std::optional<std::string> manifestAttribute(std::string_view manifest, std::string_view name)
{
    const std::string needle = std::string(name) + "=\"";
    for (size_t at = manifest.find(needle); at != std::string_view::npos; at = manifest.find(needle, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(manifest[at - 1])))
            continue; // part of a longer name such as android:split
        const size_t start = at + needle.size();
        const size_t end = manifest.find('"', start);
        // An empty value counts as found: package="" yields an empty string, which isValidName
        // then refuses as a bad name. Without a closing quote the search goes on and ends in
        // nullopt.
        if (end != std::string_view::npos)
            return std::string(manifest.substr(start, end - start));
    }
    return std::nullopt;
}

// One zip entry through /usr/bin/unzip, or nothing when the archive or entry cannot be read.
std::optional<std::string> zipEntry(const std::string &archive, const std::string &entry)
{
    int pipeFds[2];
    // Close-on-exec keeps the original descriptors out of unzip, while the duplicate on its
    // standard output survives the exec. The parent must close its own write end before reading,
    // or read would never report end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw ToolError(std::string("adb: cannot create a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"unzip", "-p", archive.c_str(), entry.c_str(), nullptr};
    pid_t child = -1;
    const int spawnError = posix_spawn(&child, "/usr/bin/unzip", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns its error number, so the message uses that value and not errno.
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        throw ToolError(std::string("adb: cannot run /usr/bin/unzip: ") + std::strerror(spawnError));
    }
    std::string content;
    char buffer[4096];
    // Drain the pipe before waiting: a child with more output than the pipe holds would block in
    // write and never exit.
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return content;
}

bool looksLikeZip(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[4] = {};
    const bool read = ::read(fd, magic, sizeof magic) == sizeof magic;
    ::close(fd);
    // Bytes 3, 4 mark a local file header and 5, 6 the end record of an empty archive. The empty
    // one passes here but has no manifest to extract, so it is still refused as not an APK.
    return read && magic[0] == 'P' && magic[1] == 'K' &&
           ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

// Being noreturn, a call ends the install, so later code may dereference what the check before it
// tested.
[[noreturn]] void refuse(const std::string &reason) { throw InstallFailure(reason); }

}

std::string installPackages(const Device &device, std::span<const std::string> paths, bool replace,
                            const std::optional<std::string> &inherit)
{
    std::optional<std::string> package;
    std::string basePath;
    std::vector<std::pair<std::string, std::string>> splits; // split name, local path
    for (const auto &path : paths) {
        const auto manifest = looksLikeZip(path) ? zipEntry(path, "AndroidManifest.xml") : std::nullopt;
        const auto name = manifest ? manifestAttribute(*manifest, "package") : std::nullopt;
        if (!name)
            refuse("INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + path);
        if (!isValidName(*name))
            refuse("INSTALL_PARSE_FAILED_BAD_PACKAGE_NAME: Invalid package name " + *name);
        if (package && *package != *name)
            refuse("INSTALL_FAILED_INVALID_APK: Inconsistent package " + *name + " in " + path +
                                      "; expected " + *package);
        package = *name;
        if (const auto split = manifestAttribute(*manifest, "split")) {
            if (!isValidName(*split))
                refuse("INSTALL_PARSE_FAILED_MANIFEST_MALFORMED: Invalid split name " + *split);
            // Two splits of one name would claim the same split_<name>.apk in the staging folder.
            if (std::any_of(splits.begin(), splits.end(), [&](const auto &known) { return known.first == *split; }))
                refuse("INSTALL_FAILED_INVALID_APK: Split " + *split + " was defined multiple times");
            splits.emplace_back(*split, path);
        } else if (!basePath.empty()) {
            refuse("INSTALL_FAILED_INVALID_APK: Multiple base packages");
        } else {
            basePath = path;
        }
    }
    if (inherit && (*inherit != *package || device.installedFiles(*package).empty()))
        refuse("INSTALL_FAILED_INVALID_APK: Partial install of " + *inherit + " needs it installed");
    // A partial install may bring splits alone, because the files already installed are carried
    // over.
    if (basePath.empty() && !inherit)
        refuse("INSTALL_FAILED_INVALID_APK: Full install must include a base package");

    // Stage the copies beside the packages, then swap them in, so a failed install
    // leaves the previous version as it was.
    const std::string target = device.packageFolder(*package);
    makeDirectories(device.packagesFolder());
    if (exists(target) && !replace && !inherit)
        refuse("INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + *package +
                                  " without first uninstalling.");
    // The process id keeps installs running at once in separate folders; leftovers under a reused
    // id are cleared first.
    const std::string staging = device.packagesFolder() + "/.install-" + std::to_string(::getpid());
    removeTree(staging);
    makeDirectories(staging);
    // Inherited files go in before the new ones. With base.apk and split_a.apk installed, a
    // partial install of split a keeps the base and supplies its own split_a.apk.
    if (inherit)
        for (const auto &file : device.installedFiles(*package))
            copyFile(target + "/" + file, staging + "/" + file);
    if (!basePath.empty())
        copyFile(basePath, staging + "/base.apk");
    for (const auto &[split, path] : splits)
        copyFile(path, staging + "/split_" + split + ".apk");
    const std::string previous = device.packagesFolder() + "/.replaced-" + std::to_string(::getpid());
    const bool hadPrevious = exists(target);
    // The old folder is moved aside because rename cannot replace a directory that has files in
    // it.
    if (hadPrevious && ::rename(target.c_str(), previous.c_str()) != 0)
        throw ToolError("adb: cannot replace " + target + ": " + std::strerror(errno));
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // Saved first, since the rollback below can overwrite errno before the message is built.
        const int error = errno;
        if (hadPrevious)
            ::rename(previous.c_str(), target.c_str());
        removeTree(staging);
        throw ToolError("adb: cannot store " + target + ": " + std::strerror(error));
    }
    // The old version is deleted only once the new folder bears the package's name; until then it
    // serves the rollback.
    if (hadPrevious)
        removeTree(previous);
    return *package;
}

}
