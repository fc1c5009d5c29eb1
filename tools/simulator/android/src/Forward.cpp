/*
 * Forwards TCP ports on the host's loopback to a device's abstract sockets, with one detached
 * relay process per forward. The only state shared between adb calls is a folder of record files,
 * each named after its listener and holding the relay's pid and the remote name. The command
 * lists, removes or replaces forwards through these records. A relay copies bytes between its
 * connections until its record is gone or replaced, or the emulator ends.
 */
#include "Forward.h"

#include "Files.h"
#include "Tool.h"
#include "WebView.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

constexpr std::string_view abstractPrefix = "localabstract:";
// Soft limit on the bytes queued in each direction of a connection; one read of up to 16 KiB may
// go past it.
constexpr size_t relayBufferLimit = 256 * 1024;

std::string forwardsFolder(const Device &device) { return device.runFolder() + "/forwards"; }

// One record file in memory: its name gives local, its content the other two.
struct Forward {
    std::string local; // "tcp:<port>"
    pid_t relay = 0;
    std::string remote;
};

// A recorded relay counts only while its process runs and still is a forward relay.
bool relayRunning(pid_t pid)
{
    // Zero or a negative number would address process groups in the later kill, so such a record
    // never counts as live.
    if (pid <= 0)
        return false;
    // The relay is forked without exec, so it still shows the command line of the adb call that
    // started it. Arguments there end in a zero byte, so the word must end an argument. This keeps
    // a reused pid from passing as a relay.
    const auto commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    return commandLine && commandLine->find(std::string("forward") + '\0') != std::string::npos;
}

// Also tidies up: a record whose relay no longer runs is deleted on the way, so callers see live
// forwards only.
std::vector<Forward> liveForwards(const Device &device)
{
    std::vector<Forward> forwards;
    for (const auto &name : listDirectory(forwardsFolder(device))) {
        const auto text = readFile(forwardsFolder(device) + "/" + name);
        if (!text || !name.starts_with("tcp:"))
            continue;
        // From "4242 localabstract:foo", atol reads 4242 and stops at the blank; the rest is
        // trimmed to the remote. Without a blank, min turns npos into the text's size, and the
        // remote is empty instead of substr throwing.
        Forward forward{name, pid_t(std::atol(text->c_str())), trimmed(text->substr(std::min(text->find(' '), text->size())))};
        if (relayRunning(forward.relay))
            forwards.push_back(forward);
        else
            ::unlink((forwardsFolder(device) + "/" + name).c_str());
    }
    return forwards;
}

// Does not wait for the relay's end, and can't reap it, since it is no child of this process. A
// caller that needs the port back must watch relayRunning().
void endRelay(const Device &device, const Forward &forward)
{
    ::unlink((forwardsFolder(device) + "/" + forward.local).c_str());
    ::kill(forward.relay, SIGTERM);
}

