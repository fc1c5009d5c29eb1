/*
 * Replaces the calling process with a shell whose root directory looks like an Android device.
 * execDeviceShell enters a mount namespace of its own, has buildRoot assemble the tree from host
 * folders, the device's storage and a /system/bin of symlinks, then chroots and execs. The order
 * matters, because links and mounts must be in place before chroot hides the host's root. A
 * failing step throws ToolError through fail. shellQuoted and shellWords are pure text helpers for
 * writing and splitting shell command strings.
 */
#include "DeviceShell.h"

#include "DeviceCommands.h"
#include "Files.h"
#include "Tool.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

// Reads errno, so call it straight after the failing system call, before another call can
// overwrite it.
[[noreturn]] void fail(const std::string &what)
{
    throw ToolError("adb: the simulated device shell could not start: " + what + ": " + std::strerror(errno));
}

void bindInto(const std::string &source, const std::string &target)
{
    // A mount point that already exists is fine; other errors stop the shell.
    if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
        fail("mkdir " + target);
    // MS_REC brings along whatever is mounted below the source, which a plain bind would leave
    // out.
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("bind " + source);
}

std::string ownExecutable()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("readlink /proc/self/exe");
    return std::string(path, static_cast<size_t>(length));
}

// Names at the host's root that the device has its own of.
bool isDeviceFolder(std::string_view name) { return name == "sdcard" || name == "data" || name == "system"; }

void buildRoot(const Device &device, const std::string &root)
{
    makeDirectories(root);
    // The fresh tmpfs hides anything in the folder and keeps the links and mount points made below
    // off the host's disk. It holds little else, as the bound folders keep their own storage.
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0)
        fail("mount tmpfs");
    // The host folder that holds the new root goes first, while the root is still empty:
    // bound later, it would copy every mount made in the root so far into itself.
    const std::string holder = "/" + root.substr(1, root.find('/', 1) - 1);
    // For a root of /home/u/dev/.root, the first slash after position 0 is at 5, so holder is
    // "/home".
    bindInto(holder, root + holder);
    DIR *top = ::opendir("/");
    if (!top)
        fail("opendir /");
    while (const dirent *entry = ::readdir(top)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || isDeviceFolder(name) || "/" + name == holder)
            continue;
        const std::string host = "/" + name;
        struct stat info {};
        // lstat, not stat: a link such as /bin to usr/bin must be seen as a link and recreated,
        // not bound as a folder. Plain files at the host's root are left out.
        if (::lstat(host.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(host.c_str(), target, sizeof target - 1);
            if (length > 0 && ::symlink(std::string(target, size_t(length)).c_str(), (root + host).c_str()) != 0)
                fail("symlink " + host);
        } else if (S_ISDIR(info.st_mode)) {
            bindInto(host, root + host);
        }
    }
    ::closedir(top);
    bindInto(device.sdcardFolder(), root + "/sdcard");
    bindInto(device.dataFolder(), root + "/data");

    const std::string bin = root + "/system/bin";
    if (::mkdir((root + "/system").c_str(), 0755) != 0 || ::mkdir(bin.c_str(), 0755) != 0)
        fail("mkdir /system/bin");
    // These links are resolved after chroot, so the executable's path must also exist inside the
    // new root, which the host folders bound under their own names provide.
    const std::string self = ownExecutable();
    for (std::string_view command : deviceCommandNames())
        if (::symlink(self.c_str(), (bin + "/" + std::string(command)).c_str()) != 0)
            fail("symlink " + std::string(command));
    for (const auto &[command, hostTool] : hostCommandLinks())
        if (::symlink(std::string(hostTool).c_str(), (bin + "/" + std::string(command)).c_str()) != 0)
            fail("symlink " + std::string(command));
}

}

void execDeviceShell(const Home &home, const Device &device, const std::string &command)
{
    // Both folders must exist before buildRoot, since a bind mount needs an existing source.
    makeDirectories(device.sdcardFolder());
    makeDirectories(device.dataFolder());
    // The namespace is this process's alone; the mounts vanish with it and its children.
    if (::unshare(CLONE_NEWNS) != 0)
        fail("unshare");
    // A new namespace inherits shared propagation, so without this the mounts below could still
    // spread to the host.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make mounts private");
    const std::string root = device.folder() + "/.root";
    buildRoot(device, root);
    // chroot leaves the working directory where it was, outside the new root, until chdir moves it
    // in.
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)
        fail("chroot");

    const std::string homeVariable = "KESTRELYN_SIMULATOR_HOME=" + home.path();
    // execve passes on just this list, so the host's own variables do not reach the shell.
    // homeVariable must stay alive until then.
    const char *environment[] = {
        "PATH=/system/bin:/usr/bin:/bin",
        "HOME=/",
        "ANDROID_DATA=/data",
        "ANDROID_ROOT=/system",
        "EXTERNAL_STORAGE=/sdcard",
        "TMPDIR=/data/local/tmp",
        "LANG=C.UTF-8",
        homeVariable.c_str(),
        nullptr,
    };
    // With no command the shell reads from standard input; otherwise it runs the string through
    // -c.
    if (command.empty()) {
        const char *argv[] = {"/system/bin/sh", nullptr};
        ::execve("/system/bin/sh", const_cast<char **>(argv), const_cast<char **>(environment));
    } else {
        const char *argv[] = {"/system/bin/sh", "-c", command.c_str(), nullptr};
        ::execve("/system/bin/sh", const_cast<char **>(argv), const_cast<char **>(environment));
    }
    // Reached only when execve failed, as success never returns.
    fail("exec /system/bin/sh");
}

// Inside single quotes only the quote itself is special, so it closes, escapes and reopens: it's
// becomes 'it'\''s'. An empty word gives ''.
std::string shellQuoted(std::string_view word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Splits on blanks and removes quoting, but expands nothing and knows no operators: a;b stays one
// word. Adjacent pieces join, so a"b c"'d' yields the single word ab cd.
std::vector<std::string> shellWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that '' still counts as an argument.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            // An unclosed quote takes the rest of the line.
            word.append(line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1));
            i = end == std::string_view::npos ? line.size() : end;
            inWord = true;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Within double quotes a backslash escapes just these four characters; before
                // others it stays in the word.
                if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]))
                    ++i;
                word += line[i];
            }
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

}
