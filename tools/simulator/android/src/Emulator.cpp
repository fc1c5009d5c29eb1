/*
 * Runs one simulated emulator from its argument list to its exit. The stop signals are blocked
 * first, then the arguments are parsed, and either a mode prints its fixed answer or a launch
 * begins. A launch checks the port, the counts and the AVD, takes the device's lock, and only then
 * clears and rewrites the run-state markers that others read. Its main loop sleeps until a signal
 * or the nearest timed event: device online, boot over, audio server restart. Leaving the loop
 * ends the child processes, then clears the markers, and gives the lock up last.
 */
#include "StandIns.h"

#include "AdbTransport.h"
#include "AudioServer.h"
#include "Device.h"
#include "EmulatorWindow.h"
#include "Game.h"
#include "WebView.h"
#include "Files.h"
#include "Home.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

constexpr std::string_view accelCheckAnswer = "accel:\n0\nHVF (version 1) is installed and usable.\naccel\n";
constexpr std::string_view versionAnswer = "Android emulator version 37.1.11.0 (build_id 13226025) (CL:N/A)\n";

struct OptionSpec {
    std::string_view name;
    // Tells the parser whether the next argument belongs to this option.
    bool takesValue;
};

// The options the launcher and the runtime scripts pass; anything else is refused so a
// wrong argument list fails loudly instead of being ignored.
constexpr OptionSpec knownOptions[] = {
    {"-avd", true},          {"-id", true},          {"-port", true},        {"-gpu", true},
    {"-skin", true},         {"-vsync-rate", true},  {"-dns-server", true},  {"-cores", true},
    {"-memory", true},       {"-crash-report-mode", true}, {"-dpi-device", true}, {"-prop", true},
    {"-feature", true},
    {"-no-snapshot", false}, {"-no-snapshot-save", false}, {"-no-snapshot-load", false},
    {"-no-metrics", false},  {"-no-boot-anim", false}, {"-no-window", false}, {"-no-audio", false},
    {"-wipe-data", false},   {"-read-only", false},  {"-verbose", false},
    {"-accel-check", false}, {"-version", false},
};