std::optional<int> parsePort(std::string_view local)
{
    if (!local.starts_with("tcp:"))
        return std::nullopt;
    const std::string digits(local.substr(4));
    // At most five digits keeps atoi within range: "99999" converts and is then refused as above
    // 65535. Port 0 is valid and asks for any free port.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::atoi(digits.c_str());
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

// Sends what the socket takes now and leaves the rest in pending for a later round. A full socket
// is no error; false means the connection is broken. MSG_NOSIGNAL turns a vanished peer into an
// error code instead of a fatal SIGPIPE.
bool sendAll(int fd, std::string &pending)
{
    while (!pending.empty()) {
        const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.erase(0, size_t(sent));
    }
    return true;
}


// One relayed connection: bytes each way, bounded, half-closes passed on.
struct Link {
    // Both sockets belong to the link and are closed by the relay loop when it drops the link, not
    // by a destructor.
    int client = -1, device = -1;
    std::string toDevice, toClient;
    bool clientDone = false, deviceDone = false;
    // An ended side is not enough: bytes still queued for the other side have to go out first.
    bool finished() const
    {
        return (clientDone && toDevice.empty() && deviceDone && toClient.empty()) || client < 0 || device < 0;
    }
};

// Moves what one side sent into the other side's queue; false on end of stream or error.
bool receive(int fd, std::string &into)
{
    char buffer[16 * 1024];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
        into.append(buffer, size_t(got));
        return true;
    }
    // A result of 0 is the peer's end of stream and gives false; having nothing to read just now
    // does not.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

[[noreturn]] void relay(const Device &device, int listener, const std::string &recordFile, const std::string &socketName)
{
    const pid_t emulator = device.emulatorPid();
    // A pidfd becomes readable when its process ends, so poll can watch the emulator along with
    // the sockets. It stays tied to that one process even if the pid is reused.
    const int emulatorFd = emulator > 0 ? int(::syscall(SYS_pidfd_open, emulator, 0)) : -1;
    const std::string self = std::to_string(::getpid());
    std::list<Link> links;
    for (;;) {
        // Removed (forward --remove, kill-server) or the device gone: the forward ends.
        const auto record = readFile(recordFile);
        // The blank after the pid matters: relay 42 must not take a record starting with "421 "
        // for its own. A relay whose record now names another pid leaves without touching it.
        if (!record || !record->starts_with(self + " ") || emulatorFd < 0)
            ::_exit(0);
        // Slot 0 is the listener and slot 1 the emulator; each link then takes two slots, client
        // before device, in list order.
        std::vector<pollfd> watched{{listener, POLLIN, 0}, {emulatorFd, POLLIN, 0}};
        for (const Link &link : links) {
            // A side is read only while the other side's queue is below the limit, so a slow
            // receiver slows the sender instead of filling memory. POLLOUT is asked for only with
            // bytes waiting, as an idle socket is nearly always writable and poll would return at
            // once.
            watched.push_back({link.client, short((!link.clientDone && link.toDevice.size() < relayBufferLimit ? POLLIN : 0) |
                                                  (link.toClient.empty() ? 0 : POLLOUT)), 0});
            watched.push_back({link.device, short((!link.deviceDone && link.toClient.size() < relayBufferLimit ? POLLIN : 0) |
                                                  (link.toDevice.empty() ? 0 : POLLOUT)), 0});
        }
        // The timeout bounds how long a deleted record goes unnoticed on an idle forward: about
        // 200 ms.
        if (::poll(watched.data(), watched.size(), 200) < 0 && errno != EINTR)
            ::_exit(1);
        if (watched[1].revents) {
            ::unlink(recordFile.c_str());
            ::_exit(0);
        }
        // Walks the links in the order in which their slots were added, so the list must not
        // change between the two loops.
        size_t at = 2;
        for (Link &link : links) {
            const short clientEvents = watched[at++].revents, deviceEvents = watched[at++].revents;
            // Hangups and errors lead to a read as well, since only the read fetches the last
            // bytes and reports the end.
            if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) && !link.clientDone && !receive(link.client, link.toDevice))
                link.clientDone = true;
            if ((deviceEvents & (POLLIN | POLLHUP | POLLERR)) && !link.deviceDone && !receive(link.device, link.toClient))
                link.deviceDone = true;
            // One broken direction ends the whole link: with both sides done and the queues
            // emptied, it counts as finished and is dropped in this round.
            if (!sendAll(link.device, link.toDevice) || !sendAll(link.client, link.toClient)) {
                link.clientDone = link.deviceDone = true;
                link.toDevice.clear();
                link.toClient.clear();
            }
            // The end of the client's stream is passed on only when its last bytes have left; an
            // earlier shutdown would cut them off.
            if (link.clientDone && link.toDevice.empty())
                ::shutdown(link.device, SHUT_WR);
            if (link.deviceDone && link.toClient.empty())
                ::shutdown(link.client, SHUT_WR);
        }
        for (auto it = links.begin(); it != links.end();) {
            if (it->finished()) {
                ::close(it->client);
                ::close(it->device);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
        // Comes last because a link added here has no slot in watched yet; it gets one in the next
        // round.
        if (watched[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // The remote socket exists only once the WebView's Chromium listens.
            const auto port = webViewPort(device, socketName);
            const int remote = port ? connectLoopback(*port) : -1;
            // The client sees its connection close at once, but the forward stays, so a later try
            // can succeed.
            if (remote < 0) {
                ::close(client);
                continue;
            }
            Link link;
            link.client = client;
            link.device = remote;
            links.push_back(std::move(link));
        }
    }
}

// Starts the relay for `local` (tcp:N); returns the port it listens on.
int startRelay(const Device &device, int port, const std::string &remote)
{
    // Carries one answer back from the relay: "P" and the port, as in "P9222", or "E" and the
    // reason.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw ToolError(std::string("adb: error: cannot create a pipe: ") + std::strerror(errno));
    makeDirectories(forwardsFolder(device));
    const pid_t first = ::fork();
    if (first < 0)
        throw ToolError(std::string("adb: error: cannot start the forward: ") + std::strerror(errno));
    if (first == 0) {
        // Detached like the adb server: its own session, no terminal or pipe of the caller's,
        // so whoever ran adb forward gets its answer and end of output at once.
        ::setsid();
        // The middle process exits at once, so the waitpid below returns quickly and the relay is
        // left to init. Not being a session leader, the relay can't gain a terminal either.
        if (::fork() != 0)
            ::_exit(0);
        ::close(report[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        const auto answer = [&](const std::string &text) { (void)!::write(report[1], text.data(), text.size()); };
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // For port 0 the system picks a free one during bind, and getsockname then reads it back
        // into address.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            answer(std::string("E") + std::strerror(errno));
            ::_exit(1);
        }
        const int chosen = ntohs(address.sin_port);
        const std::string recordFile = forwardsFolder(device) + "/tcp:" + std::to_string(chosen);
        // The record has to exist before the answer goes out, so that a listing right after the
        // command shows the forward. The relay loop would also exit in its first round without it.
        writeFileAtomically(recordFile, std::to_string(::getpid()) + " " + remote);
        answer("P" + std::to_string(chosen));
        ::close(report[1]);
        // The remote is known to start with the prefix, as forwardCommand checks that;
        // "localabstract:foo" passes on "foo".
        relay(device, listener, recordFile, remote.substr(abstractPrefix.size()));
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The read ends when no write end is left open: this process closed its own above, the middle
    // process by exiting, the relay after answering. A relay that dies without a word gives an
    // empty answer.
    std::string answer;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            answer.append(buffer, size_t(got));
    ::close(report[0]);
    if (answer.starts_with("P"))
        return std::atoi(answer.c_str() + 1);
    throw ToolError("adb: error: cannot bind listener: " + (answer.empty() ? std::string("relay did not start") : answer.substr(1)));
}

}

// Returns a connected socket that the caller must close, or -1 for any failure.
int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeAllForwards(const Device &device)
{
    for (const Forward &forward : liveForwards(device))
        endRelay(device, forward);
}

// Returns 0 on success and reports every refusal by throwing ToolError. The forms --list,
// --remove-all and --remove need their exact argument count; anything else is read as a request
// for a new forward.
int forwardCommand(const Device &device, const std::string &serial, std::span<const std::string> arguments)
{
    if (arguments.size() == 1 && arguments[0] == "--list") {
        std::string listing;
        for (const Forward &forward : liveForwards(device))
            listing += serial + " " + forward.local + " " + forward.remote + "\n";
        writeOut(listing);
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--remove-all") {
        removeAllForwards(device);
        return 0;
    }
    if (arguments.size() == 2 && arguments[0] == "--remove") {
        for (const Forward &forward : liveForwards(device)) {
            if (forward.local == arguments[1]) {
                endRelay(device, forward);
                return 0;
            }
        }
        throw ToolError("adb: error: listener '" + arguments[1] + "' not found");
    }
    bool rebind = true;
    if (!arguments.empty() && arguments[0] == "--no-rebind") {
        rebind = false;
        arguments = arguments.subspan(1);
    }
    if (arguments.size() != 2)
        throw ToolError("adb: usage: adb forward [--no-rebind] LOCAL REMOTE");
    const auto port = parsePort(arguments[0]);
    if (!port)
        throw ToolError("adb: error: cannot parse '" + arguments[0] + "': only tcp:<port> listeners are supported");
    const std::string &remote = arguments[1];
    // The min keeps substr from throwing on a remote shorter than the prefix: "tcp:80" gives an
    // empty name here and is refused in the next check.
    const std::string name = remote.substr(std::min(remote.size(), abstractPrefix.size()));
    if (!remote.starts_with(abstractPrefix) || name.empty() || name.find('/') != std::string::npos)
        throw ToolError("adb: error: cannot forward to '" + remote + "': the device has only localabstract sockets");
    // Port 0 gets a port of its own, so there is no existing forward to replace.
    if (*port != 0) {
        for (const Forward &forward : liveForwards(device)) {
            if (forward.local != arguments[0])
                continue;
            if (!rebind)
                throw ToolError("adb: error: cannot rebind existing socket");
            endRelay(device, forward);
            // The old relay must let go of the port before the new one can bind it. This waits up
            // to 100 times 5 ms, half a second, and then tries anyway.
            for (int i = 0; i < 100 && relayRunning(forward.relay); ++i)
                ::usleep(5000);
        }
    }
    const int chosen = startRelay(device, *port, remote);
    // Printed only for port 0, where the caller can't know the number otherwise.
    if (*port == 0)
        writeOut(std::to_string(chosen) + "\n");
    return 0;
}

}
