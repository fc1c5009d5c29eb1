/*
 * Runs a simulated game as a detached process and gives other commands the means to start it, wait
 * for it and kill it. startGame runs the current executable again with an environment variable
 * set, and gameMain then loops in the new process until the emulator ends, SIGTERM arrives or a
 * cue stops it. The two sides share no memory: gameMain writes a small state record that gameState
 * parses, and the loop takes its orders from config files it reads again as it runs.
 * waitForResumedGame gives up at once when no process is found, so it belongs after startGame.
 */
#include "Game.h"

#include "Files.h"
#include "GameFrames.h"
#include "Logcat.h"
#include "Tool.h"
#include "WebView.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace sim {
namespace {

// The process that logs for the activity manager.
constexpr long systemServerPid = 631;

// gameMain writes this record and gameState reads it, so both must build the path here.
std::string appRecord(const Device &device, std::string_view package)
{
    return device.runFolder() + "/apps/" + std::string(package);
}

std::string gameFiles(std::string_view package)
{
    return "/sdcard/Android/data/" + std::string(package) + "/files/UnrealGame/TFT/TFT";
}

std::string ownExecutable()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw ToolError(std::string("am: cannot find the device's executable: ") + std::strerror(errno));
    return std::string(path, static_cast<size_t>(length));
}

// "[2026.12.14-16.58.01:123][  0]", the time stamp and frame number Unreal puts on each line.
std::string unrealStamp(long frame)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    gmtime_r(&now.tv_sec, &local);
    char text[64];
    // The time is UTC, with tm_year counted from 1900 and tm_mon from 0. The frame number wraps at
    // 1000 and is padded to three places: 30 prints as "[ 30]" and 1230 as "[230]".
    std::snprintf(text, sizeof text, "[%04d.%02d.%02d-%02d.%02d.%02d:%03ld][%3ld]", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000, frame % 1000);
    return text;
}

// Owns the log's descriptor for one session. If the file cannot be opened, m_fd stays -1 and lines
// are dropped silently, so the game runs on without a log.
class GameLog {
public:
    explicit GameLog(const std::string &package)
    {
        const std::string logs = gameFiles(package) + "/Saved/Logs";
        makeDirectories(logs);
        const std::string path = logs + "/TFT.log";
        // The old log must move away before the open below, which would otherwise append to it. In
        // the backup name, substr(1, 19) drops the bracket and the milliseconds:
        // "[2026.12.14-16.58.01:123]" gives "2026.12.14-16.58.01".
        if (exists(path)) {
            // Unreal keeps the previous session's log under a dated backup name.
            const std::string stamp = unrealStamp(0).substr(1, 19);
            ::rename(path.c_str(), (logs + "/TFT-backup-" + stamp + ".log").c_str());
        }
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    }
    ~GameLog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void line(long frame, std::string_view text) const
    {
        // Stamp, text and newline go out in one write, so a kill between calls cannot leave a
        // stamp without its text.
        const std::string whole = unrealStamp(frame) + std::string(text) + "\n";
        if (m_fd >= 0)
            (void)!::write(m_fd, whole.data(), whole.size());
    }
    void raw(std::string_view text) const
    {
        if (m_fd >= 0)
            (void)!::write(m_fd, text.data(), text.size());
    }

private:
    int m_fd = -1;
};

// The command line inside the installed base package, as the game reads it at start.
std::string packagedCommandLine(const Device &device, const std::string &package)
{
    const std::string base = device.packageFolder(package) + "/base.apk";
    int pipeFds[2];
    // Both ends close on exec, so the child keeps the write end only as its standard output. The
    // result is empty when the pipe or the spawn fails.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"unzip", "-p", base.c_str(), "assets/UECommandLine.txt", nullptr};
    pid_t child = -1;
    const int error = posix_spawn(&child, "/usr/bin/unzip", &actions, nullptr, const_cast<char **>(argv), environ);
    // The parent's copy of the write end has to be closed before reading, or the read loop would
    // never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    if (error == 0) {
        char buffer[4096];
        ssize_t count;
        // An interrupted read is retried; end of file or another error ends the loop.
        while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
            if (count > 0)
                text.append(buffer, size_t(count));
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipeFds[0]);
    return trimmed(text);
}

// Set by the SIGTERM handler and polled by gameMain's loop, which leaves logging and cleanup to
// ordinary code outside the handler.
volatile sig_atomic_t terminationRequested = 0;

