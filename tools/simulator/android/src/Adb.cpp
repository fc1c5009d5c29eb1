/*
 * Answers a set of adb commands for one simulated device whose packages and files live on the
 * local disk. adbMain journals the call, checks the server port, settles which serial is
 * addressed, then finds the command in adbCommands, applies its fault step and runs its handler.
 * The handlers share one AdbContext, and those that need the device online go through
 * requireDevice. Failures leave as ToolError, which nothing here catches, so later steps can rely
 * on the earlier checks having passed. shell and logcat finish by handing a command string to
 * execDeviceShell.
 */
#include "StandIns.h"

#include "Commands.h"
#include "Device.h"
#include "Files.h"
#include "Home.h"
#include "DeviceCommands.h"
#include "DeviceShell.h"
#include "Forward.h"
#include "Tool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that unzip runs with this process's environment.
extern char **environ;

namespace sim {
namespace {

// Kept as text because it is compared with the -P argument and the environment variable, and
// written to the server marker.
constexpr std::string_view serverPort = "5038";

// Built once per run by adbMain, after the port check, and passed by reference to the chosen
// handler.
struct AdbContext {
    Home home;
    Device device;
    std::optional<std::string> serial; // -s, else $ANDROID_SERIAL
};

using Arguments = std::span<const std::string>;

std::string joined(Arguments words)
{
    // Word boundaries are lost: {"a b", "c"} becomes "a b c". The separator depends on the text so
    // far, so leading empty words add no space.
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Ends the command the way adb does when the addressed device is not there.
void requireDevice(const AdbContext &context)
{
    // An offline device counts as absent, so naming its serial gives "not found" and naming none
    // gives "no devices".
    const std::string present = context.device.isOnline() ? context.device.serial() : std::string();
    if (context.serial && *context.serial != present)
        throw ToolError("error: device '" + *context.serial + "' not found");
    if (present.empty())
        throw ToolError("error: no devices/emulators found");
}

void refuseArguments(Arguments arguments, std::string_view command)
{
    // Handlers call this first, so a malformed command changes nothing and fails the same way with
    // or without a device.
    if (!arguments.empty())
        throw ToolError("adb: " + std::string(command) + " takes no arguments, got: " + joined(arguments));
}

// Names Android accepts for packages and splits; also keeps them safe as folder names.
bool isValidName(std::string_view name)
{
    // Refusing a leading dot also keeps package names apart from the .install- and .replaced-
    // folders that installMultiple creates beside the packages.
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; });
}

// The value of the attribute `name="..."` in a plain-text manifest.
std::optional<std::string> manifestAttribute(std::string_view manifest, std::string_view name)
{
    // The quote is part of the needle, so the value starts right after the match: for
    // package="a.b" the needle is 9 characters long and the result is a.b.
    const std::string needle = std::string(name) + "=\"";
    for (size_t at = manifest.find(needle); at != std::string_view::npos; at = manifest.find(needle, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(manifest[at - 1])))
            continue; // part of a longer name such as android:split
        const size_t start = at + needle.size();
        const size_t end = manifest.find('"', start);
        // A value with no closing quote is passed over. An empty value is returned as an empty
        // string, not as nothing, and isValidName then refuses it.
        if (end != std::string_view::npos)
            return std::string(manifest.substr(start, end - start));
    }
    return std::nullopt;
}

// One zip entry through /usr/bin/unzip, or nothing when the archive or entry cannot be read.
std::optional<std::string> zipEntry(const std::string &archive, const std::string &entry)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of unzip; the copy that dup2 places on
    // its standard output stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw ToolError(std::string("adb: cannot create a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"unzip", "-p", archive.c_str(), entry.c_str(), nullptr};
    pid_t child = -1;
    const int spawnError = posix_spawn(&child, "/usr/bin/unzip", &actions, nullptr, const_cast<char **>(argv), environ);
    // The parent must also close its write end before reading, or the read loop would never see
    // the end of the data.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number instead of setting errno, so the message is built from
    // the return value.
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        throw ToolError(std::string("adb: cannot run /usr/bin/unzip: ") + std::strerror(spawnError));
    }
    std::string content;
    char buffer[4096];
    // The pipe is drained before waitpid, because unzip would block on a full pipe if an entry
    // were larger than the pipe's buffer.
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // A read error ends the loop just as the end of data does; the child's exit status then
        // decides whether the content counts.
        if (count <= 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Waiting again after a signal reaps the child and makes sure status is filled in before it is
    // examined.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Any nonzero exit discards what was read, so callers never get part of an entry from an unzip
    // that reported trouble.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return content;
}

