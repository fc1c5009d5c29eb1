/*
 * Plays the adb command line against the simulated device. adbMain() journals the call, insists on
 * the launcher's server port, settles which serial is addressed, finds the command in adbCommands,
 * applies its fault step and runs its handler. Handlers share one AdbContext, print what adb would
 * print and return the exit status; errors leave as ToolError. Since each call is a process of its
 * own, what must last between calls, such as the adb-server marker, is kept through Home and
 * Device.
 */
#include "StandIns.h"

#include "Commands.h"
#include "Device.h"
#include "Files.h"
#include "Home.h"
#include "DeviceCommands.h"
#include "DeviceShell.h"
#include "Forward.h"
#include "PackageInstall.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace sim {
namespace {

// Kept as text because it is compared with the argument and the environment variable exactly as
// written; "05038" would not match.
constexpr std::string_view serverPort = "5038";

// Made once per call by adbMain(). An unset serial means that whichever device is present will do.
struct AdbContext {
    Home home;
    Device device;
    std::optional<std::string> serial; // -s, else $ANDROID_SERIAL
};

using Arguments = std::span<const std::string>;

// Adds no quotes, so word boundaries are lost: {"echo", "a b"} and {"echo", "a", "b"} both give
// "echo a b".
std::string joined(Arguments words)
{
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Ends the command the way adb does when the addressed device is not there.
void requireDevice(const AdbContext &context)
{
    // A device that is not online counts as absent, so even its own serial ends in "not found".
    // The serial is compared first so that the message can name it.
    const std::string present = context.device.isOnline() ? context.device.serial() : std::string();
    if (context.serial && *context.serial != present)
        throw ToolError("error: device '" + *context.serial + "' not found");
    if (present.empty())
        throw ToolError("error: no devices/emulators found");
}

void refuseArguments(Arguments arguments, std::string_view command)
{
    if (!arguments.empty())
        throw ToolError("adb: " + std::string(command) + " takes no arguments, got: " + joined(arguments));
}

[[noreturn]] void installFailure(Arguments paths, const std::string &failure)
{
    throw ToolError("adb: failed to install " + joined(paths) + ": Failure [" + failure + "]");
}

// ---- adb commands --------------------------------------------------------------------

int startServer(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "start-server");
    // This file stands for the running server: while it exists, a further start-server prints
    // nothing. The notice goes to stderr, which leaves stdout empty for callers that read it.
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
    removeTree(context.home.file("adb-server"));
    removeAllForwards(context.device); // the server held them
    return 0;
}

int devices(AdbContext &context, Arguments)
{
    std::string listing = "List of devices attached\n";
    // Only an online device is listed, and a serial given with -s does not narrow the list. With
    // no device the output is the heading and a blank line.
    if (context.device.isOnline())
        listing += context.device.serial() + "\tdevice\n";
    writeOut(listing + "\n");
    return 0;
}

int getState(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "get-state");
    requireDevice(context);
    writeOut("device\n");
    return 0;
}

int root(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "root");
    requireDevice(context);
    // The marker outlasts this process, so a second "adb root" takes the first branch.
    if (context.device.isRooted()) {
        writeOut("adbd is already running as root\n");
    } else {
        context.device.setMarker("rooted");
        writeOut("restarting adbd as root\n");
    }
    return 0;
}

int installMultiple(AdbContext &context, Arguments arguments)
{
    static constexpr std::string_view knownFlags[] = {"--no-streaming", "--streaming", "-r", "-g", "-t", "-d"};
    bool replace = false;
    std::optional<std::string> inherit; // -p <package>: a partial install keeps what it does not replace
    size_t first = 0;
    // Options end at the first word without a dash. For "-r -p com.example a.apk" replace becomes
    // true, inherit holds com.example and first ends at 3, the APK. A "-p" with nothing after it
    // falls through and is refused as unknown.
    for (; first < arguments.size() && startsWith(arguments[first], "-"); ++first) {
        if (arguments[first] == "-p" && first + 1 < arguments.size()) {
            inherit = arguments[++first];
            continue;
        }
        if (std::find(std::begin(knownFlags), std::end(knownFlags), arguments[first]) == std::end(knownFlags))
            throw ToolError("adb: unknown install-multiple option " + arguments[first]);
        // Among the plain flags only -r changes the install; the rest are accepted without effect.
        replace = replace || arguments[first] == "-r";
    }
    const Arguments paths = arguments.subspan(first);
    requireDevice(context);
    if (paths.empty())
        throw ToolError("adb: need at least one APK file on command line");
    // All paths are checked before installPackages() runs, so a missing file stops the install
    // before the device changes.
    for (const auto &path : paths)
        if (!isRegularFile(path))
            throw ToolError("adb: failed to stat " + path + ": No such file or directory");
    // Being online is not enough here: a device that is still booting passes requireDevice() and
    // is turned away at this point.
    if (!context.device.isBooted())
        throw ToolError("adb: device offline");

    try {
        installPackages(context.device, paths, replace, inherit);
    } catch (const InstallFailure &failure) {
        installFailure(paths, failure.what());
    }
    writeOut("Success\n");
    return 0;
}

