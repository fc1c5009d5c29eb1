#pragma once

#include <array>
#include <string_view>

namespace sim {

// Every point where a test can make a stand-in fail, hang or answer something else.
// config/fail/<step>, config/hang/<step> and config/output/<step> name these.
// device-<command> names the fault of a device command run through the device shell.
inline constexpr std::array<std::string_view, 28> faultSteps{
    "adb-start-server", "adb-get-state",  "adb-getprop",    "adb-root",       "adb-id",
    "adb-install",      "adb-pm-path",    "adb-sha256sum",  "adb-sync",       "adb-emu-kill",
    "adb-push",         "device-pm",      "device-setprop", "device-su",      "device-am",
    "device-dumpsys",   "device-input",   "device-pidof",   "device-killall", "device-logcat",
    "device-wm",        "device-stat",    "device-tail",    "device-date",
    "emulator-start",   "emulator-boot",  "emulator-accel-check", "qemu-img-create",
};

constexpr bool isFaultStep(std::string_view step)
{
    for (auto known : faultSteps)
        if (known == step)
            return true;
    return false;
}

}
