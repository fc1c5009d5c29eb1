#pragma once

#include "Device.h"

#include <span>
#include <string>

namespace sim {

// adb forward, as the adb server does it: a listener on 127.0.0.1 that relays each
// connection to a socket on the device. Here each forward is a small detached relay process
// (adb's own executable), recorded in device/run/forwards/tcp:<port> as "<pid> <remote>",
// that lives until the forward is removed, the adb server is killed or the emulator ends.
// The only remote the device has is a WebView's DevTools socket,
// localabstract:webview_devtools_remote_<pid> (see WebView.h); a connection to one that
// does not exist yet is accepted and closed at once, as adbd closes it.
//
//   forward [--no-rebind] tcp:<port> localabstract:<name>   tcp:0 picks a free port and prints it
//   forward --list                                          "<serial> tcp:<port> <remote>" lines
//   forward --remove tcp:<port>                             "listener 'tcp:<port>' not found": status 1
//   forward --remove-all
int forwardCommand(const Device &device, const std::string &serial, std::span<const std::string> arguments);
// Ends every forward (the adb server going away takes them with it).
// A connected TCP socket to 127.0.0.1:<port>, or -1.
int connectLoopback(int port);

void removeAllForwards(const Device &device);

}