// Checks only the first four bytes, which spares starting unzip for other files. A damaged archive
// can pass; zipEntry then returns nothing if unzip fails. Unreadable files and files under four
// bytes give false.
bool looksLikeZip(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char magic[4] = {};
    const bool read = ::read(fd, magic, sizeof magic) == sizeof magic;
    ::close(fd);
    return read && magic[0] == 'P' && magic[1] == 'K' &&
           ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6));
}

// Being noreturn lets installMultiple use a value right after checking it. The message lists all
// the paths of the install, not just the one at fault.
[[noreturn]] void installFailure(Arguments paths, const std::string &failure)
{
    throw ToolError("adb: failed to install " + joined(paths) + ": Failure [" + failure + "]");
}

// ---- adb commands --------------------------------------------------------------------

int startServer(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "start-server");
    // The marker file alone stands for the running server: no process is started here, and a
    // second start-server finds the file and prints nothing.
    const std::string marker = context.home.file("adb-server");
    if (!exists(marker)) {
        writeFileAtomically(marker, std::string(serverPort) + "\n");
        writeErr("* daemon not running; starting now at tcp:" + std::string(serverPort) +
                 "\n* daemon started successfully\n");
    }
    return 0;
}

int killServer(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "kill-server");
    // With the marker gone, the next start-server reports a fresh start.
    removeTree(context.home.file("adb-server"));
    removeAllForwards(context.device); // the server held them
    return 0;
}

int devices(AdbContext &context, Arguments)
{
    // Does not call requireDevice, since an empty list is a valid answer: with no device online
    // only the heading is printed and the command succeeds.
    std::string listing = "List of devices attached\n";
    if (context.device.isOnline())
        listing += context.device.serial() + "\tdevice\n";
    writeOut(listing + "\n");
    return 0;
}

int getState(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "get-state");
    // Throws unless the device is online, so "device" is the only state ever printed.
    requireDevice(context);
    writeOut("device\n");
    return 0;
}

int root(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "root");
    requireDevice(context);
    if (context.device.isRooted()) {
        writeOut("adbd is already running as root\n");
    } else {
        // The first call records the marker and reports a restart; adbd is not actually restarted
        // here.
        context.device.setMarker("rooted");
        writeOut("restarting adbd as root\n");
    }
    return 0;
}

