/*
 * Runs a headless Chromium for the game process and publishes its debugging port in a small record
 * file named after the game's pid. Successive update() calls move from no browser, to a started
 * browser recorded with port 0, to a published port, and hide() goes back to the beginning. The
 * process group is recorded before the port is known, so killWebView and killAllWebViews can end a
 * browser from another process while webViewPort still reports nothing.
 */
#include "WebView.h"

#include "Files.h"
#include "SignInPage.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

std::string recordFolder(const Device &device) { return device.runFolder() + "/webview"; }

std::string recordPath(const Device &device, std::string_view socketName)
{
    return recordFolder(device) + "/" + std::string(socketName);
}

struct Record {
    int port = 0;
    pid_t group = 0;
};

std::optional<Record> readRecord(const Device &device, std::string_view socketName)
{
    const auto text = readFile(recordPath(device, socketName));
    if (!text)
        return std::nullopt;
    Record record;
    // Both numbers must parse. "0 4321" is a valid record: no port yet, but a group that can
    // already be killed.
    if (std::sscanf(text->c_str(), "%d %d", &record.port, &record.group) != 2)
        return std::nullopt;
    return record;
}

void killGroup(pid_t group)
{
    // A negative pid signals a whole group. Group 0 would mean the caller's own group and -1
    // nearly every process, so both are kept out.
    if (group > 1)
        ::kill(-group, SIGKILL);
}

}

std::string webViewSocketName(pid_t appPid) { return "webview_devtools_remote_" + std::to_string(appPid); }

std::optional<int> webViewPort(const Device &device, std::string_view socketName)
{
    const auto record = readRecord(device, socketName);
    if (!record || record->port <= 0)
        return std::nullopt;
    return record->port;
}

void killWebView(const Device &device, pid_t appPid)
{
    // The record is read before it is unlinked, because it is where the group id comes from.
    const std::string name = webViewSocketName(appPid);
    if (const auto record = readRecord(device, name))
        killGroup(record->group);
    ::unlink(recordPath(device, name).c_str());
}

void killAllWebViews(const Device &device)
{
    for (const auto &name : listDirectory(recordFolder(device)))
        if (const auto record = readRecord(device, name))
            killGroup(record->group);
    removeTree(recordFolder(device));
}

// The profile path is built from m_package, as the parameter has been moved from by then; this
// relies on m_package being declared before m_profile. The device is held by reference and must
// outlive this object.
WebView::WebView(const Device &device, std::string package)
    : m_device(device), m_package(std::move(package)), m_profile(device.dataFolder() + "/data/" + m_package + "/app_webview")
{
}

void WebView::update(bool signInInFront)
{
    if (!signInInFront) {
        hide();
        return;
    }
    const std::string name = webViewSocketName(::getpid());
    if (!m_browser) {
        // The profile folder is reused between browsers, so the old DevToolsActivePort is unlinked
        // before the start; otherwise a later update() could publish the previous browser's port.
        makeDirectories(m_profile);
        const std::string page = m_profile + "/sign-in.html";
        writeFileAtomically(page, signInPage);
        ::unlink((m_profile + "/DevToolsActivePort").c_str());
        std::vector<std::string> words = {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                          "--no-first-run", "--disable-background-networking",
                                          "--disable-component-update", "--disable-sync",
                                          "--remote-debugging-port=0", "--user-data-dir=" + m_profile,
                                          "file://" + page};
        // These pointers lead into the strings of `words`, which must stay unchanged until execve.
        // Everything is built before the fork, leaving the child with system calls alone.
        std::vector<char *> argv;
        for (auto &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string home = "HOME=" + m_profile;
        const char *environment[] = {"PATH=/usr/bin:/bin", home.c_str(), nullptr};
        // Taken before the fork so the child can tell whether the game died before prctl took
        // effect; in that case no death signal would come, and the child exits by itself.
        const pid_t game = ::getpid();
        const pid_t child = ::fork();
        // m_browser is still 0 here, so the next update() tries again.
        if (child < 0)
            return;
        // Parent and child both call setpgid, so the group exists whichever of them runs first.
        if (child == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a killed game takes its WebView with it
            if (::getppid() != game)
                ::_exit(0);
            ::execve(argv[0], argv.data(), const_cast<char **>(environment));
            ::_exit(127);
        }
        ::setpgid(child, child);
        m_browser = child;
        m_published = false;
        makeDirectories(recordFolder(m_device));
        writeFileAtomically(recordPath(m_device, name), "0 " + std::to_string(child));
        return;
    }
    if (m_published)
        return;
    // Chromium writes its port as the first line of DevToolsActivePort once it listens.
    const auto active = readFile(m_profile + "/DevToolsActivePort");
    const int port = active ? std::atoi(active->c_str()) : 0;
    // The newline shows that the first line is complete: a partly written "451" of "45123" is left
    // for a later turn. A missing file gives port 0, which stops the test before `active` is
    // dereferenced.
    if (port > 0 && port < 65536 && active->find('\n') != std::string::npos) {
        writeFileAtomically(recordPath(m_device, name), std::to_string(port) + " " + std::to_string(m_browser));
        m_published = true;
    }
}

void WebView::hide()
{
    if (!m_browser)
        return;
    ::unlink(recordPath(m_device, webViewSocketName(::getpid())).c_str());
    killGroup(m_browser);
    int status = 0;
    // Reaps the killed browser so that no zombie remains, waiting again when a signal interrupts
    // the call.
    while (::waitpid(m_browser, &status, 0) < 0 && errno == EINTR) {
    }
    m_browser = 0;
    m_published = false;
}

}
