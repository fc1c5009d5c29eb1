// Prints the hotkey path's figures:
//  1. the key disposition decision (the rule the tap applies to every key), p50/p99;
//  2. the frontmost-application lookup the tap makes per key on X11, and the whole decision
//     (lookup, state read, rule), p50/p99;
//  3. a key press entering the X server through XTest until its command line reaches the
//     device's shell, over 1,000 presses, p50/p99;
//  4. the same command started as its own `adb shell input tap` process per key, p50/p99.
// Runs its own Xvfb with openbox, the simulated emulator window and a recording adb.
#include "InputBridgeService.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include "LauncherPaths.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

void printPercentiles(const char *name, std::vector<double> microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    auto at = [&](double q) { return microseconds[size_t(q * double(microseconds.size() - 1))]; };
    std::printf("%-44s n=%-8zu p50 %10.3f us   p99 %10.3f us   max %10.3f us\n", name, microseconds.size(), at(0.5),
                at(0.99), microseconds.back());
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

off_t fileSize(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Waits until the file grows beyond `size`, woken by inotify.
bool waitForGrowth(int inotify, const std::string &path, off_t size, std::chrono::milliseconds timeout)
{
    auto end = Clock::now() + timeout;
    char buffer[4096];
    while (fileSize(path) <= size) {
        if (Clock::now() > end)
            return false;
        pollfd wait{inotify, POLLIN, 0};
        if (::poll(&wait, 1, 10) > 0)
            (void)!::read(inotify, buffer, sizeof buffer);
    }
    return true;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // 1. The disposition decision: the monitor's last state (tried lock, age check) and the rule.
    {
        BridgeConfiguration configuration;
        configuration.adb = QStringLiteral("/nonexistent");
        auto monitor = std::make_shared<BridgeAndroidActivityMonitor>(configuration, makeX11DesktopHost(":4093"));
        std::mt19937 random(7);
        std::vector<std::uint16_t> keys(1 << 20);
        for (auto &key : keys)
            key = std::uint16_t(random() % 128);
        std::vector<double> timings;
        timings.reserve(keys.size());
        int hotkeys = 0;
        for (std::uint16_t key : keys) {
            auto start = Clock::now();
            auto disposition = BridgeKeyboardEventPolicy::disposition(key, BridgeForegroundActivityState::gameplay,
                                                                      key & 1 ? 0x20000 : 0);
            timings.push_back(since(start));
            hotkeys += disposition == BridgeKeyboardEventDisposition::hotkey;
        }
        printPercentiles("disposition rule, gameplay (incl. clock reads)", timings);
        std::printf("  (%d of %zu keys were hotkeys)\n", hotkeys, keys.size());
        timings.clear();
        for (size_t i = 0; i < keys.size(); ++i) {
            auto start = Clock::now();
            volatile auto state = monitor->freshState();
            (void)state;
            timings.push_back(since(start));
        }
        printPercentiles("activity state read (tried lock, age check)", timings);
    }

    XSession session;
    if (!session.ready()) {
        std::fprintf(stderr, "Xvfb with openbox did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    const std::string records = dir.filePath("shell.log").toStdString();
    auto paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("resources"));
    // The recording adb: the shell appends each line it reads; "shell input tap X Y" appends one
    // line and exits, as a process per key would.
    testsupport::writeFile(paths.adb(), QStringLiteral(R"(#!/bin/sh
if [ "$#" -eq 5 ]; then
  while IFS= read -r line; do printf '%%s\n' "$line" >> '%1'; done
  exit 0
fi
if [ "$6" = input ]; then shift 5; printf '%%s\n' "$*" >> '%1'; exit 0; fi
printf '  topResumedActivity=ActivityRecord{1 u0 com.riotgames.league.teamfighttactics/com.epicgames.unreal.GameActivity t1}\n'
)").arg(QString::fromStdString(records)).toUtf8(), true);
    testsupport::writeFile(QString::fromStdString(records), QByteArray());

    EmulatorWindow emulator(session, dir.filePath("emulator.txt"));
    if (!emulator.waitUntilActive()) {
        std::fprintf(stderr, "the emulator window did not come up\n");
        return 1;
    }
    auto host = makeX11DesktopHost(session.display());

    // 2. The frontmost lookup.
    {
        std::vector<double> timings;
        for (int i = 0; i < 2000; ++i) {
            auto start = Clock::now();
            auto front = host->frontmostApplication();
            timings.push_back(since(start));
            if (!front)
                return 1;
        }
        printPercentiles("frontmost application lookup (X11)", timings);

        // Everything the tap decides per key: the frontmost check, the state read and the rule.
        BridgeConfiguration configuration;
        configuration.adb = QStringLiteral("/nonexistent");
        auto monitor = std::make_shared<BridgeAndroidActivityMonitor>(configuration, host);
        timings.clear();
        int passing = 0;
        for (int i = 0; i < 2000; ++i) {
            auto start = Clock::now();
            auto front = host->frontmostApplication();
            auto disposition = front && front->pid == emulator.pid()
                                   ? BridgeKeyboardEventPolicy::disposition(2, monitor->freshState(), 0)
                                   : BridgeKeyboardEventDisposition::passThrough;
            timings.push_back(since(start));
            passing += disposition == BridgeKeyboardEventDisposition::passThrough;
        }
        printPercentiles("whole key decision (frontmost, state, rule)", timings);
        std::printf("  (%d of 2000 let through: no poll has answered this monitor)\n", passing);
    }

    InputBridgeService bridge(host);
    bridge.start(qint32(emulator.pid()), paths.adb(), 1600, 900, QStringLiteral("com.riotgames.league.teamfighttactics"));
    testsupport::waitUntil([&] { return bridge.shellProcessID() > 0; });
    QThread::msleep(1500); // the tap is on and the first poll has answered

    int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(inotify, records.c_str(), IN_MODIFY);
    xcb_connection_t *c = xcb_connect(session.display().toLocal8Bit().constData(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_keycode_t d = 40;

    // 3. XTest press to shell line.
    {
        std::vector<double> timings;
        for (int i = 0; i < 1000; ++i) {
            off_t size = fileSize(records);
            auto start = Clock::now();
            xcb_test_fake_input(c, XCB_KEY_PRESS, d, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_flush(c);
            if (!waitForGrowth(inotify, records, size, std::chrono::seconds(5))) {
                std::fprintf(stderr, "press %d never reached the shell\n", i);
                return 1;
            }
            timings.push_back(since(start));
            xcb_test_fake_input(c, XCB_KEY_RELEASE, d, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_flush(c);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the release is through
        }
        printPercentiles("XTest press -> line in the open adb shell", timings);
    }
    bridge.stop();

    // 4. One `adb shell input tap` process per key.
    {
        std::string adb = paths.adb().toStdString();
        std::vector<std::string> words{adb, "-P", "5038", "-s", "emulator-5582", "shell", "input", "tap", "1528", "711"};
        std::vector<char *> argv;
        for (auto &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<double> timings;
        for (int i = 0; i < 1000; ++i) {
            off_t size = fileSize(records);
            auto start = Clock::now();
            pid_t pid;
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
                return 1;
            if (!waitForGrowth(inotify, records, size, std::chrono::seconds(5)))
                return 1;
            timings.push_back(since(start));
            waitpid(pid, nullptr, 0);
        }
        printPercentiles("one `adb shell input tap` process per key", timings);
    }
    xcb_disconnect(c);
    ::close(inotify);
    return 0;
}