// Works in two phases: all options, files and manifests are checked first, and only then is
// anything written to the packages folder. New checks on the input belong before the staging step.
int installMultiple(AdbContext &context, Arguments arguments)
{
    static constexpr std::string_view knownFlags[] = {"--no-streaming", "--streaming", "-r", "-g", "-t", "-d"};
    bool replace = false;
    std::optional<std::string> inherit; // -p <package>: a partial install keeps what it does not replace
    size_t first = 0;
    // Options end at the first word without a leading dash; anything after it is taken as a path,
    // even another option.
    for (; first < arguments.size() && startsWith(arguments[first], "-"); ++first) {
        // A -p with nothing after it fails this test and is reported below as an unknown option.
        if (arguments[first] == "-p" && first + 1 < arguments.size()) {
            inherit = arguments[++first];
            continue;
        }
        if (std::find(std::begin(knownFlags), std::end(knownFlags), arguments[first]) == std::end(knownFlags))
            throw ToolError("adb: unknown install-multiple option " + arguments[first]);
        // Of the known flags only -r changes the outcome; the others are accepted and ignored.
        replace = replace || arguments[first] == "-r";
    }
    const Arguments paths = arguments.subspan(first);
    requireDevice(context);
    if (paths.empty())
        throw ToolError("adb: need at least one APK file on command line");
    for (const auto &path : paths)
        if (!isRegularFile(path))
            throw ToolError("adb: failed to stat " + path + ": No such file or directory");
    if (!context.device.isBooted())
        throw ToolError("adb: device offline");

    std::optional<std::string> package;
    std::string basePath;
    std::vector<std::pair<std::string, std::string>> splits; // split name, local path
    // Each path sets package or throws, and paths is not empty, so package holds a value after the
    // loop. For example, a manifest with package="a.b" and no split becomes base.apk, and one that
    // adds split="config.en" becomes split_config.en.apk.
    for (const auto &path : paths) {
        const auto manifest = looksLikeZip(path) ? zipEntry(path, "AndroidManifest.xml") : std::nullopt;
        const auto name = manifest ? manifestAttribute(*manifest, "package") : std::nullopt;
        if (!name)
            installFailure(paths, "INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + path);
        if (!isValidName(*name))
            installFailure(paths, "INSTALL_PARSE_FAILED_BAD_PACKAGE_NAME: Invalid package name " + *name);
        if (package && *package != *name)
            installFailure(paths, "INSTALL_FAILED_INVALID_APK: Inconsistent package " + *name + " in " + path +
                                      "; expected " + *package);
        package = *name;
        // The absence of a split attribute is what marks an APK as the base, so two such files in
        // one install are refused.
        if (const auto split = manifestAttribute(*manifest, "split")) {
            if (!isValidName(*split))
                installFailure(paths, "INSTALL_PARSE_FAILED_MANIFEST_MALFORMED: Invalid split name " + *split);
            if (std::any_of(splits.begin(), splits.end(), [&](const auto &known) { return known.first == *split; }))
                installFailure(paths, "INSTALL_FAILED_INVALID_APK: Split " + *split + " was defined multiple times");
            splits.emplace_back(*split, path);
        } else if (!basePath.empty()) {
            installFailure(paths, "INSTALL_FAILED_INVALID_APK: Multiple base packages");
        } else {
            basePath = path;
        }
    }
    // A partial install may leave out the base because the installed files supply it, so the
    // package must match and already have files.
    if (inherit && (*inherit != *package || context.device.installedFiles(*package).empty()))
        installFailure(paths, "INSTALL_FAILED_INVALID_APK: Partial install of " + *inherit + " needs it installed");
    if (basePath.empty() && !inherit)
        installFailure(paths, "INSTALL_FAILED_INVALID_APK: Full install must include a base package");

    // Stage the copies beside the packages, then swap them in, so a failed install
    // leaves the previous version as it was.
    const Device &device = context.device;
    const std::string target = device.packageFolder(*package);
    makeDirectories(device.packagesFolder());
    // Both -r and -p permit an existing package; without either, the install stops before anything
    // is staged.
    if (exists(target) && !replace && !inherit)
        installFailure(paths, "INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " + *package +
                                  " without first uninstalling.");
    // The process id keeps simultaneous installs in separate folders. Since ids are reused, a
    // leftover folder of the same name is cleared first.
    const std::string staging = device.packagesFolder() + "/.install-" + std::to_string(::getpid());
    removeTree(staging);
    makeDirectories(staging);
    // Inherited files go in first and the given APKs after them, so that the new copy of a base or
    // split is the one written last.
    if (inherit)
        for (const auto &file : device.installedFiles(*package))
            copyFile(target + "/" + file, staging + "/" + file);
    if (!basePath.empty())
        copyFile(basePath, staging + "/base.apk");
    for (const auto &[split, path] : splits)
        copyFile(path, staging + "/split_" + split + ".apk");
    const std::string previous = device.packagesFolder() + "/.replaced-" + std::to_string(::getpid());
    const bool hadPrevious = exists(target);
    // The old folder is moved aside because rename cannot replace a folder that has files in it.
    // Until the next rename succeeds, the package is missing from its usual place.
    if (hadPrevious && ::rename(target.c_str(), previous.c_str()) != 0)
        throw ToolError("adb: cannot replace " + target + ": " + std::strerror(errno));
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // Saved at once, because the rollback and removeTree may overwrite errno before the
        // message is built.
        const int error = errno;
        if (hadPrevious)
            ::rename(previous.c_str(), target.c_str());
        removeTree(staging);
        throw ToolError("adb: cannot store " + target + ": " + std::strerror(error));
    }
    // The old version is deleted only once the new one is in place, since until then it is the
    // rollback copy.
    if (hadPrevious)
        removeTree(previous);
    writeOut("Success\n");
    return 0;
}

