#pragma once

#include "Device.h"

#include <span>
#include <string>
#include <string_view>

namespace sim {

// The device's log buffer: a host file of lines in logcat's brief format,
// "P/Tag(  pid): message", which the game, the audio server and tests append to.
std::string logcatBuffer(const Device &device);
// Appends one line (a line feed is added) with a single O_APPEND write.
void appendLogcat(const Device &device, std::string_view line);
// "P/Tag     (  pid): message", as logcat -v brief prints it (the tag padded to 8 columns).
std::string briefLine(char priority, std::string_view tag, long pid, std::string_view message);

// logcat [-d] [-c] [-v brief] [-t N | -T N] [-b buffer] [-s] [tag:P ...] [*:P]
// Prints the lines the filters let through (with -t/-T N, of the buffer's newest N lines,
// filtered after they are taken), then (without -d or -t) follows the buffer until killed. Lines are streamed as they arrive, so a line of any length without a
// line feed passes through in pieces and memory stays bounded.
int logcatMain(const Device &device, std::span<const std::string> arguments);

}