// The parsed command line. A flag is stored in values with an empty string, so has() is the test
// for flags and value() is for options that carry text. A repeated option keeps its last value
// there, while properties keeps every -prop.
struct Options {
    std::string avd;
    std::vector<std::string> properties; // every -prop name=value, in order
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
    bool has(std::string_view option) const { return values.find(option) != values.end(); }
    std::optional<std::string> value(std::string_view option) const
    {
        const auto it = values.find(option);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// Walks the arguments once, left to right, and throws ToolError at the first one it cannot place.
// Nothing has been changed on disk for the device by then, so a refusal has nothing to undo.
Options parseOptions(const std::vector<std::string> &arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // A lone "@" names no AVD; it falls through to the table and is refused as an unknown
        // option.
        if (startsWith(argument, "@") && argument.size() > 1) {
            options.avd = argument.substr(1);
            continue;
        }
        const auto launch = std::find_if(std::begin(knownOptions), std::end(knownOptions),
                                       [&](const OptionSpec &known) { return known.name == argument; });
        if (launch == std::end(knownOptions))
            throw ToolError("emulator: ERROR: unknown option: " + argument);
        if (launch->takesValue) {
            if (i + 1 >= arguments.size())
                throw ToolError("emulator: ERROR: option " + argument + " needs a value");
            if (argument == "-prop") {
                const std::string &property = arguments[i + 1];
                const size_t equals = property.find('=');
                // Refuses an empty name, a missing '=' and a '/' inside the name. For "a/b=c" the
                // slash is at 1 and the '=' at 3, so it is refused; "a=b/c" has them at 3 and 1
                // and passes. Without a slash, find gives npos, which is never below equals.
                if (equals == 0 || equals == std::string::npos || property.find('/') < equals)
                    throw ToolError("emulator: ERROR: -prop needs name=value, not '" + property + "'");
                options.properties.push_back(property);
            }
            // Stepping i over the value keeps it from being read as an option in the next round,
            // even when it starts with a dash.
            options.values[argument] = arguments[++i];
        } else {
            options.values[argument] = {};
        }
    }
    // Applied after the loop, so -avd wins over @name whichever came first.
    if (auto avd = options.value("-avd"))
        options.avd = *avd;
    return options;
}

// Gives the fallback only when the option is absent; an option that is present but malformed
// throws instead of falling back.
int positiveInteger(const Options &options, std::string_view option, int fallback)
{
    const auto text = options.value(option);
    if (!text)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    // For "12x" strtol stops at the 'x', so *end is not the terminator and the text is refused. A
    // number too large for long comes back clamped to its limit and fails the upper bound, which
    // also keeps the cast to int lossless.
    if (text->empty() || *end != '\0' || value < 1 || value > 1'000'000)
        throw ToolError("emulator: ERROR: " + std::string(option) + " needs a positive integer, not '" + *text + "'");
    return static_cast<int>(value);
}

// Measured on the monotonic clock, so setting the wall clock during a run neither hastens nor
// delays the boot.
double monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void logLine(std::string_view line) { writeOut(std::string(line) + "\n"); }

// A variable that is set but empty counts as unset.
std::string environmentOr(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The AVD folder named by <avd home>/<name>.ini, checked the way the emulator checks it.
std::string avdDirectory(const std::string &name)
{
    // ANDROID_AVD_HOME replaces the whole default path, not just its HOME part.
    const std::string avdHome = environmentOr("ANDROID_AVD_HOME", environmentOr("HOME", "") + "/.android/avd");
    const auto ini = readFile(avdHome + "/" + name + ".ini");
    if (!ini)
        throw ToolError("PANIC: Unknown AVD name [" + name + "], use -list-avds to see valid list.");
    std::string directory = keyValue(*ini, "path").value_or("");
    // The absolute path is tried first. When it is missing or leads nowhere, as after the AVD home
    // was moved, path.rel is tried, taken here as relative to the AVD home itself.
    if (directory.empty() || !exists(directory)) {
        if (const auto relative = keyValue(*ini, "path.rel"); relative && !relative->empty())
            directory = avdHome + "/" + *relative;
    }
    if (directory.empty() || !exists(directory))
        throw ToolError("PANIC: Missing AVD directory for [" + name + "]: " + directory);
    const auto config = readFile(directory + "/config.ini");
    if (!config)
        throw ToolError("PANIC: Could not open AVD config file: " + directory + "/config.ini");
    if (!isRegularFile(directory + "/userdata-qemu.img"))
        throw ToolError("PANIC: Missing data partition file: " + directory + "/userdata-qemu.img");
    // The real emulator refuses an AVD whose system image is not in the SDK it was given.
    const std::string sdk = environmentOr("ANDROID_SDK_ROOT", "");
    // The check needs both the config's image folder and an SDK root; when either is absent the
    // AVD is accepted without it.
    if (const auto sysdir = keyValue(*config, "image.sysdir.1"); sysdir && !sdk.empty()) {
        if (!isRegularFile(sdk + "/" + *sysdir + "/system.img"))
            throw ToolError("PANIC: Broken AVD system path. Check your ANDROID_SDK_ROOT value [" + sdk + "]!");
    }
    return directory;
}

int consolePort(const Options &options)
{
    const int port = positiveInteger(options, "-port", 5554);
    // The console takes the even port of a pair, and by the platform's convention adb takes the
    // odd one above it. So 5554 and 5556 pass, while 5555 is refused.
    if (port < 5554 || port > 5682 || port % 2 != 0)
        throw ToolError("emulator: ERROR: -port must be an even number between 5554 and 5682, not " +
                        std::to_string(port));
    return port;
}

// Holds the device's lock for the life of the process, or explains who holds it.
int takeDeviceLock(const Device &device, int port)
{
    // The folder must exist before open can create the lock file in it. The descriptor returned at
    // the end carries the lock, so the caller has to keep it open for as long as it wants to own
    // the device.
    makeDirectories(device.folder());
    const int fd = ::open(device.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ToolError("emulator: ERROR: cannot open " + device.lockFile() + ": " + std::strerror(errno));
    // Zeroed start and length make the lock cover the whole file, and open file description locks
    // require l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file description, so closing another descriptor of the
    // same file elsewhere in the process does not drop it. The call returns at once instead of
    // waiting for the holder.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return fd;
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // These two codes mean that someone else holds the lock; anything else is a failure of the
    // locking itself.
    if (error != EAGAIN && error != EACCES)
        throw ToolError("emulator: ERROR: cannot lock " + device.lockFile() + ": " + std::strerror(error));
    // The holder writes its port only after taking the lock, so the marker may not be there yet;
    // the port asked for is then named instead.
    const auto otherPort = device.consolePort();
    throw ToolError("emulator: ERROR: another emulator instance (pid " + std::to_string(device.emulatorPid()) +
                    ") is already running on port " + std::to_string(otherPort.value_or(port)) + ". Exiting.");
}

void writeBootCompleted(const std::string &directory, double bootSeconds)
{
    // Written only if absent, so the file keeps the time of the first completed boot. A boot of
    // 0.3 seconds is recorded as uptime=300, in milliseconds.
    const std::string marker = directory + "/bootcompleted.ini";
    if (!exists(marker))
        writeFileAtomically(marker, "uptime=" + std::to_string(std::lround(bootSeconds * 1000)) + "\n");
}

int accelCheck(const Home &home, const Options &)
{
    home.applyFault("emulator-accel-check");
    writeOut(accelCheckAnswer);
    return 0;
}

int version(const Home &, const Options &) { writeOut(versionAnswer); return 0; }

// Returns 0 after any shutdown that went through the loop and throws ToolError when the launch is
// refused. The AVD, port, core and memory checks come before the lock, so those refusals leave a
// running instance's state untouched.
int launch(const Home &home, const Options &options)
{
    home.applyFault("emulator-start");
    if (options.avd.empty())
        throw ToolError("emulator: ERROR: No AVD specified. Use '@foo' or '-avd foo' to launch a virtual device named 'foo'");
    const int port = consolePort(options);
    // Called only for the check: a bad count throws, a good one is dropped.
    positiveInteger(options, "-cores", 1);
    positiveInteger(options, "-memory", 1);
    const double adbDelay = home.seconds("adb-delay-seconds", 0.1);
    // The boot can't end before adb is up: with an adb delay of 2 and a boot time of 0.3, both
    // events fall at 2 seconds.
    const double bootDelay = std::max(home.seconds("boot-seconds", 0.3), adbDelay);
    const std::string directory = avdDirectory(options.avd);

    const Device device(home);
    const int lock = takeDeviceLock(device, port);
    // Needs the lock. Without it this would erase the markers of an emulator that is still
    // running; with it, what goes is left over from a run that ended without cleaning up.
    device.clearRunState();
    device.setMarker("pid", std::to_string(::getpid()));
    device.setMarker("port", std::to_string(port));
    logLine("INFO    | Android emulator version 37.1.11.0 (simulated, pid " + std::to_string(::getpid()) + ")");
    writeErr("WARNING | No guest system is executed: this is the simulator's stand-in\n");
    // The console and adb ports, where the real adb finds the device. Taken by another
    // emulator in this network namespace, the device still answers the stand-in adb.
    std::string portError;
    const EmulatorPorts ports = bindEmulatorPorts(port, portError);
    if (!ports.bound())
        writeErr("WARNING | Cannot listen on " + portError + ": the adb server cannot reach this device\n");
    // Wiping comes before the folders and properties below are made, so that they are not wiped
    // with the old data.
    if (options.has("-wipe-data")) {
        logLine("INFO    | Wiping user data");
        device.wipeUserData();
    }
    makeDirectories(device.dataFolder() + "/local/tmp");
    makeDirectories(device.sdcardFolder() + "/Android/data");
    // Splits at the first '=', so "a=b=c" sets a to "b=c". The parser has made sure there is one.
    for (const auto &property : options.properties)
        device.setProperty(property.substr(0, property.find('=')), property.substr(property.find('=') + 1));
    // Set after the -prop values, so -dpi-device decides the density when both give one.
    if (const auto density = options.value("-dpi-device"))
        device.setProperty("ro.sf.lcd_density", std::to_string(positiveInteger(options, "-dpi-device", 320)));
    if (const auto skin = options.value("-skin"))
        device.setProperty("kestrelyn.display.size", *skin);
    logLine("INFO    | Booting AVD " + options.avd + " from " + directory + " on port " + std::to_string(port));

    // Declared outside the condition because the loop and the shutdown use it either way; while no
    // window is open, closedByUser() answers false and close() does nothing.
    EmulatorWindow window;
    if (!options.has("-no-window")) {
        EmulatorWindow::Settings settings{options.avd, port};
        // A skin such as "1080x2400" fills both numbers. Text that doesn't start with a number
        // leaves the defaults of Settings.
        if (const auto skin = options.value("-skin"))
            std::sscanf(skin->c_str(), "%dx%d", &settings.displayWidth, &settings.displayHeight);
        if (window.open(home, settings))
            logLine("INFO    | Showing the emulator window on " + std::string(std::getenv("DISPLAY")));
    }

    // The same set that emulatorMain blocks. The waits below need these signals blocked, or one
    // could be delivered the ordinary way between two waits and be missed or end the process.
    sigset_t shutdownSignals;
    sigemptyset(&shutdownSignals);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD})
        sigaddset(&shutdownSignals, signalNumber);

    const pid_t adbd = startAdbd(home, ports, port, options.avd);
    // This process gives up its own copies, so that ending adbd during shutdown is enough to close
    // the ports.
    for (const int fd : {ports.console, ports.adb})
        if (fd >= 0)
            ::close(fd);

    const double start = monotonicSeconds();
    // Two flags make three stages: starting, online, settled. Each timed pass through the loop
    // moves on by one stage at most.
    bool online = false;
    bool bootSettled = false; // booted, or never will
    AudioServerSupervisor audioServer(home);
    for (;;) {
        // The next timed event: adbd coming up, then the end of the boot, and an audio
        // server restart when one is due.
        const bool waiting = !online || !bootSettled;
        const double bootEvent = start + (!online ? adbDelay : bootDelay);
        // HUGE_VAL stands for no timed event. Once the boot is settled and no restart is due, the
        // loop sleeps until a signal comes.
        double nextEvent = waiting ? bootEvent : HUGE_VAL;
        if (const auto restart = audioServer.restartAt())
            nextEvent = std::min(nextEvent, *restart);
        siginfo_t info {};
        int received;
        if (nextEvent < HUGE_VAL) {
            // An event already overdue gives a wait of zero, which makes sigtimedwait poll. A wait
            // of 1.25 splits into 1 second and 250000000 nanoseconds.
            const double wait = std::max(0.0, nextEvent - monotonicSeconds());
            timespec timeout {static_cast<time_t>(wait), static_cast<long>((wait - std::floor(wait)) * 1e9)};
            received = sigtimedwait(&shutdownSignals, &info, &timeout);
        } else {
            received = sigwaitinfo(&shutdownSignals, &info);
        }
        // Pending SIGCHLDs merge into one, so a single signal may stand for several ended
        // children. Both the audio server and the window are therefore asked each time.
        if (received == SIGCHLD) {
            audioServer.reap(monotonicSeconds());
            // Closing the window from the desktop quits the emulator, as it does the real one.
            if (window.closedByUser()) {
                logLine("INFO    | The emulator window was closed");
                break;
            }
            continue;
        }
        if (received > 0) {
            logLine(received == SIGUSR1 ? "INFO    | Shutting down on a console kill request"
                                        : "INFO    | Shutting down on signal " + std::to_string(received));
            break;
        }
        // No signal was received: the wait timed out or was interrupted. Either way the clock
        // decides what is due.
        audioServer.restartIfDue(monotonicSeconds());
        // The wake-up may have been for the audio server alone, or early; the boot moves on only
        // when its own time has come.
        if (!waiting || monotonicSeconds() < bootEvent)
            continue;
        // Goes round again rather than on to the boot, so the next wait is computed from
        // bootDelay. With equal delays that wait is zero.
        if (!online) {
            online = true;
            device.setMarker("adb-ready");
            logLine("INFO    | Device emulator-" + std::to_string(port) + " is online");
            continue;
        }
        // Set before the fault is looked at. A boot that never completes would otherwise stay due
        // and the loop would spin on it.
        bootSettled = true;
        const Home::Fault fault = home.fault("emulator-boot");
        // A fail fault prints its text and leaves the emulator running without ever booting. An
        // output fault prints and then goes through the normal shutdown. Any other kind stays
        // silent and unbooted.
        if (fault.kind == Home::Fault::Kind::fail)
            writeErr(fault.text);
        if (fault.kind == Home::Fault::Kind::output) {
            writeOut(fault.text);
            break;
        }
        if (fault.kind != Home::Fault::Kind::none)
            continue; // running, never booted
        device.setMarker("booted");
        audioServer.start();
        writeBootCompleted(directory, bootDelay);
        logLine("INFO    | Boot completed in " + std::to_string(std::lround(bootDelay * 1000)) + " ms");
    }
    // The loop has ended, so nothing restarts the audio server after this.
    audioServer.stop();
    // The device's processes end with it, before it exits: whoever sees the emulator gone
    // must not find its game still running.
    for (const auto &package : device.appsWithProcesses())
        stopApp(device, package);
    killAllWebViews(device);
    window.close();
    // Its ports close with it: a console client (adb emu kill) sees the end now.
    if (adbd > 0) {
        ::kill(adbd, SIGKILL);
        // Reaps adbd, so it is really gone before the markers are. The wait is repeated when a
        // signal handler interrupts it.
        while (::waitpid(adbd, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Done while the lock is still held. After its release another emulator could start, and this
    // would delete that one's fresh markers.
    device.clearRunState();
    ::close(lock);
    return 0;
}

}

int emulatorMain(const std::vector<std::string> &arguments)
{
    // Blocked from the start: a stop request that arrives while starting is handled, not fatal.
    sigset_t shutdownSignals;
    sigemptyset(&shutdownSignals);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD})
        sigaddset(&shutdownSignals, signalNumber);
    // The mask passes on through fork and exec, so a child that should react to SIGTERM has to
    // reset it, as the window's child does.
    sigprocmask(SIG_BLOCK, &shutdownSignals, nullptr);

    const Home home = Home::resolve();
    // Recorded before parsing, so a refused argument list is in the journal too.
    home.journal("emulator", arguments);
    const Options options = parseOptions(arguments);

    // Modes that answer and exit; anything else launches a device.
    struct Mode {
        std::string_view option;
        int (*run)(const Home &, const Options &);
    };
    static constexpr Mode modes[] = {{"-accel-check", accelCheck}, {"-version", version}};
    // The table's order decides: when both options are given, -accel-check answers and -version is
    // ignored.
    for (const auto &mode : modes)
        if (options.has(mode.option))
            return mode.run(home, options);
    return launch(home, options);
}

}
