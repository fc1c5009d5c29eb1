#pragma once

#include "Device.h"
#include "Home.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The device's shell: dash, run inside the device's own file tree. In a private mount
// namespace a tmpfs becomes the root; the host's top-level folders are bound into it at
// their usual places (so host tools, /proc and the stand-ins' own paths work), the device's
// folders at /sdcard and /data, and /system/bin holds the device commands (this executable
// under each command's name, see DeviceCommands.h) and /system/bin/sh. PATH puts
// /system/bin first, so device commands win over host tools of the same name.
//
// `command` is what `adb shell` was given, joined with spaces; empty runs the shell on
// standard input, one line at a time as it arrives. Replaces the calling process.
// One word quoted for the device's shell ('...', with ' as '\'').
std::string shellQuoted(std::string_view word);
// The words of a command line as the device's shell splits it: blanks separate, single
// quotes keep everything, double quotes and backslashes as sh reads them.
std::vector<std::string> shellWords(std::string_view line);

[[noreturn]] void execDeviceShell(const Home &home, const Device &device, const std::string &command);

}
