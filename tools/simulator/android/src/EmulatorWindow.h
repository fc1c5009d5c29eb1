#pragma once

#include "Home.h"

#include <string>
#include <sys/types.h>

namespace sim {

// The emulator's window on the X display: tools/simulator/emulator-window, started by the
// running emulator when $DISPLAY names a display that answers, titled as the real emulator
// titles its window and carrying the emulator's pid in _NET_WM_PID, so the desktop host
// layer finds it as the emulator's. It ends with the emulator, even a killed one.
class EmulatorWindow {
public:
    struct Settings {
        std::string avd;
        int consolePort = 5554;
        int displayWidth = 1920, displayHeight = 1080; // the skin, in device pixels
    };
    EmulatorWindow() = default;
    ~EmulatorWindow() { close(); }
    EmulatorWindow(const EmulatorWindow &) = delete;
    EmulatorWindow &operator=(const EmulatorWindow &) = delete;

    // Opens the window when a display is reachable; returns whether it started.
    // Its key and button record goes to the home's emulator-window.log.
    bool open(const Home &home, const Settings &settings);
    // Ends the window and waits for it.
    void close();
    pid_t pid() const { return m_pid; }
    // Reaps the window if it has ended; returns true (once) when it ended by itself
    // with status 0: closed from the window manager, which ends the emulator too.
    bool closedByUser();

private:
    pid_t m_pid = 0;
};

// Whether $DISPLAY is set and its X server accepts a connection.
bool displayReachable();

// "Android Emulator - <avd>:<port>", as the real emulator titles its window.
std::string emulatorWindowTitle(const std::string &avd, int consolePort);

}
