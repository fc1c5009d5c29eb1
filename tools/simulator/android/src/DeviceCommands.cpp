/*
 * Answers the commands run in the simulated device's shell, such as getprop, am, pm, dumpsys and
 * input. deviceCommandMain puts the program name back in front of its arguments, finds the longest
 * matching entry in deviceCommands, applies that entry's fault step and calls its handler with the
 * words left over. Handlers share no state in memory beyond the DeviceContext they are given; what
 * they read and change lies in the home's device folder and in running processes. A handler's
 * return value is passed back as the command's result, while those that hand over to another
 * program replace this process and do not return.
 */
#include "DeviceCommands.h"

#include "Commands.h"
#include "Device.h"
#include "Files.h"
#include "Game.h"
#include "Home.h"
#include "Journal.h"
#include "SurfaceFlinger.h"
#include "Logcat.h"
#include "Tool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace sim {
namespace {

using Arguments = std::span<const std::string>;

// Built once per command by deviceCommandMain, after the fault step. The device is made from the
// same home, so both refer to the same folders.
struct DeviceContext {
    Home home;
    Device device;
};

// Android's names for packages: letters, digits, dots and underscores.
bool isPackageName(std::string_view name)
{
    // Package names become folder names on the host, so a leading dot or a double dot is refused
    // here, and a slash fails the character check below. "com.example.game" passes and "../data"
    // does not.
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_'; });
}

bool isInteger(std::string_view text)
{
    // One leading minus is allowed: "-5" passes, while "-", "+5" and the empty string do not. Only
    // the form is checked, not the range.
    if (text.starts_with('-'))
        text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

[[noreturn]] void execHost(const char *path, std::string_view name, Arguments arguments)
{
    // The program name becomes argv[0], so `arguments` holds only what follows it.
    std::vector<std::string> words{std::string(name)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers refer to the strings inside `words`, so `words` must be complete before the
    // first one is taken; adding to it later could move the strings.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(path, argv.data());
    // Reached only when execv fails, because a successful call never comes back.
    throw ToolError(std::string(name) + ": cannot run " + path + ": " + std::strerror(errno));
}

// Whether a process runs on this device: started by it, so its environment names its home.
bool isOnDevice(const std::string &pid, const Home &home)
{
    std::optional<std::string> environment;
    try {
        environment = readFile("/proc/" + pid + "/environ");
    } catch (const ToolError &) {
        // The process may have ended, or its environment may not be readable by this user; either
        // way it counts as not being on the device.
        return false;
    }
    // The whole entry is compared, so a home at /tmp/a does not claim the processes of one at
    // /tmp/ab.
    const std::string entry = "KESTRELYN_SIMULATOR_HOME=" + home.path();
    for (size_t at = 0; environment && at < environment->size();) {
        // Entries are separated by null bytes. When no further one is found, the size is used as
        // the end, so an unterminated last entry is still compared.
        const size_t end = std::min(environment->find('\0', at), environment->size());
        if (std::string_view(*environment).substr(at, end - at) == entry)
            return true;
        at = end + 1;
    }
    return false;
}

// Process ids of this device whose program name (the first word of their command line) is `name`.
std::vector<pid_t> processesNamed(std::string_view name, const Home &home)
{
    std::vector<pid_t> pids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent *entry = ::readdir(proc)) {
        // Numeric entries in /proc are processes; others, such as "self" and "meminfo", are
        // skipped.
        if (!isInteger(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        std::optional<std::string> commandLine;
        try {
            commandLine = readFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        } catch (const ToolError &) {
            continue; // gone while listing
        }
        // Kernel threads and zombies have an empty command line and are passed over. The first
        // word must equal the name exactly, so a process started as "/usr/bin/tail" is not found
        // as "tail". The environment is read last, and only for processes whose name matches.
        if (commandLine && !commandLine->empty() && commandLine->substr(0, commandLine->find('\0')) == name &&
            isOnDevice(entry->d_name, home))
            pids.push_back(pid);
    }
    ::closedir(proc);
    // The directory order is not guaranteed, so sorting gives callers a stable, ascending list.
    std::sort(pids.begin(), pids.end());
    return pids;
}

// ---- properties ----------------------------------------------------------------------

struct Property {
    std::string_view name;
    // Called at each read instead of storing a result, so values such as the boot state follow the
    // device's markers.
    std::string (*value)(const Device &device);
};

// These take precedence over stored properties of the same name. The boot properties are empty,
// not "0", until the device has booted, so a script waiting for "1" keeps waiting.
const Property builtInProperties[] = {
    {"sys.boot_completed", [](const Device &d) { return std::string(d.isBooted() ? "1" : ""); }},
    {"dev.bootcomplete", [](const Device &d) { return std::string(d.isBooted() ? "1" : ""); }},
    {"service.adb.root", [](const Device &d) { return std::string(d.isRooted() ? "1" : "0"); }},
    {"ro.build.version.sdk", [](const Device &) { return std::string("36"); }},
    {"ro.build.version.release", [](const Device &) { return std::string("16"); }},
    {"ro.product.cpu.abi", [](const Device &) { return std::string("arm64-v8a"); }},
    {"ro.product.model", [](const Device &) { return std::string("sdk_gphone64_arm64"); }},
    {"ro.kernel.qemu", [](const Device &) { return std::string("1"); }},
};

std::string propertyValue(const Device &device, std::string_view name)
{
    const auto builtIn = std::find_if(std::begin(builtInProperties), std::end(builtInProperties),
                                      [&](const Property &property) { return property.name == name; });
    // Built-in names are answered here and never reach the stored properties, which give an empty
    // string for an unset name.
    if (builtIn != std::end(builtInProperties))
        return builtIn->value(device);
    return device.property(name);
}

int getprop(DeviceContext &context, Arguments arguments)
{
    if (arguments.empty()) {
        std::vector<std::string> names;
        for (const auto &property : builtInProperties)
            names.emplace_back(property.name);
        // Stored names are added only when no built-in has the same name, so each property is
        // listed once. Names starting with a dot are left out.
        for (const auto &name : listDirectory(context.device.runFolder() + "/props"))
            if (name.front() != '.' && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        // Sorting after both sources are merged mixes built-in and stored properties in one
        // alphabetical list.
        std::sort(names.begin(), names.end());
        std::string listing;
        for (const auto &name : names)
            listing += "[" + name + "]: [" + propertyValue(context.device, name) + "]\n";
        writeOut(listing);
        return 0;
    }
    // An unset property prints an empty line, as on a device.
    writeOut(propertyValue(context.device, arguments[0]) + "\n");
    return 0;
}

int setprop(DeviceContext &context, Arguments arguments)
{
    if (arguments.size() != 2) {
        writeErr("usage: setprop NAME VALUE\n");
        return 1;
    }
    const std::string &name = arguments[0];
    // The name is also the name of a file under run/props. A slash would point outside that
    // folder, and a leading dot would hide the property from getprop's listing.
    const bool valid = !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
                       std::none_of(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    // Read-only "ro." names are refused even to root, and other names need a rooted device. All
    // three failures give the same message and status.
    if (!valid || name.starts_with("ro.") || !context.device.isRooted()) {
        writeErr("setprop: failed to set property '" + name + "' to '" + arguments[1] + "'\n");
        return 1;
    }
    context.device.setProperty(name, arguments[1]);
    return 0;
}

// ---- identity ------------------------------------------------------------------------

int id(DeviceContext &context, Arguments arguments)
{
    // isRooted also requires the device to be online, so a device that is not answering adb
    // reports the shell user, 2000.
    const bool root = context.device.isRooted();
    if (arguments.size() == 1 && arguments[0] == "-u") {
        writeOut(root ? "0\n" : "2000\n");
        return 0;
    }
    if (!arguments.empty()) {
        writeErr("id: unknown option " + arguments[0] + "\n");
        return 1;
    }
    writeOut(root ? "uid=0(root) gid=0(root) groups=0(root) context=u:r:su:s0\n"
                  : "uid=2000(shell) gid=2000(shell) groups=2000(shell) context=u:r:shell:s0\n");
    return 0;
}

// su [uid] [-c COMMAND | COMMAND ARGS...]: the emulator's su runs it as root.
int su(DeviceContext &, Arguments arguments)
{
    // A leading user word is dropped, so `su 0 id` and `su root id` both go on as `id`.
    if (!arguments.empty() && (arguments[0] == "0" || arguments[0] == "root"))
        arguments = arguments.subspan(1);
    if (arguments.empty())
        execHost("/system/bin/sh", "sh", {});
    // execHost does not return, so from here on there is at least one argument.
    if (arguments[0] == "-c") {
        if (arguments.size() != 2) {
            writeErr("su: -c needs one command\n");
            return 1;
        }
        // The command stays one string for the shell to parse, so `su 0 -c "id; date"` runs both
        // commands.
        const std::string command[] = {"-c", arguments[1]};
        execHost("/system/bin/sh", "sh", command);
    }
    // Without -c the words are run directly, with no shell in between, so quoting and wildcards in
    // them are not interpreted again. execvp looks the program up in PATH, where execHost takes a
    // fixed path.
    std::vector<std::string> words(arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only when the program could not be started; 127 is the status shells use for a
    // command that is not found.
    writeErr("su: " + words[0] + ": " + std::strerror(errno) + "\n");
    return 127;
}

// ---- packages and activities ---------------------------------------------------------

int pmPath(DeviceContext &context, Arguments arguments)
{
    if (arguments.size() != 1) {
        writeErr("Error: pm path needs exactly one package name\n");
        return 1;
    }
    // Until the device has booted there is no package service to ask, so this fails with a
    // message, unlike a package that is not installed.
    if (!context.device.isBooted()) {
        writeErr("cmd: Can't find service: package\n");
        return 1;
    }
    const std::string &package = arguments[0];
    // A malformed name ends like an unknown package, with status 1 and no output, and is never
    // used to build a path.
    if (!isPackageName(package))
        return 1;
    std::string listing;
    // A package installed from split APKs gives one line per file, with base.apk first.
    for (const auto &file : context.device.installedFiles(package))
        listing += "package:" + Device::devicePackagePath(package, file) + "\n";
    if (listing.empty())
        return 1;
    writeOut(listing);
    return 0;
}

int pmListPackages(DeviceContext &context, Arguments arguments)
{
    const bool withPaths = !arguments.empty() && arguments[0] == "-f";
    std::string listing;
    for (const auto &folder : listDirectory(context.device.packagesFolder())) {
        // Only folders with the suffix that Device::packageFolder adds are packages.
        if (folder.front() == '.' || !folder.ends_with("-1=="))
            continue;
        // Removes the four characters of "-1==", so "com.example.game-1==" gives
        // "com.example.game".
        const std::string package = folder.substr(0, folder.size() - 4);
        // With -f each line reads package:<path of base.apk>=<package>; without it, just
        // package:<package>.
        listing += "package:" + (withPaths ? Device::devicePackagePath(package, "base.apk") + "=" : "") + package + "\n";
    }
    writeOut(listing);
    return 0;
}

std::string componentOf(std::string_view package, std::string_view activity)
{
    return std::string(package) + "/" + std::string(activity);
}

int amStart(DeviceContext &context, Arguments arguments)
{
    bool wait = false;
    bool stopFirst = false;
    std::string component;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-W")
            wait = true;
        else if (arguments[i] == "-S")
            stopFirst = true;
        else if (arguments[i] == "-n" && i + 1 < arguments.size())
            component = arguments[++i];
        else if ((arguments[i] == "-a" || arguments[i] == "-c") && i + 1 < arguments.size())
            ++i; // the game has one launcher activity; action and category are not needed to find it
        else {
            writeErr("Error: Unknown option: " + arguments[i] + "\n");
            return 1;
        }
    }
    // An empty component, when no -n was given, has no slash either and ends in the same error.
    const size_t slash = component.find('/');
    if (slash == std::string::npos) {
        writeErr("Error: am start needs -n <package>/<activity>\n");
        return 1;
    }
    const std::string package = component.substr(0, slash);
    std::string activity = component.substr(slash + 1);
    // The short form is expanded before the comparison with gameActivity: "com.example/.Main"
    // becomes "com.example.Main" in the package com.example.
    if (activity.starts_with('.'))
        activity = package + activity;
    // Printed before the component is checked, so this line appears on standard output even when
    // the start then fails.
    writeOut("Starting: Intent { cmp=" + componentOf(package, activity) + " }\n");
    // The name is checked first, so installedFiles is asked only about well-formed packages. An
    // empty file list means the package is not installed.
    if (!isPackageName(package) || context.device.installedFiles(package).empty() || activity != gameActivity) {
        writeErr("Error type 3\nError: Activity class {" + componentOf(package, activity) + "} does not exist.\n");
        return 1;
    }
    // The clock starts before any stop of the old process, so with -S the reported time includes
    // stopping it. The steady clock is not affected by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    if (const pid_t running = context.device.appProcess(package)) {
        // Without -S a running game is left as it is, and the command still succeeds, even with
        // -W.
        if (!stopFirst) {
            writeOut("Warning: Activity not started, its current task has been brought to the front\n");
            return 0;
        }
        stopApp(context.device, package);
    }
    startGame(context.home, context.device, package);
    // Without -W the command returns right after the start, before the game is known to have
    // resumed.
    if (!wait)
        return 0;
    const bool resumed = waitForResumedGame(context.device, package, std::chrono::seconds(20));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // A timeout is also reported with status 0, so callers must read the Status line to tell it
    // from a successful start.
    if (!resumed) {
        writeOut("Status: timeout\nActivity: " + componentOf(package, activity) + "\nComplete\n");
        return 0;
    }
    // The launch is always cold here, because a game that was already running has either ended the
    // command above or been stopped. WaitTime is the measured time plus 2 ms: 850 gives 852.
    writeOut("Status: ok\nLaunchState: COLD\nActivity: " + componentOf(package, activity) +
             "\nTotalTime: " + std::to_string(took) + "\nWaitTime: " + std::to_string(took + 2) + "\nComplete\n");
    return 0;
}

int amForceStop(DeviceContext &context, Arguments arguments)
{
    if (arguments.size() != 1 || !isPackageName(arguments[0])) {
        writeErr("Error: am force-stop needs one package name\n");
        return 1;
    }
    // A package that is well formed but not installed is not reported as an error here.
    stopApp(context.device, arguments[0]);
    return 0;
}

// ---- dumpsys -------------------------------------------------------------------------

// The home screen's activity, in front whenever no game's task is.
constexpr std::string_view launcherPackage = "com.google.android.apps.nexuslauncher";
// Kept in the short form with its leading dot; dumpsysActivities joins it to the package with a
// slash and does not expand it.
constexpr std::string_view launcherActivity = ".NexusLauncherActivity";

// One activity as dumpsysActivities describes it to historyEntry. The record is built once and
// used for both the history and the resumed lines, so they name the same activity with identical
// text.
struct ActivityEntry {
    std::string record; // ActivityRecord{<hash> u0 <package>/<activity> t<task>}
    std::string package, component, state;
    long pid = 0;
    int uid = 0;
    bool visible = false;
};

// One "* Hist  #<n>:" entry as ActivityRecord.dump writes its main fields.
std::string historyEntry(int index, const ActivityEntry &entry, const std::string &task, bool launchedByShell)
{
    const std::string visible = entry.visible ? "true" : "false";
    std::string text = "    * Hist  #" + std::to_string(index) + ": " + entry.record + "\n";
    text += "      packageName=" + entry.package + " processName=" + entry.package + "\n";
    text += launchedByShell ? "      launchedFromUid=2000 launchedFromPackage=com.android.shell launchedFromFeature=null userId=0\n"
                            : "      launchedFromUid=0 launchedFromPackage=null launchedFromFeature=null userId=0\n";
    // Android writes an app's uid as user 0 plus its offset from 10000, so 10123 is printed as
    // u0a123 and 10098 as u0a98.
    text += "      app=ProcessRecord{" + std::to_string(entry.pid) + ":" + entry.package + "/u0a" +
            std::to_string(entry.uid - 10000) + "}\n";
    text += "      mActivityComponent=" + entry.component + "\n";
    text += "      task=" + task + "\n";
    // Only RESUMED and PAUSED count as not stopped, so an activity still in INITIALIZING is
    // printed with stopped=true.
    text += "      state=" + entry.state + " stopped=" +
            (entry.state == "RESUMED" || entry.state == "PAUSED" ? "false" : "true") +
            " delayedResume=false finishing=false\n";
    text += "      mVisibleRequested=" + visible + " mVisible=" + visible + " reportedVisible=" + visible + "\n";
    return text;
}

// `dumpsys activity activities` as Android 14 and later print it: each task's
// "topResumedActivity=" (Task.dumpInner), its history, then the summary's
// "  ResumedActivity: " (ActivityTaskManagerService). There is no "mResumedActivity:" any more.
int dumpsysActivities(DeviceContext &context, Arguments)
{
    std::string tasks;
    std::string resumed;
    // Game tasks are numbered from 12 and the number grows only for packages that are listed; the
    // home task is always number 1.
    int taskId = 12;
    for (const auto &package : context.device.appsWithProcesses()) {
        // Read once per package, so the entries of one task agree even if the game changes state
        // meanwhile.
        const GameState state = gameState(context.device, package);
        // A package can have a recorded process without having a running one; it then gets no
        // task.
        if (!state.pid)
            continue;
        const std::string id = std::to_string(taskId);
        // The hashes are fixed, and the task number at the end tells apart the same activity in
        // two packages.
        const auto record = [&](std::string_view hash, std::string_view activity) {
            return "ActivityRecord{" + std::string(hash) + " u0 " + componentOf(package, activity) + " t" + id + "}";
        };
        const std::string taskName = "Task{2f8c9d" + id + " #" + id + " type=standard A=10123:" + package + "}";
        // The sign-in page runs on top of the gameplay activity, which is stopped meanwhile.
        std::vector<ActivityEntry> entries;
        // Any activity other than the gameplay one is treated as a page on top of it, which gives
        // the task two entries, the top one first.
        const bool signIn = state.activity != gameActivity;
        if (signIn)
            entries.push_back({record("181904455", state.activity), package, componentOf(package, state.activity),
                               state.resumed ? "RESUMED" : "INITIALIZING", long(state.pid), 10123, state.resumed});
        // Below another page the gameplay activity is STOPPED and invisible, whatever
        // state.resumed says, since that flag then describes the page on top.
        entries.push_back({record("96745503", gameActivity), package, componentOf(package, gameActivity),
                           signIn ? "STOPPED" : (state.resumed ? "RESUMED" : "INITIALIZING"), long(state.pid), 10123,
                           !signIn && state.resumed});
        tasks += "  * Task{2f8c9d" + id + " #" + id + " type=standard A=10123:" + package +
                 " U=0 visible=true visibleRequested=true mode=fullscreen translucent=false sz=" +
                 std::to_string(entries.size()) + "}\n";
        tasks += "    isSleeping=false\n";
        if (state.resumed) {
            tasks += "    topResumedActivity=" + entries.front().record + "\n";
            // Each resumed game shows its own topResumedActivity, but the summary names only the
            // first in the list.
            if (resumed.empty())
                resumed = entries.front().record;
        }
        // Entries are stored from the top down, while history numbers count from the bottom up, so
        // two entries are printed as #1 and then #0.
        for (size_t i = 0; i < entries.size(); ++i)
            tasks += historyEntry(int(entries.size() - 1 - i), entries[i], taskName, true);
        ++taskId;
    }
    // The launcher takes the front only when no game has resumed, so a game that is still starting
    // leaves the launcher as the resumed activity.
    const bool homeInFront = resumed.empty();
    const std::string home = std::string(launcherPackage) + "/" + std::string(launcherActivity);
    const ActivityEntry launcher{"ActivityRecord{74120583 u0 " + home + " t1}", std::string(launcherPackage), home,
                                 homeInFront ? "RESUMED" : "STOPPED", 1287, 10098, homeInFront};
    tasks += "  * Task{9b41e07 #1 type=home I=" + home + " U=0 visible=" + (homeInFront ? "true" : "false") +
             " visibleRequested=" + (homeInFront ? "true" : "false") + " mode=fullscreen translucent=false sz=1}\n";
    tasks += "    isSleeping=false\n";
    if (homeInFront) {
        tasks += "    topResumedActivity=" + launcher.record + "\n";
        // Ensures that the summary lines below always name an activity.
        resumed = launcher.record;
    }
    tasks += historyEntry(0, launcher, "Task{9b41e07 #1 type=home I=" + home + "}", false);

    std::string text = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"
                       "Display #0 (activities from top to bottom):\n" + tasks;
    text += "\n  Resumed activities in task display areas (from top to bottom):\n    Resumed: " + resumed + "\n";
    text += "\n  ResumedActivity: " + resumed + "\n";
    text += "\nActivityTaskSupervisor state:\n  mVisibilityTransactionDepth=0\n  isHomeRecentsComponent=true\n";
    writeOut(text);
    return 0;
}

// The longest match wins, so `dumpsys activity activities` uses up both words and `dumpsys
// activity` one, with the same result. The steps are empty because deviceCommandMain has already
// applied the one for dumpsys itself.
const Command<DeviceContext> dumpsysServices[] = {
    {"activity activities", "", dumpsysActivities},
    {"activity", "", dumpsysActivities},
    {"SurfaceFlinger", "", [](DeviceContext &c, Arguments a) { return surfaceFlinger(c.home, c.device, a); }},
};

int dumpsys(DeviceContext &context, Arguments arguments)
{
    size_t wordCount = 0;
    const auto *service = findCommand(dumpsysServices, arguments, wordCount);
    if (!service) {
        // An unknown service is reported on standard output with status 0, so callers have to read
        // the text.
        writeOut("Can't find service: " + (arguments.empty() ? std::string() : arguments[0]) + "\n");
        return 0;
    }
    return service->run(context, arguments.subspan(wordCount));
}

// ---- input ---------------------------------------------------------------------------

// Taps, swipes, motion events and keys land in the device journal (see README), which is
// the record tests read. `input [source] [-d display] <verb> ...`, as Android's input tool.
int input(DeviceContext &context, Arguments arguments)
{
    static constexpr std::string_view sources[] = {"touchscreen", "touchpad", "touchnavigation", "mouse",
                                                   "keyboard", "gamepad", "joystick", "stylus", "trackball",
                                                   "dpad", "rotaryencoder"};
    // The source and the display are both optional and are dropped in this order, so `input
    // touchscreen -d 0 tap 10 20` goes on as `tap 10 20`.
    if (!arguments.empty() && std::find(std::begin(sources), std::end(sources), arguments[0]) != std::end(sources))
        arguments = arguments.subspan(1);
    if (arguments.size() >= 2 && arguments[0] == "-d" && isInteger(arguments[1]))
        arguments = arguments.subspan(2);
    struct Form {
        std::string_view verb;
        size_t minimum, maximum; // numeric arguments
    };
    // A swipe takes two points and an optional duration, hence 4 or 5 numbers. The two numbers of
    // motionevent are counted after its action word has been removed.
    static constexpr Form forms[] = {{"tap", 2, 2},      {"swipe", 4, 5}, {"draganddrop", 4, 5}, {"keyevent", 1, 16},
                                     {"press", 0, 0},    {"roll", 2, 2},  {"motionevent", 2, 2}};
    // Handled apart from the table because its argument is free text and would fail the numeric
    // check.
    if (!arguments.empty() && arguments[0] == "text") {
        if (arguments.size() != 2) {
            writeErr("input: text needs one argument\n");
            return 1;
        }
        return context.device.isBooted() ? 0 : 1;
    }
    // With no arguments left nothing matches, so the error below also covers an empty command.
    const auto form = std::find_if(std::begin(forms), std::end(forms),
                                   [&](const Form &f) { return !arguments.empty() && f.verb == arguments[0]; });
    if (form == std::end(forms)) {
        writeErr("Error: Unknown command: " + (arguments.empty() ? std::string() : arguments[0]) + "\n");
        return 1;
    }
    Arguments values = arguments.subspan(1);
    if (form->verb == "motionevent") {
        // motionevent DOWN|UP|MOVE|CANCEL x y: one touch event, for gestures made of steps.
        static constexpr std::string_view actions[] = {"DOWN", "UP", "MOVE", "CANCEL"};
        // The copy is put in upper case, so "down" is accepted as DOWN, while the error message
        // shows the word as it was typed.
        std::string action = values.empty() ? std::string() : values[0];
        std::transform(action.begin(), action.end(), action.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        if (std::find(std::begin(actions), std::end(actions), action) == std::end(actions)) {
            writeErr("Error: Unknown action: " + (values.empty() ? std::string() : values[0]) + "\n");
            return 1;
        }
        // Leaves only the coordinates: `motionevent DOWN 10 20` has two values for the count
        // below.
        values = values.subspan(1);
    }
    const bool numeric = std::all_of(values.begin(), values.end(), [&](const std::string &v) {
        // Key events may be numbers or names, so both 4 and KEYCODE_BACK pass. Only the first
        // letter of a name is checked, and an unknown name is accepted.
        return isInteger(v) || (form->verb == "keyevent" && !v.empty() && std::isupper(static_cast<unsigned char>(v[0])));
    });
    if (values.size() < form->minimum || values.size() > form->maximum || !numeric) {
        writeErr("Error: Invalid arguments for command: " + arguments[0] + "\n");
        return 1;
    }
    // deviceCommandMain wrote the words to the journal before calling this handler, so a valid
    // event needs nothing more. Rejected ones are in the journal too.
    return 0;
}

// ---- processes -----------------------------------------------------------------------

int pidof(DeviceContext &context, Arguments arguments)
{
    // The ids for all the names go on one line, separated by spaces, in the order of the names and
    // ascending within each.
    std::string found;
    for (const auto &name : arguments)
        for (pid_t pid : processesNamed(name, context.home))
            found += (found.empty() ? "" : " ") + std::to_string(pid);
    if (found.empty())
        return 1;
    writeOut(found + "\n");
    return 0;
}

int killall(DeviceContext &context, Arguments arguments)
{
    int signalNumber = SIGTERM;
    // Only the numeric form, such as -9, chooses the signal; otherwise SIGTERM is sent and the
    // first word is taken as a process name.
    if (!arguments.empty() && arguments[0].starts_with('-') && isInteger(arguments[0].substr(1))) {
        signalNumber = std::atoi(arguments[0].c_str() + 1);
        arguments = arguments.subspan(1);
    }
    int status = 0;
    for (const auto &name : arguments) {
        // Only the device's own processes (apps and services such as audioserver): the
        // host's are not the device's to kill.
        const std::vector<pid_t> pids = processesNamed(name, context.home);
        // A name without processes makes the final status 1 but does not stop the loop, so the
        // remaining names are still signalled.
        if (pids.empty()) {
            writeErr("killall: " + name + ": no process killed\n");
            status = 1;
        }
        for (const pid_t pid : pids)
            ::kill(pid, signalNumber);
    }
    return status;
}

// The log buffer: see Logcat.h.
int logcat(DeviceContext &context, Arguments arguments) { return logcatMain(context.device, arguments); }

int sync(DeviceContext &context, Arguments)
{
    // Only the device's own storage: a host-wide sync can take seconds on a busy machine.
    const int fd = ::open(context.device.dataFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs takes an open descriptor and flushes the whole file system that holds it. If the data
    // folder cannot be opened, the flush is skipped and the command still succeeds.
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    return 0;
}

int wm(DeviceContext &context, Arguments arguments)
{
    if (arguments.size() == 1 && arguments[0] == "size") {
        // An unset property is empty, which selects the default size; a value that is set is
        // printed as it stands, without a check of its form.
        const std::string size = context.device.property("kestrelyn.display.size");
        writeOut("Physical size: " + (size.empty() ? std::string("1920x1080") : size) + "\n");
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "density") {
        // setprop refuses names starting with "ro.", so a density found here was not set by that
        // command.
        const std::string density = context.device.property("ro.sf.lcd_density");
        writeOut("Physical density: " + (density.empty() ? std::string("320") : density) + "\n");
        return 0;
    }
    writeErr("wm: unknown command\n");
    return 1;
}

// Toybox commands the device has and the host provides the same way.
int sha256sum(DeviceContext &, Arguments arguments) { execHost("/usr/bin/sha256sum", "sha256sum", arguments); }
// execHost is marked noreturn, so these functions need no return statement, and the host tool's
// exit status becomes the command's.
int stat(DeviceContext &, Arguments arguments) { execHost("/usr/bin/stat", "stat", arguments); }
int tail(DeviceContext &, Arguments arguments) { execHost("/usr/bin/tail", "tail", arguments); }
int date(DeviceContext &, Arguments arguments) { execHost("/usr/bin/date", "date", arguments); }

// Every device command, with its fault step. The steps of the first five keep the names
// they had when they were answered by adb itself.
const Command<DeviceContext> deviceCommands[] = {
    {"getprop", "adb-getprop", getprop},
    {"id", "adb-id", id},
    {"pm path", "adb-pm-path", pmPath},
    {"sha256sum", "adb-sha256sum", sha256sum},
    {"sync", "adb-sync", sync},
    {"pm list packages", "device-pm", pmListPackages},
    {"setprop", "device-setprop", setprop},
    {"su", "device-su", su},
    {"am start", "device-am", amStart},
    {"am force-stop", "device-am", amForceStop},
    {"dumpsys", "device-dumpsys", dumpsys},
    {"input", "device-input", input},
    {"pidof", "device-pidof", pidof},
    {"killall", "device-killall", killall},
    {"logcat", "device-logcat", logcat},
    {"wm", "device-wm", wm},
    {"stat", "device-stat", stat},
    {"tail", "device-tail", tail},
    {"date", "device-date", date},
};

// Pairs a program name with the host program behind it. These names are not in deviceCommands, so
// isDeviceCommand is false for "sh".
constexpr std::pair<std::string_view, std::string_view> hostLinks[] = {{"sh", "/bin/dash"}};

std::string_view programName(std::string_view command)
{
    // "pm path" gives "pm". Without a space, find returns npos and the whole word is kept.
    return command.substr(0, command.find(' '));
}

}

std::vector<std::string_view> deviceCommandNames()
{
    std::vector<std::string_view> names;
    // pm and am have several entries in the table but are named once, at their first place. The
    // views point into string literals, so they stay valid after the call.
    for (const auto &command : deviceCommands)
        if (std::find(names.begin(), names.end(), programName(command.words)) == names.end())
            names.push_back(programName(command.words));
    return names;
}

std::span<const std::pair<std::string_view, std::string_view>> hostCommandLinks() { return hostLinks; }

bool isDeviceCommand(std::string_view name)
{
    // Only the program is compared, so "pm" is a device command although `pm foo` has no entry;
    // deviceCommandMain then rejects that call.
    return std::any_of(std::begin(deviceCommands), std::end(deviceCommands),
                       [&](const auto &command) { return programName(command.words) == name; });
}

std::string_view faultStepOfShellCommand(const std::vector<std::string> &words)
{
    size_t wordCount = 0;
    // `words` must begin with the program name. This is the same lookup that deviceCommandMain
    // makes, so both arrive at the same step: `pm list packages` gives "device-pm", and an unknown
    // command gives an empty step.
    const auto *command = findCommand(deviceCommands, std::span<const std::string>(words), wordCount);
    return command ? command->step : std::string_view();
}

int deviceCommandMain(std::string_view name, const std::vector<std::string> &arguments)
{
    const Home home = Home::resolve();
    // Written before the lookup, so unknown commands and those replaced by a fault are recorded as
    // well.
    home.journal(name, arguments, "device-journal.log");
    // The entries in the table begin with the program name, so it is put back in front for the
    // match.
    std::vector<std::string> words{std::string(name)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    size_t wordCount = 0;
    const auto *command = findCommand(deviceCommands, std::span<const std::string>(words), wordCount);
    if (!command) {
        writeErr(std::string(name) + ": unknown command " + (arguments.empty() ? std::string() : arguments[0]) + "\n");
        return 1;
    }
    // Applied before the handler runs, so a fault can take effect before the command has changed
    // anything on the device.
    home.applyFault(command->step);
    DeviceContext context{home, Device(home)};
    // The matched words are cut off: for `pm path com.example` the count is 2 and pmPath receives
    // only "com.example".
    return command->run(context, std::span<const std::string>(words).subspan(wordCount));
}

}