int emuKill(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "emu kill");
    // The console answers as soon as the emulator runs, before adbd is up.
    const std::string running = context.device.serial();
    // Repeats the serial check of requireDevice without its online test, so an emulator that is
    // still starting can be stopped.
    if (context.serial && *context.serial != running)
        throw ToolError("error: device '" + *context.serial + "' not found");
    if (running.empty())
        throw ToolError("error: no emulator detected");
    const pid_t pid = context.device.emulatorPid();
    writeOut("OK: killing emulator, bye bye\n");
    // The guard matters because kill treats 0 and negative ids as process groups, and 0 would
    // signal this process's own group. The command returns without waiting for the emulator to
    // exit.
    if (pid > 0)
        ::kill(pid, SIGUSR1);
    return 0;
}

// ---- the device shell ----------------------------------------------------------------

int shell(AdbContext &context, Arguments arguments)
{
    // adb joins the arguments with spaces and the device's shell splits them again.
    const std::string command = joined(arguments);
    // These words serve only to look up the fault step; the device's shell gets the command string
    // unchanged. Quotes are not honoured and operators act as separators, so "getprop a; ls|wc"
    // gives getprop, a, ls and wc.
    std::vector<std::string> words;
    for (size_t at = 0; at < command.size();) {
        const size_t start = command.find_first_not_of(" \t\n;|&", at);
        if (start == std::string::npos)
            break;
        // When no separator follows, find_first_of returns npos, and min turns that into the end
        // of the string.
        const size_t end = std::min(command.find_first_of(" \t\n;|&", start), command.size());
        words.push_back(command.substr(start, end - start));
        at = end;
    }
    // A command's fault applies before adb looks for the device, as it did when adb
    // answered these commands itself; commands later in the string apply their own.
    if (const std::string_view step = faultStepOfShellCommand(words); !step.empty())
        context.home.applyFault(step);
    requireDevice(context);
    execDeviceShell(context.home, context.device, command);
}

