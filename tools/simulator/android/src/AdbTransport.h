#pragma once

#include "Home.h"

#include <string>
#include <sys/types.h>

namespace sim {

// What a real emulator offers the real adb on the loopback address: the console on its
// console port (5582) and adbd's transport on the next port (5583), where the adb server
// connects, as it finds emulators (its scan of 5555..5585 at start, or the emulator's
// `host:emulator:<adb port>` notice to $ANDROID_ADB_SERVER_PORT, 5037 by default).
//
// Both are served by one device process, "adbd": the stand-ins' device executable run with
// KESTRELYN_SIMULATED_SERVICE=adbd. It holds connections until the device is online, then
// speaks adb's transport protocol (CNXN, OPEN/OKAY/WRTE/CLSE) and runs each service with
// the same device code the stand-in adb uses: shells in the device's file tree (shell v1
// and v2 with exit codes, exec), sync (push and pull), `cmd package install-*` sessions,
// root, and localabstract: sockets (the WebView's DevTools).
inline constexpr char adbdName[] = "adbd";

// The two listening sockets, bound by the emulator when it starts.
struct EmulatorPorts {
    int console = -1;
    int adb = -1;
    bool bound() const { return console >= 0 && adb >= 0; }
};
// Binds 127.0.0.1:<console> and :<console + 1>; on failure returns unbound ports and the reason.
EmulatorPorts bindEmulatorPorts(int consolePort, std::string &error);

// The executable that runs the device's services (the stand-in adb), set by the emulator's main.
void setDeviceExecutable(std::string path);

// Starts adbd with the bound ports (which it takes over); returns its pid, or 0.
pid_t startAdbd(const Home &home, const EmulatorPorts &ports, int consolePort, const std::string &avdName);

// adbd's body, in the device executable.
int adbdMain();

}
