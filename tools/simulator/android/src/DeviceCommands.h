#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// The device's own commands. Each is this executable run under the command's name from
// the device's /system/bin (see DeviceShell.h); it journals itself in the home's
// device-journal.log, applies its fault step, then answers. Adding a command is one row
// in the table in DeviceCommands.cpp and one function.
std::vector<std::string_view> deviceCommandNames();
// Commands the device takes from the host as they are (the shell itself): name, host path.
std::span<const std::pair<std::string_view, std::string_view>> hostCommandLinks();

// Whether `name` (a program name without folders) is a device command.
bool isDeviceCommand(std::string_view name);
// Runs the device command `name` with its arguments; returns its exit status.
int deviceCommandMain(std::string_view name, const std::vector<std::string> &arguments);

// The fault step of the command a device shell string begins with, when that command has
// one; adb applies it before it even looks for the device, as it always has.
std::string_view faultStepOfShellCommand(const std::vector<std::string> &words);

}