// Quoted for the device's shell, so filters such as *:S reach logcat as they are.
std::string shellQuoted(std::string_view word)
{
    std::string quoted = "'";
    // A single quote cannot appear inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// adb logcat ...: the device's logcat, as `adb shell` would run it.
int logcat(AdbContext &context, Arguments arguments)
{
    // exec makes logcat take the shell's place, so no shell process stays between the caller and
    // logcat.
    std::string command = "exec logcat";
    for (const auto &argument : arguments)
        command += " " + shellQuoted(argument);
    // Applied here because the table gives logcat no step, and this path bypasses the lookup in
    // shell.
    context.home.applyFault("device-logcat");
    requireDevice(context);
    execDeviceShell(context.home, context.device, command);
}

// adb forward ...: see Forward.h.
int forward(AdbContext &context, Arguments arguments)
{
    // Listing must work with no device online; every other form needs one.
    if (arguments.size() != 1 || arguments[0] != "--list")
        requireDevice(context);
    return forwardCommand(context.device, context.device.serial(), arguments);
}

// adb push <local>... <remote>: into the device's /sdcard or /data.
int push(AdbContext &context, Arguments arguments)
{
    if (arguments.size() < 2)
        throw ToolError("adb: push requires an argument");
    requireDevice(context);
    const std::string &remote = arguments.back();
    const Arguments locals = arguments.first(arguments.size() - 1);
    // An empty host path means the remote path is outside the folders that can be written.
    const std::string target = context.device.hostPath(remote);
    if (target.empty())
        throw ToolError("adb: error: failed to copy '" + locals[0] + "' to '" + remote +
                        "': remote couldn't create file: Read-only file system");
    // Several files always go into a folder. A single file does so when the remote ends in a slash
    // or is an existing folder; otherwise the remote is the new file's own name.
    const bool intoFolder = remote.ends_with('/') || locals.size() > 1 || isDirectory(target);
    long long bytes = 0;
    for (const auto &local : locals) {
        // Checked file by file, so files copied before a missing one stay on the device.
        if (!isRegularFile(local))
            throw ToolError("adb: error: cannot stat '" + local + "': No such file or directory");
        const std::string destination = intoFolder ? target + "/" + fileName(local) : target;
        makeDirectories(parentPath(destination));
        copyFile(local, destination);
        bytes += fileSize(destination);
    }
    // Only the first local path is named, with totals for all: one 5-byte a.txt prints "a.txt: 1
    // file pushed, 0 skipped. (5 bytes)".
    writeOut(locals[0] + ": " + std::to_string(locals.size()) + " file" + (locals.size() == 1 ? "" : "s") +
             " pushed, 0 skipped. (" + std::to_string(bytes) + " bytes)\n");
    return 0;
}

// Each row holds the command's words, the fault step adbMain applies before running it, and the
// handler. An empty step means adbMain applies none; shell and logcat apply their own.
const Command<AdbContext> adbCommands[] = {
    {"start-server", "adb-start-server", startServer},
    {"kill-server", "", killServer},
    {"devices", "", devices},
    {"get-state", "adb-get-state", getState},
    {"root", "adb-root", root},
    {"install-multiple", "adb-install", installMultiple},
    {"shell", "", shell},
    {"logcat", "", logcat},
    {"forward", "", forward},
    {"push", "adb-push", push},
    {"emu kill", "adb-emu-kill", emuKill},
};

}

int adbMain(const std::vector<std::string> &arguments)
{
    const Home home = Home::resolve();
    // Journaled before any check, so refused calls are recorded too.
    home.journal("adb", arguments);
    // The launcher keeps its own adb server on 5038: named with -P, or by
    // ANDROID_ADB_SERVER_PORT as adb itself reads it.
    Arguments rest = arguments;
    // -P counts only as the first option. A -P with another port is refused even when the
    // environment variable is right.
    if (rest.size() >= 2 && rest[0] == "-P" && rest[1] == serverPort) {
        rest = rest.subspan(2);
    } else {
        const char *port = std::getenv("ANDROID_ADB_SERVER_PORT");
        if (!port || port != serverPort || (!rest.empty() && rest[0] == "-P"))
            throw ToolError("adb: the simulated adb server listens on port 5038: pass -P 5038 first "
                            "(or set ANDROID_ADB_SERVER_PORT=5038)");
    }
    AdbContext context{home, Device(home), std::nullopt};
    // The environment sets the default and is read first, so that -s can override it. An empty
    // variable counts as unset.
    if (const char *serial = std::getenv("ANDROID_SERIAL"); serial && *serial)
        context.serial = serial;
    // With repeated -s options the last one wins.
    while (rest.size() >= 2 && rest[0] == "-s") {
        context.serial = rest[1];
        rest = rest.subspan(2);
    }
    if (rest.empty())
        throw ToolError("adb: no command given");
    size_t wordCount = 0;
    const auto *command = findCommand(adbCommands, rest, wordCount);
    if (!command)
        throw ToolError("adb: unknown command " + joined(rest));
    // Runs before the handler, so a fault takes effect even when the arguments are wrong or the
    // device is absent.
    if (!command->step.empty())
        home.applyFault(command->step);
    // Drops the command's own words, one for "push" and two for "emu kill", so the handler sees
    // only its arguments.
    return command->run(context, rest.subspan(wordCount));
}

}