// The activity config/game-activity asks for: one of the game's two, else gameplay.
std::string requestedActivity(const Home &home)
{
    // A missing file or an unknown name falls back to the gameplay activity.
    const std::string wanted = trimmed(readFile(home.file("config/game-activity")).value_or(""));
    return wanted == signInActivity ? std::string(signInActivity) : std::string(gameActivity);
}

}

std::string gameLogPath(std::string_view package) { return gameFiles(package) + "/Saved/Logs/TFT.log"; }

GameState gameState(const Device &device, std::string_view package)
{
    const pid_t pid = device.appProcess(package);
    if (!pid)
        return {};
    // "<pid> starting" or "<pid> resumed <activity>"
    const std::string record = readFile(appRecord(device, package)).value_or("");
    GameState state{pid, record.find(" resumed") != std::string::npos};
    // The 9 is the length of " resumed " with both spaces. In "4242 resumed X" the match is at 4,
    // so the activity starts at 13. Without a match the default activity stays.
    if (const size_t at = record.find(" resumed "); at != std::string::npos)
        state.activity = trimmed(record.substr(at + 9));
    return state;
}

void startGame(const Home &home, const Device &device, std::string_view package)
{
    // Resolved before the fork, so that a failure throws in the caller and not in a child.
    const std::string executable = ownExecutable();
    const std::string packageName(package);
    const pid_t first = ::fork();
    if (first < 0)
        throw ToolError(std::string("am: cannot start the game: ") + std::strerror(errno));
    if (first == 0) {
        // The game belongs to the device, not to whoever ran am: its own session, and
        // reparented when this intermediate child exits.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // Nothing of the caller's stays open in the game, such as a pipe someone waits on.
        ::close_range(3, ~0U, 0);
        // These strings must stay alive until execve, because the array holds only pointers into
        // them. The environment is built from nothing, so the home path has to be passed on for
        // the game to resolve the same device.
        const std::string homeVariable = "KESTRELYN_SIMULATOR_HOME=" + home.path();
        const std::string gameVariable = std::string(gameEnvironmentVariable) + "=" + packageName;
        const char *environment[] = {"PATH=/system/bin:/usr/bin:/bin", "ANDROID_DATA=/data", homeVariable.c_str(),
                                     gameVariable.c_str(), nullptr};
        // The package name as argv[0] is what /proc/<pid>/cmdline shows, whatever the executable
        // is called.
        const char *argv[] = {packageName.c_str(), nullptr};
        ::execve(executable.c_str(), const_cast<char **>(argv), const_cast<char **>(environment));
        ::_exit(127);
    }
    // Reaps the intermediate child, which exits at once. The loop below then checks up to 500
    // times, 2 ms apart, about a second in all, and returns without an error even if the game
    // never appeared.
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The game records itself; wait until it has, so pidof and dumpsys see it at once.
    for (int i = 0; i < 500 && !device.appProcess(package); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool waitForResumedGame(const Device &device, std::string_view package, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const GameState state = gameState(device, package);
        if (state.resumed)
            return true;
        // A game that is gone cannot resume, so there is no point in using up the timeout.
        if (!state.pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void stopApp(const Device &device, std::string_view package)
{
    const pid_t pid = device.appProcess(package);
    if (!pid)
        return;
    ::kill(pid, SIGKILL);
    killWebView(device, pid);
    // Waits at most about a second (200 times 5 ms), and ends early if the package has another pid
    // by then.
    for (int i = 0; i < 200 && device.appProcess(package) == pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device.clearAppProcess(package);
}

// Returns the process's exit status: 1 without a running emulator, 0 after an orderly end. The
// variable is unset first so that children given this environment, such as unzip, do not inherit
// it.
int gameMain(const std::string &package)
{
    ::unsetenv(gameEnvironmentVariable);
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore); // a cued crash leaves no core file behind
    std::signal(SIGTERM, [](int) { terminationRequested = 1; });

    const Home home = Home::resolve();
    const Device device(home);
    const pid_t emulator = device.emulatorPid();
    // A pidfd becomes readable when its process exits, so the loop's poll can watch the emulator.
    // It also stays tied to that process if the number is reused.
    const int emulatorFd = emulator > 0 ? int(::syscall(SYS_pidfd_open, emulator, 0)) : -1;
    if (emulatorFd < 0)
        return 1; // no device to run on
    device.setAppProcess(package, ::getpid());
    // The record is replaced atomically, so gameState does not read a half-written one.
    const auto writeState = [&](std::string_view state) {
        writeFileAtomically(appRecord(device, package), std::to_string(::getpid()) + " " + std::string(state));
    };
    writeState("starting");

    const GameLog log(package);
    long frame = 0;
    log.raw("Log file open, " + unrealStamp(0).substr(1, 19) + "\n");
    log.line(frame, "LogInit: Display: Running engine for game: TFT");
    log.line(frame, "LogInit: Command Line: " + packagedCommandLine(device, package));
    log.line(frame, "LogAndroid: Display: Package name: " + package + ", pid " + std::to_string(::getpid()));
    const auto profile = readFile(gameFiles(package) + "/Saved/Config/Android/DeviceProfiles.ini");
    if (profile) {
        const auto base = keyValue(*profile, "BaseProfileName");
        const size_t open = profile->find('[');
        const size_t close = profile->find(" DeviceProfile]");
        // Takes the text between the first bracket and " DeviceProfile]": "[Foo DeviceProfile]"
        // gives "Foo". Requiring close to lie after open keeps the length from wrapping below
        // zero.
        const std::string section =
            open != std::string::npos && close != std::string::npos && close > open ? profile->substr(open + 1, close - open - 1) : "";
        log.line(frame, "LogDeviceProfileManager: Display: Active device profile: [" + section + "] base [" +
                            base.value_or("") + "]");
    } else {
        log.line(frame, "LogDeviceProfileManager: Display: Active device profile: [Android]");
    }
    appendLogcat(device, briefLine('I', "UE4", long(::getpid()), "Starting " + package));

    // The callback holds log and frame by reference, so scene lines carry the current frame
    // number, and both must outlive frames.
    GameFrames frames(home, device, package, [&](std::string_view text) { log.line(frame, text); });
    const double startSeconds = home.seconds("game-start-seconds", 0.2);
    const auto started = std::chrono::steady_clock::now();
    bool resumed = false;
    // Empty at first, so it differs from whichever activity is requested and the first pass after
    // resuming writes the record.
    std::string activity;
    WebView signInWebView(device, package);
    auto lastBeat = started;
    for (;;) {
        pollfd watch{emulatorFd, POLLIN, 0};
        // This poll is also the loop's sleep, at most 20 ms and less when a frame is due sooner. A
        // signal makes it return -1, which falls through to the termination check.
        if (::poll(&watch, 1, frames.pollMilliseconds(20)) > 0) {
            log.line(frame, "LogAndroid: Warning: The device went away");
            return 0; // the emulator is gone, and the device's processes with it
        }
        // The record stays: it is believed only while this pid runs the package, so the game
        // counts as gone exactly when its process is, never a moment before.
        if (terminationRequested) {
            log.line(frame, "LogExit: Exiting.");
            return 0;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!resumed && now - started >= std::chrono::duration<double>(startSeconds)) {
            resumed = true;
            log.line(frame, "LogAndroid: Display: GameActivity resumed");
        }
        if (resumed) {
            if (const std::string wanted = requestedActivity(home); wanted != activity) {
                activity = wanted;
                writeState("resumed " + activity);
                // ActivityMetricsLogger, in system_server, with TimeUtils.formatDuration's "+1s480ms".
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
                // The parts are not zero-padded: 1005 ms gives "1s5ms", and 950 ms gives just
                // "950ms".
                const std::string duration = (took >= 1000 ? std::to_string(took / 1000) + "s" : std::string()) +
                                             std::to_string(took % 1000) + "ms";
                appendLogcat(device, briefLine('I', "ActivityTaskManager", systemServerPid,
                                               "Displayed " + package + "/" + activity + " for user 0: +" + duration));
            }
            signInWebView.update(activity == signInActivity);
        }
        frames.update(resumed);
        if (now - lastBeat >= std::chrono::milliseconds(500)) {
            lastBeat = now;
            // A nominal count, 30 frames per half second, independent of the frames actually
            // presented.
            frame += 30;
            log.line(frame, "LogTFT: Display: Heartbeat");
        }
        const std::string cueFile = home.file("config/game-cue");
        // The cue is deleted before it is acted on, because both known cues end the process and a
        // file left behind would end the next game too. Other words are consumed without effect.
        if (const auto cue = readFile(cueFile)) {
            ::unlink(cueFile.c_str());
            const std::string what = trimmed(*cue);
            if (what == "exit") {
                log.line(frame, "LogExit: Exiting.");
                return 0;
            }
            if (what == "crash") {
                log.line(frame, "LogAndroid: Error: === Critical error: ===");
                log.line(frame, "LogAndroid: Error: Fatal signal 6 (SIGABRT)");
                // With the default action the process really dies of signal 6, as the line above
                // reports. abort runs no destructors, so nothing is torn down in order.
                std::signal(SIGABRT, SIG_DFL);
                std::abort();
            }
        }
    }
}

}