int emuKill(AdbContext &context, Arguments arguments)
{
    refuseArguments(arguments, "emu kill");
    // The console answers as soon as the emulator runs, before adbd is up.
    const std::string running = context.device.serial();
    if (context.serial && *context.serial != running)
        throw ToolError("error: device '" + *context.serial + "' not found");
    if (running.empty())
        throw ToolError("error: no emulator detected");
    // Read from the device rather than through requireDevice(), so the command also works while
    // the device is still starting.
    const pid_t pid = context.device.emulatorPid();
    writeOut("OK: killing emulator, bye bye\r\n"); // the console's line, passed on as it came
    // The check matters because kill() treats 0 as the caller's whole process group and negative
    // numbers as other groups.
    if (pid > 0)
        ::kill(pid, SIGUSR1);
    return 0;
}

// ---- the device shell ----------------------------------------------------------------

int shell(AdbContext &context, Arguments arguments)
{
    // adb joins the arguments with spaces and the device's shell splits them again.
    const std::string command = joined(arguments);
    // These words serve only to look up a fault step; the device shell receives the command
    // unsplit. Separators end a word too, so "cd /data;ls -l" gives cd, /data, ls and -l. Quotes
    // have no special meaning here.
    std::vector<std::string> words;
    for (size_t at = 0; at < command.size();) {
        const size_t start = command.find_first_not_of(" \t\n;|&", at);
        if (start == std::string::npos)
            break;
        // At the last word find_first_of() gives npos, which min() cuts to the command's length,
        // and that also ends the loop.
        const size_t end = std::min(command.find_first_of(" \t\n;|&", start), command.size());
        words.push_back(command.substr(start, end - start));
        at = end;
    }
    // A command's fault applies before adb looks for the device, as it did when adb
    // answered these commands itself; commands later in the string apply their own.
    if (const std::string_view step = faultStepOfShellCommand(words); !step.empty())
        context.home.applyFault(step);
    requireDevice(context);
    // No status is returned after this call: the handler relies on execDeviceShell() not coming
    // back.
    execDeviceShell(context.home, context.device, command);
}


// adb logcat ...: the device's logcat, as `adb shell` would run it.
int logcat(AdbContext &context, Arguments arguments)
{
    // With exec, logcat replaces the device's shell instead of running as its child.
    std::string command = "exec logcat";
    // Quoted, so filters such as *:S reach logcat as they are.
    for (const auto &argument : arguments)
        command += " " + shellQuoted(argument);
    // Applied here because the step for logcat in adbCommands is empty, and before the device
    // lookup, as in shell().
    context.home.applyFault("device-logcat");
    requireDevice(context);
    execDeviceShell(context.home, context.device, command);
}

// adb forward ...: see Forward.h.
int forward(AdbContext &context, Arguments arguments)
{
    // A plain --list is answered even without a device; everything else needs one.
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
    const std::string target = context.device.hostPath(remote);
    // An empty host path means the device has no writable place for this remote path.
    if (target.empty())
        throw ToolError("adb: error: failed to copy '" + locals[0] + "' to '" + remote +
                        "': remote couldn't create file: Read-only file system");
    // Decides whether remote names a folder or the file itself. Pushing a.apk to /sdcard/new/
    // writes new/a.apk, while /sdcard/b.apk writes b.apk unless that is already a directory.
    const bool intoFolder = remote.ends_with('/') || locals.size() > 1 || isDirectory(target);
    long long bytes = 0;
    // Files are checked and copied one by one, so those before a missing one have already been
    // copied when the error is thrown.
    for (const auto &local : locals) {
        if (!isRegularFile(local))
            throw ToolError("adb: error: cannot stat '" + local + "': No such file or directory");
        const std::string destination = intoFolder ? target + "/" + fileName(local) : target;
        makeDirectories(parentPath(destination));
        copyFile(local, destination);
        bytes += fileSize(destination);
    }
    // The line names the first file only, but the count and the bytes cover all of them.
    writeOut(locals[0] + ": " + std::to_string(locals.size()) + " file" + (locals.size() == 1 ? "" : "s") +
             " pushed, 0 skipped. (" + std::to_string(bytes) + " bytes)\n");
    return 0;
}

// The middle column is the fault step adbMain() applies before the handler; it is empty where a
// handler applies its own or there is none. A name may have two words, as "emu kill" does.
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
    // Journalled before any check, so refused calls are recorded as well.
    home.journal("adb", arguments);
    // The launcher keeps its own adb server on 5038: named with -P, or by
    // ANDROID_ADB_SERVER_PORT as adb itself reads it.
    Arguments rest = arguments;
    if (rest.size() >= 2 && rest[0] == "-P" && rest[1] == serverPort) {
        rest = rest.subspan(2);
    } else {
        const char *port = std::getenv("ANDROID_ADB_SERVER_PORT");
        // The null test must come first because the comparison reads the text behind port. A
        // leading -P that did not match above is refused even when the variable is right.
        if (!port || port != serverPort || (!rest.empty() && rest[0] == "-P"))
            throw ToolError("adb: the simulated adb server listens on port 5038: pass -P 5038 first "
                            "(or set ANDROID_ADB_SERVER_PORT=5038)");
    }
    AdbContext context{home, Device(home), std::nullopt};
    if (const char *serial = std::getenv("ANDROID_SERIAL"); serial && *serial)
        context.serial = serial;
    // The last -s wins and overrides ANDROID_SERIAL.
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
    // Runs before the handler checks its arguments or the device, so a fault takes effect even
    // with no device present.
    if (!command->step.empty())
        home.applyFault(command->step);
    // The command's own words are cut off: for "emu kill" wordCount is 2 and the handler sees only
    // what follows.
    return command->run(context, rest.subspan(wordCount));
}

}
