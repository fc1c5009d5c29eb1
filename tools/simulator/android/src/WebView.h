#pragma once

#include "Device.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sim {

// The game's sign-in WebView: a real headless Chromium showing the sign-in page, whose two
// field wrappers run an entry animation that never finishes. Android names a WebView's
// DevTools socket "webview_devtools_remote_<pid>"; here that name leads, through the record
// device/run/webview/<name> ("<port> <process group>"), to Chromium's remote-debugging port
// on the loopback address, which `adb forward ... localabstract:<name>` relays to.
class WebView {
public:
    WebView(const Device &device, std::string package);
    ~WebView() { hide(); }
    WebView(const WebView &) = delete;
    WebView &operator=(const WebView &) = delete;

    // Called on each turn of the game's loop: starts Chromium when the sign-in page comes to
    // the front, publishes its endpoint once it listens, ends it when the page goes.
    void update(bool signInInFront);
    void hide();

private:
    const Device &m_device;
    std::string m_package;
    std::string m_profile;
    pid_t m_browser = 0; // also its process group
    bool m_published = false;
};

std::string webViewSocketName(pid_t appPid);
// The loopback port behind a DevTools socket name, once its Chromium listens.
std::optional<int> webViewPort(const Device &device, std::string_view socketName);
// Ends the WebView of a process that cannot do it itself (force-stopped, or its device gone).
void killWebView(const Device &device, pid_t appPid);
void killAllWebViews(const Device &device);

}
