/*
 * Plays the device end of adb over TCP, and the emulator's console port beside it, as one process
 * with a single poll loop. startAdbd launches that process with two listening sockets already
 * bound by bindEmulatorPorts, and adbdMain is its entry, building the server object and entering
 * the loop. Host bytes collect in a connection's input buffer, are cut into packets, and open or
 * feed streams; replies collect in an output buffer that the loop sends when the socket has room.
 * Most services run in a forked child on one end of a socket pair, so blocking work there cannot
 * stall the loop. Installer sessions keep their state in a folder on disk, because create, write
 * and commit each arrive as a separate child process.
 */
#include "AdbTransport.h"

#include "AudioServer.h"
#include "Device.h"
#include "DeviceShell.h"
#include "EmulatorConsole.h"
#include "Files.h"
#include "Forward.h"
#include "PackageInstall.h"
#include "Tool.h"
#include "WebView.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

// adb's transport protocol (packages/modules/adb: adb.h, protocol.txt).
constexpr uint32_t A_CNXN = 0x4e584e43;
// Each command is its four letters read as a little-endian number: the bytes 4f 50 45 4e, "OPEN",
// give 0x4e45504f.
constexpr uint32_t A_OPEN = 0x4e45504f;
constexpr uint32_t A_OKAY = 0x59414b4f;
constexpr uint32_t A_CLSE = 0x45534c43;
constexpr uint32_t A_WRTE = 0x45545257;
constexpr uint32_t A_VERSION = 0x01000001;
// The largest packet body taken from a host, told to it in our CNXN. It also caps what the host
// claims for itself, and four times this is where output buffering stops.
constexpr uint32_t maxPayload = 1024 * 1024;
constexpr size_t headerSize = 24;

// What this adbd implements, named as adbd names them in its banner.
constexpr std::string_view features = "shell_v2,cmd,stat_v2,fixed_push_mkdir,abb_exec,fixed_push_symlink_timestamp";

// The device's product, as its build properties name it.
constexpr std::string_view banner = "device::ro.product.name=sdk_gphone64_arm64;ro.product.model=sdk_gphone64_arm64;"
                                    "ro.product.device=emu64a;features=";

// Set through setDeviceExecutable in the process that launches adbd; while it is empty, startAdbd
// starts nothing.
std::string s_deviceExecutable;

// The bytes are widened as unsigned, since a plain char of 0x80 or more could be negative and its
// sign would spill into the higher bits. The length is not checked: callers must have four bytes
// at hand.
uint32_t readLE32(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Lowest byte first whatever the host's own order: 0x12345678 is appended as 78 56 34 12.
void appendLE32(std::string &to, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to += char((value >> (8 * i)) & 0xff);
}

// The low half goes first, so the two 32-bit writes together form one little-endian 64-bit value.
void appendLE64(std::string &to, uint64_t value)
{
    appendLE32(to, uint32_t(value));
    appendLE32(to, uint32_t(value >> 32));
}

// Builds the 24-byte header (command, two arguments, length, byte sum, inverted command) followed
// by the body. The inverted command is what a receiver uses to tell a real header from stray
// bytes; handle tests it on incoming packets but does not test the sum.
std::string packet(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view data = {})
{
    uint32_t check = 0;
    for (const char c : data)
        check += static_cast<unsigned char>(c);
    std::string bytes;
    appendLE32(bytes, command);
    appendLE32(bytes, arg0);
    appendLE32(bytes, arg1);
    appendLE32(bytes, uint32_t(data.size()));
    appendLE32(bytes, check);
    appendLE32(bytes, command ^ 0xffffffffu);
    bytes.append(data);
    return bytes;
}

// Counts from an arbitrary start and does not jump when the wall clock is set, so it serves only
// for comparing deadlines such as m_restartAt.
double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ORs the flag into those already set, since F_SETFL replaces the whole set.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Meant for blocking descriptors: a full non-blocking one makes it return false with part of the
// data already gone. It loops because one call may take only a part.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        // Pipes and files refuse send with ENOTSOCK, so the same bytes go through write. This lets
        // one function serve sockets, the shell's input pipe and files being received.
        if (written < 0 && errno == ENOTSOCK) {
            const ssize_t plain = ::write(fd, bytes.data(), bytes.size());
            if (plain < 0 && errno == EINTR)
                continue;
            if (plain <= 0)
                return false;
            bytes.remove_prefix(size_t(plain));
            continue;
        }
        if (written <= 0)
            return false;
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

// Reads exactly `count` bytes, or fewer at the end of the stream.
std::string readExactly(int fd, size_t count)
{
    std::string bytes;
    bytes.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes.data() + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // Cut to what arrived, so callers recognise the end of the stream by a size smaller than they
    // asked for.
    bytes.resize(got);
    return bytes;
}



// What a service needs to know of the simulated device. Service bodies capture it by reference,
// which holds because they run in the forked child, on its own copy of adbd's memory.
struct Context {
    Home home;
    Device device;
};

// ---- services that run as a child process on one end of a socket pair ----------------

// Runs `body` in a child with the service's end of a socket pair as its only descriptor
// (also its standard input, output and error); returns adbd's end.
int spawnService(const std::function<int(int socket)> &body, pid_t &child)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    // Taken before the fork: if the parent died early, getppid in the child would already name
    // another process.
    const pid_t parent = ::getpid();
    child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return -1;
    }
    if (child == 0) {
        // Its own process group, so closing the stream ends what it started; and it goes
        // with the device.
        ::setpgid(0, 0);
        followParent(parent);
        // dup2 clears close-on-exec on the copies, so these three survive an exec. Closing the
        // rest from 3 up matters as much: an inherited copy of another stream's socket would keep
        // that stream from seeing its end, and the listeners would stay open in a service.
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(pair[1], fd);
        ::close_range(3, ~0U, 0);
        int status = 1;
        // An exception becomes a line of text to the client and status 1. The child leaves through
        // _exit, so it does not run the exit handlers or flush the stdio buffers it copied from
        // adbd.
        try {
            status = body(STDIN_FILENO);
        } catch (const std::exception &error) {
            writeAll(STDOUT_FILENO, std::string(error.what()) + "\n");
        }
        ::_exit(status);
    }
    ::close(pair[1]);
    // With the child's end closed here, the read on this descriptor reports the end of the stream
    // once the service and whatever inherited its end are gone.
    return pair[0];
}

// The shell with no protocol: its output and errors are the stream, as they reach a raw
// `shell:` or `exec:` client.
[[noreturn]] void rawShell(const Context &context, const std::string &command)
{
    execDeviceShell(context.home, context.device, command);
}

// Shell protocol v2 (shell_protocol.h): packets of an id byte, a little-endian length and
// the data; stdin 0, stdout 1, stderr 2, exit 3 (one byte), close-stdin 4, window size 5.
enum ShellId : char { idStdin = 0, idStdout = 1, idStderr = 2, idExit = 3, idCloseStdin = 4 };

// For instance an exit status of 0 goes out as 03 01 00 00 00 00: the id, a length of 1 in four
// bytes, then the status byte.
void sendShellPacket(int socket, char id, std::string_view data)
{
    std::string bytes(1, id);
    appendLE32(bytes, uint32_t(data.size()));
    bytes.append(data);
    writeAll(socket, bytes);
}

// Sits between the client's framed socket and a shell that knows nothing of frames: a second fork
// runs the shell on three pipes, and this process wraps its output in packets and unwraps the
// client's input. The shell stays in the process group made by spawnService, so one signal to the
// group reaches both.
int shellV2(const Context &context, const std::string &command, int socket)
{
    // Output and errors need separate pipes, or their packets could not carry different ids.
    // Close-on-exec drops the spare ends at an exec; a shell holding the write end of its own
    // input would not see that input end.
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
        throw ToolError(std::string("adbd: cannot create pipes: ") + std::strerror(errno));
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        // rawShell does not return, so the code after this block runs only when starting the shell
        // threw; the reason then reaches the client as an error packet.
        try {
            rawShell(context, command);
        } catch (const std::exception &error) {
            writeAll(STDERR_FILENO, std::string(error.what()) + "\n");
        }
        ::_exit(1);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // Becomes -1 once the client closes the shell's input; input packets that come later are then
    // read and discarded.
    int toShell = input[1];
    bool outputOpen = true, errorsOpen = true;
    std::string fromClient;
    int status = 0;
    bool exited = false;
    char buffer[16 * 1024];
    for (;;) {
        // The shell's end is found by asking, not by an event, so the 50 ms poll below bounds how
        // late an otherwise quiet exit is noticed.
        if (!exited && ::waitpid(shell, &status, WNOHANG) == shell)
            exited = true;
        // Once the shell has ended, what it left in its pipes goes out and the stream
        // ends, even while something it started in the background holds them open.
        if ((!outputOpen && !errorsOpen) || exited) {
            for (auto [fd, id] : {std::pair{output[0], idStdout}, std::pair{errors[0], idStderr}}) {
                // A background process may still hold the write end, and a blocking read would
                // then wait for it. Non-blocking, the drain takes what is in the pipe now and
                // stops.
                setNonBlocking(fd);
                ssize_t got;
                while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                    sendShellPacket(socket, id, std::string_view(buffer, size_t(got)));
            }
            // Reached when the shell closed both outputs but had not yet been reaped. The exit
            // packet needs its status, so this wait blocks.
            if (!exited)
                while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
                }
            // A shell ended by a signal has no exit code, so it gets the usual shell convention:
            // SIGKILL, signal 9, is reported as 137.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            sendShellPacket(socket, idExit, std::string(1, char(code)));
            return 0;
        }
        pollfd watched[3] = {{socket, POLLIN, 0}, {output[0], short(outputOpen ? POLLIN : 0), 0},
                             {errors[0], short(errorsOpen ? POLLIN : 0), 0}};
        if (::poll(watched, 3, 50) < 0 && errno != EINTR)
            break;
        for (int i = 1; i <= 2; ++i) {
            if (!watched[i].revents)
                continue;
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0)
                sendShellPacket(socket, i == 1 ? idStdout : idStderr, std::string_view(buffer, size_t(got)));
            else if (got == 0 || errno != EINTR)
                (i == 1 ? outputOpen : errorsOpen) = false;
        }
        if (watched[0].revents) {
            const ssize_t got = ::read(socket, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                // The client went away: the shell and what it started go too.
                ::kill(-::getpid(), SIGHUP);
                break;
            }
            if (got > 0)
                fromClient.append(buffer, size_t(got));
            // Socket reads do not respect packet borders, so bytes gather until a full packet is
            // there and several may be handled at once. Five is the header: one id byte and four
            // of length. With a length of 3, nothing happens until 8 bytes have come.
            while (fromClient.size() >= 5) {
                const uint32_t length = readLE32(fromClient.data() + 1);
                if (fromClient.size() < 5 + size_t(length))
                    break;
                const char id = fromClient[0];
                if (id == idStdin && toShell >= 0)
                    writeAll(toShell, std::string_view(fromClient).substr(5, length));
                else if (id == idCloseStdin && toShell >= 0) {
                    ::close(toShell);
                    toShell = -1;
                }
                // Packets with other ids, such as the window size, are removed here without
                // effect, which keeps the next header at the front of the buffer.
                fromClient.erase(0, 5 + length);
            }
        }
    }
    return 0;
}

// ---- sync (SYNC.TXT, file_sync_protocol.h) ---------------------------------------------

uint32_t syncId(std::string_view name) { return readLE32(name.data()); }

// The failure form of a sync reply: the word, the message's length, then the message itself.
void syncFail(int socket, const std::string &message)
{
    std::string bytes = "FAIL";
    appendLE32(bytes, uint32_t(message.size()));
    writeAll(socket, bytes + message);
}

void syncOkay(int socket)
{
    // Has the same eight-byte shape as the other sync headers, so the unused length is sent as
    // zero.
    std::string bytes = "OKAY";
    appendLE32(bytes, 0);
    writeAll(socket, bytes);
}

// The device's view of one file: its host path when it lies on /sdcard or /data.
struct DeviceStat {
    // The errno of a failed stat, or 0. The info is used only when this is 0.
    int error = 0;
    struct stat info {};
};

DeviceStat statOnDevice(const Device &device, const std::string &path, bool followLinks)
{
    DeviceStat result;
    // An empty answer means the path is not one of the writable folders kept on the host, so the
    // path is then used as it was given.
    const std::string host = device.hostPath(path);
    const std::string target = host.empty() ? path : host;
    // The read-only rest of the device (/, /system ...) is the host's as the shell sees it.
    if ((followLinks ? ::stat(target.c_str(), &result.info) : ::lstat(target.c_str(), &result.info)) != 0)
        result.error = errno;
    return result;
}

// Sends 72 bytes whether or not the stat worked, because the client reads a fixed size: on failure
// the error field is set and the other numbers are zero. The request's id comes back first, so the
// client can tell which kind of stat is answered.
void syncStatV2(int socket, uint32_t id, const DeviceStat &stat)
{
    std::string bytes;
    appendLE32(bytes, id);
    appendLE32(bytes, uint32_t(stat.error));
    const auto &info = stat.info;
    const bool ok = stat.error == 0;
    appendLE64(bytes, ok ? uint64_t(info.st_dev) : 0);
    appendLE64(bytes, ok ? uint64_t(info.st_ino) : 0);
    appendLE32(bytes, ok ? uint32_t(info.st_mode) : 0);
    appendLE32(bytes, ok ? uint32_t(info.st_nlink) : 0);
    appendLE32(bytes, ok ? uint32_t(info.st_uid) : 0);
    appendLE32(bytes, ok ? uint32_t(info.st_gid) : 0);
    appendLE64(bytes, ok ? uint64_t(info.st_size) : 0);
    appendLE64(bytes, ok ? uint64_t(info.st_atime) : 0);
    appendLE64(bytes, ok ? uint64_t(info.st_mtime) : 0);
    appendLE64(bytes, ok ? uint64_t(info.st_ctime) : 0);
    writeAll(socket, bytes);
}

// SEND <path>,<mode> then DATA chunks and DONE <mtime>; the file appears whole at DONE.
// A refused file still takes its data before the failure is told, as adbd does.
void syncReceiveFile(const Context &context, int socket, const std::string &pathAndMode)
{
    // Split at the last comma, since the path may hold commas itself. "/sdcard/a,b.txt,33188"
    // gives the path "/sdcard/a,b.txt" and the decimal mode 33188, which is octal 100644; the mask
    // leaves 0644.
    const size_t comma = pathAndMode.rfind(',');
    const std::string path = pathAndMode.substr(0, comma);
    const mode_t mode = comma == std::string::npos ? 0644 : mode_t(std::strtoul(pathAndMode.c_str() + comma + 1, nullptr, 10) & 0777);
    const std::string host = context.device.hostPath(path);
    std::string failure;
    int fd = -1;
    // Written next to the target so that the final rename stays within one folder and replaces the
    // old file in one step. The process id keeps two transfers of the same file apart.
    const std::string partial = host + ".adb-partial-" + std::to_string(::getpid());
    if (host.empty()) {
        failure = "couldn't create file: Read-only file system";
    } else {
        // A folder that cannot be made is not reported here; the open that follows then fails and
        // gives the reason.
        try {
            makeDirectories(parentPath(host));
        } catch (const ToolError &) {
        }
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode ? mode : 0644);
        if (fd < 0)
            failure = std::string("couldn't create file: ") + std::strerror(errno);
    }
    // Each message has a four-letter id and a 32-bit number. For DATA the number is the size of
    // what follows, for DONE it is the modification time.
    for (;;) {
        const std::string header = readExactly(socket, 8);
        if (header.size() < 8)
            break;
        const uint32_t length = readLE32(header.data() + 4);
        if (header.compare(0, 4, "DATA") == 0) {
            if (length > 64 * 1024) {
                failure = "data length too large";
                break;
            }
            // Read even when no file is open, since the bytes must leave the socket before the
            // next header can be found. Only the first failure is kept, as it is the cause of the
            // later ones.
            const std::string data = readExactly(socket, length);
            if (fd >= 0 && !writeAll(fd, data) && failure.empty())
                failure = std::string("write failed: ") + std::strerror(errno);
            continue;
        }
        if (header.compare(0, 4, "DONE") == 0) {
            if (fd >= 0) {
                const timeval times[2] = {{time_t(length), 0}, {time_t(length), 0}};
                ::futimes(fd, times);
                ::close(fd);
                fd = -1;
                // The rename happens only if everything before it worked, so a failed transfer
                // leaves an existing file as it was.
                if (failure.empty() && ::rename(partial.c_str(), host.c_str()) != 0)
                    failure = std::string("couldn't rename file: ") + std::strerror(errno);
            }
            break;
        }
        failure = "invalid data message";
        break;
    }
    if (fd >= 0)
        ::close(fd);
    // After a successful rename this name no longer exists and the call does nothing; in the other
    // cases it removes the unfinished copy.
    if (!host.empty())
        ::unlink(partial.c_str());
    if (failure.empty())
        syncOkay(socket);
    else
        syncFail(socket, failure);
}

// Answers RECV. Each read becomes one DATA message, so none is larger than 64 KiB: a regular file
// of 100000 bytes goes as 65536 and 34464 bytes, followed by DONE with zero.
void syncSendFile(const Context &context, int socket, const std::string &path)
{
    const std::string host = context.device.hostPath(path);
    const int fd = ::open((host.empty() ? path : host).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syncFail(socket, std::strerror(errno));
        return;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::string bytes = "DATA";
        appendLE32(bytes, uint32_t(got));
        bytes.append(buffer, size_t(got));
        writeAll(socket, bytes);
    }
    ::close(fd);
    std::string done = "DONE";
    appendLE32(done, 0);
    writeAll(socket, done);
}

// One sync stream carries many requests in turn, so this loops until QUIT or until the client
// closes its end. Each request is a four-letter id, the length of its path and the path.
int syncService(const Context &context, int socket)
{
    for (;;) {
        const std::string request = readExactly(socket, 8);
        if (request.size() < 8)
            return 0;
        const uint32_t length = readLE32(request.data() + 4);
        // Checked before the path is read. The service ends here, because the unread path would
        // otherwise be taken for the next request.
        if (length > 1024) {
            syncFail(socket, "path too long");
            return 1;
        }
        const std::string path = readExactly(socket, length);
        const std::string_view id(request.data(), 4);
        if (id == "STA2" || id == "LST2") {
            // STA2 follows a symbolic link, LST2 describes the link itself.
            syncStatV2(socket, syncId(id), statOnDevice(context.device, path, id == "STA2"));
        } else if (id == "STAT") {
            const DeviceStat stat = statOnDevice(context.device, path, false);
            std::string bytes = "STAT";
            // The older reply has no error field: all zeros tell the client that the file is
            // missing. Its size has only 32 bits, while the newer reply above carries 64.
            appendLE32(bytes, stat.error ? 0 : uint32_t(stat.info.st_mode));
            appendLE32(bytes, stat.error ? 0 : uint32_t(stat.info.st_size));
            appendLE32(bytes, stat.error ? 0 : uint32_t(stat.info.st_mtime));
            writeAll(socket, bytes);
        } else if (id == "SEND") {
            // Here the text in path still has the mode attached after a comma; the receiver splits
            // it.
            syncReceiveFile(context, socket, path);
        } else if (id == "RECV") {
            syncSendFile(context, socket, path);
        } else if (id == "QUIT") {
            return 0;
        } else {
            syncFail(socket, "unknown command " + std::string(id));
            return 1;
        }
    }
}

// ---- package installer sessions (cmd package install-create/-write/-commit/-abandon) ---

std::string sessionFolder(const Device &device, long session)
{
    // The id alone leads to the folder, which is how a later command in another process finds the
    // session again.
    return device.dataFolder() + "/app/vmdl" + std::to_string(session) + ".tmp";
}

// Marks a folder as an open session and holds its options. The leading dot keeps it out of reach
// of install-write, which refuses names that start with one.
constexpr std::string_view sessionParameters = ".session";

// Prints the error on the stream and leaves by throwing ToolExit, which the session runner in
// startService turns into the child's exit status, 255.
[[noreturn]] void packageException(const std::string &command, const std::string &exception)
{
    writeAll(STDOUT_FILENO, "Exception occurred while executing '" + command + "':\n" + exception + "\n");
    throw ToolExit{255};
}

long sessionArgument(const Device &device, const std::string &command, const std::string &text)
{
    char *end = nullptr;
    // The whole text must be a number: for "12x" the scan stops at the x, end does not point at
    // the terminator, and the id is refused. An empty text would pass that test, hence the
    // separate one.
    const long session = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || session <= 0)
        packageException(command, "java.lang.NumberFormatException: For input string: \"" + text + "\"");
    // An id counts as open only while its options file exists, so a committed or abandoned session
    // is refused here.
    if (!isRegularFile(sessionFolder(device, session) + "/" + std::string(sessionParameters)))
        packageException(command, "java.lang.SecurityException: Caller has no access to session " + std::to_string(session));
    return session;
}

// A new session from install-create's options (also those of a streamed install); its id.
// `size` receives -S.
long createSession(const Device &device, const std::vector<std::string> &words, std::optional<long long> &size)
{
    const std::string &command = words.at(0);
    bool replace = true; // replacing is the default; -R refuses it
    std::string inherit;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &option = words[i];
        // Options whose next word is their value. Only -S and -p are used; the others are accepted
        // and their value skipped.
        const bool takesValue = option == "-S" || option == "-p" || option == "--user" || option == "-i" ||
                                option == "--install-location" || option == "--install-reason";
        // Must come before the branches below, which read the next word without testing that there
        // is one.
        if (takesValue && i + 1 >= words.size())
            packageException(command, "java.lang.IllegalArgumentException: Missing argument for " + option);
        if (option == "-p")
            inherit = words[i + 1];
        else if (option == "-S")
            size = std::atoll(words[i + 1].c_str());
        else if (option == "-R")
            replace = false;
        else if (!takesValue && option != "-r" && option != "-t" && option != "-g" && option != "-d" &&
                 option != "--dont-kill" && option != "--full" && option != "--restrict-permissions")
            packageException(command, "java.lang.IllegalArgumentException: Unknown option " + option);
        // Steps over the value so it is not taken for an option. With install-create -r -S 123,
        // the -S at index 2 sets the size to 123 and the loop goes on at index 4.
        i += takesValue ? 1 : 0;
    }
    std::random_device random;
    long session = 0;
    std::string folder;
    do {
        // The remainder lies in 0 to 2147483646, so ids run from 1 to 2147483647. Zero is left out
        // because sessionArgument refuses it.
        session = long(random() % 2147483647) + 1;
        folder = sessionFolder(device, session);
    } while (exists(folder));
    makeDirectories(folder);
    // Two lines: the replace choice, then the package given with -p, left empty without one.
    // commitSession reads them back in this order.
    writeFileAtomically(folder + "/" + std::string(sessionParameters),
                        std::string(replace ? "replace" : "keep") + "\n" + inherit + "\n");
    return session;
}

// Standard input (exactly `size` bytes when given) into `target`; returns the byte count.
long long streamInto(const std::string &command, const std::string &target, std::optional<long long> size)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        packageException(command, std::string("java.io.IOException: ") + std::strerror(errno));
    long long total = 0;
    char buffer[64 * 1024];
    // With a known size the loop stops at that count without waiting for the end of the input, as
    // a client may keep the stream open while it waits for the answer.
    while (!size || total < *size) {
        // Asks for no more than is left, so nothing after the announced bytes is consumed.
        const size_t want = size ? size_t(std::min<long long>(*size - total, sizeof buffer)) : sizeof buffer;
        const ssize_t got = ::read(STDIN_FILENO, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        writeAll(fd, std::string_view(buffer, size_t(got)));
        total += got;
    }
    ::close(fd);
    if (size && total != *size)
        packageException(command, "java.io.IOException: Short write: expected " + std::to_string(*size) +
                                      " bytes, got " + std::to_string(total));
    return total;
}

// Installs what the session holds, with the installer the stand-in adb uses, and ends it.
int commitSession(const Device &device, long session)
{
    const std::string folder = sessionFolder(device, session);
    const std::string parameters = readFile(folder + "/" + std::string(sessionParameters)).value_or("");
    const bool replace = parameters.starts_with("replace");
    // Takes what follows the first line: "replace\ncom.example.app\n" leaves the package name once
    // trimmed. With no newline, find gives npos, and min turns that into the length, so the result
    // is empty instead of an out-of-range error.
    const std::string inherit = trimmed(parameters.substr(std::min(parameters.find('\n'), parameters.size())));
    std::vector<std::string> apks;
    // Whatever was written into the session counts as a package to install, apart from the options
    // file itself.
    for (const auto &name : listDirectory(folder))
        if (name != sessionParameters)
            apks.push_back(folder + "/" + name);
    int status = 0;
    try {
        if (apks.empty())
            throw InstallFailure("INSTALL_FAILED_INVALID_APK: No packages staged");
        installPackages(device, apks, replace, inherit.empty() ? std::nullopt : std::optional<std::string>(inherit));
        writeAll(STDOUT_FILENO, "Success\n");
    } catch (const InstallFailure &failure) {
        writeAll(STDOUT_FILENO, "Failure [" + std::string(failure.what()) + "]\n");
        status = 1;
    }
    // A refused install ends the session too; a new try needs a new session.
    removeTree(folder);
    return status;
}

// words: what follows "cmd package" (or "pm"), e.g. install-create -S 123 -r -g.
int packageSession(const Context &context, const std::vector<std::string> &words)
{
    const Device &device = context.device;
    const std::string &command = words.at(0);
    std::optional<long long> size;
    if (command == "install-create") {
        const long session = createSession(device, words, size);
        writeAll(STDOUT_FILENO, "Success: created install session [" + std::to_string(session) + "]\n");
        return 0;
    }
    if (command == "install") {
        // A streamed install of one APK (adb install): its size given, its bytes on standard input.
        const long session = createSession(device, words, size);
        // createSession has already made the folder by the time the missing size is seen, so it is
        // removed again.
        if (!size) {
            removeTree(sessionFolder(device, session));
            writeAll(STDOUT_FILENO, "Error: must either specify a package size or an APK file\n");
            return 1;
        }
        streamInto(command, sessionFolder(device, session) + "/base.apk", size);
        return commitSession(device, session);
    }
    if (command == "install-write") {
        // install-write [-S bytes] <session> <name> [path|-]
        size_t at = 1;
        if (at + 1 < words.size() && words[at] == "-S") {
            size = std::atoll(words[at + 1].c_str());
            at += 2;
        }
        // Needs both an id and a name. For install-write -S 2048 71 base.apk - the index is now 3:
        // the id is 71, the name base.apk, and the trailing dash is not looked at, since the data
        // comes from standard input.
        if (at + 1 >= words.size())
            packageException(command, "java.lang.IllegalArgumentException: Missing split name");
        const long session = sessionArgument(device, command, words[at]);
        const std::string &name = words[at + 1];
        // The name is joined to the session's folder, so a slash or a leading dot, which covers
        // "..", is refused: the file has to land inside that folder and not on the options file.
        if (name.empty() || name.find('/') != std::string::npos || name.front() == '.')
            packageException(command, "java.lang.IllegalArgumentException: Invalid name: " + name);
        const long long total = streamInto(command, sessionFolder(device, session) + "/" + name, size);
        writeAll(STDOUT_FILENO, "Success: streamed " + std::to_string(total) + " bytes\n");
        return 0;
    }
    if (command == "install-commit" || command == "install-abandon") {
        if (words.size() < 2)
            packageException(command, "java.lang.IllegalArgumentException: Missing session id");
        const long session = sessionArgument(device, command, words[1]);
        if (command == "install-commit")
            return commitSession(device, session);
        removeTree(sessionFolder(device, session));
        writeAll(STDOUT_FILENO, "Success\n");
        return 0;
    }
    // Not reached through packageSessionWords, which lets only the five commands handled above
    // pass.
    return -1;
}

// The package manager's commands that adbd answers itself; nothing for anything else,
// which then runs in the device's shell.
std::optional<std::vector<std::string>> packageSessionWords(const std::vector<std::string> &words)
{
    // How many leading words to drop, so both spellings give the same result: "pm install-commit
    // 71" and "cmd package install-commit 71" become install-commit 71.
    size_t skip = 0;
    if (words.size() >= 2 && words[0] == "cmd" && words[1] == "package")
        skip = 2;
    else if (words.size() >= 1 && words[0] == "pm")
        skip = 1;
    else
        return std::nullopt;
    static constexpr std::string_view answered[] = {"install", "install-create", "install-write", "install-commit",
                                                    "install-abandon"};
    // The size test comes first because a bare "pm" has no word at this index.
    if (words.size() <= skip || std::find(std::begin(answered), std::end(answered), words[skip]) == std::end(answered))
        return std::nullopt;
    return std::vector<std::string>(words.begin() + long(skip), words.end());
}

// ---- the transport --------------------------------------------------------------------

struct Stream {
    // The host's id for the stream. Our own id is the key under which the stream is stored in its
    // connection.
    uint32_t remote = 0;
    int fd = -1;
    // Stays 0 for a stream that is a plain loopback connection with no child behind it, and
    // closeStream then signals nobody.
    pid_t group = 0; // the service's process group, ended with the stream
    // Bytes from the host that the service has not yet taken. The host gets its OKAY only when
    // this is empty.
    std::string toService;
    // True from each WRTE we send until the host's OKAY, and the service is not read meanwhile.
    bool awaitingOkay = false;
    bool restartsAfter = false; // root/unroot: adbd restarts once this stream has ended
};

struct Connection {
    // Set to -1 when the connection is dropped. The object stays until run removes it, because
    // callers may still hold a reference.
    int fd = -1;
    std::string in, out;
    bool connected = false;
    // The host's CNXN came before the device was online; run answers it once the device is.
    bool connectPending = false;
    uint32_t peerMaxPayload = 4096;
    std::map<uint32_t, Stream> streams;
};

// One client of the text console, with its own session state. When closing is set, run first sends
// what is left in out and only then closes the socket.
struct ConsoleConnection {
    int fd = -1;
    std::string in, out;
    ConsoleSession session;
    bool closing = false;
};

// Runs on one thread, so its state needs no locks, but nothing here may block for long. Helpers
// change buffers and maps, while run does the polling and the removal of dead connections.
class Adbd {
public:
    // Takes over two sockets that are already listening. They are made non-blocking because
    // acceptConnections accepts until nothing is left, and a blocking accept would hang there.
    Adbd(Context context, int consoleListener, int adbListener, int consolePort, std::string avdName)
        : m_context(std::move(context)), m_consoleListener(consoleListener), m_adbListener(adbListener),
          m_consolePort(consolePort), m_avdName(std::move(avdName)), m_tokenPath(consoleAuthTokenPath()),
          m_token(consoleAuthToken(m_tokenPath))
    {
        setNonBlocking(m_consoleListener);
        setNonBlocking(m_adbListener);
    }

    [[noreturn]] void run();

private:
    void acceptConnections();
    void handle(Connection &connection);
    void handlePacket(Connection &connection, uint32_t command, uint32_t arg0, uint32_t arg1, std::string data);
    void open(Connection &connection, uint32_t remote, const std::string &name);
    std::optional<Stream> startService(const std::string &name);
    void closeStream(Connection &connection, uint32_t local, bool tellHost);
    void pumpStreams(Connection &connection);
    void flush(Connection &connection);
    void dropConnection(Connection &connection);
    void handleConsole(ConsoleConnection &console);
    void notifyServer();
    void answerConnect(Connection &connection);

    Context m_context;
    int m_consoleListener, m_adbListener;
    int m_consolePort;
    std::string m_avdName;
    // Must stay declared before m_token: members are initialised in declaration order, and the
    // token is read using this path.
    std::string m_tokenPath;
    std::optional<std::string> m_token;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<ConsoleConnection>> m_consoles;
    // Counts up across all connections. It starts at 1, since a local id of 0 is what open sends
    // to refuse a stream.
    uint32_t m_nextLocal = 1;
    // Goes from false to true once and is not cleared, not even by the restart after root.
    bool m_online = false;
    // Deadlines on the monotonic clock, empty when nothing is due. The first drops all
    // connections, the second tells the adb server about the device again.
    std::optional<double> m_restartAt, m_notifyAt;
};

// Called at once for a device that is online, or later from run for hosts that were left waiting.
// Until it has run, the connection's OPEN packets are ignored.
void Adbd::answerConnect(Connection &connection)
{
    connection.connectPending = false;
    connection.connected = true;
    connection.out += packet(A_CNXN, A_VERSION, maxPayload, std::string(banner) + std::string(features));
}

void Adbd::notifyServer()
{
    // As the emulator tells the adb server it exists: one request, no answer awaited.
    const char *port = std::getenv("ANDROID_ADB_SERVER_PORT");
    const int serverPort = port && *port ? std::atoi(port) : 5037;
    const int fd = connectLoopback(serverPort);
    if (fd < 0)
        return;
    // The device's adb port is one above its console port. For console port 5554 the request is
    // host:emulator:5555, 18 characters, so it is sent with the length 0012 in front, in
    // hexadecimal.
    const std::string request = "host:emulator:" + std::to_string(m_consolePort + 1);
    char length[5];
    std::snprintf(length, sizeof length, "%04zx", request.size());
    writeAll(fd, std::string(length) + request);
    ::close(fd);
}

void Adbd::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(m_adbListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        // Sends small packets without delay. An OKAY is only 24 bytes and the host waits for it
        // before sending more.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        m_connections.push_back(std::move(connection));
    }
    for (;;) {
        const int fd = ::accept4(m_consoleListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        auto console = std::make_unique<ConsoleConnection>(
            ConsoleConnection{fd, {}, {}, ConsoleSession(m_token, m_tokenPath, m_avdName), false});
        // Only queued here; run sends it on its next turn.
        console->out = console->session.greeting();
        m_consoles.push_back(std::move(console));
    }
}

// Turns a service name into a running stream, or into nothing when the name is unknown or the
// service could not start. The stream's descriptor must be a socket, since pumpStreams uses send
// and recv on it.
std::optional<Stream> Adbd::startService(const std::string &name)
{
    const Context &context = m_context;
    Stream stream;
    // Fills in the stream declared above and returns a copy, so flags set on it before this call,
    // such as restartsAfter, go along.
    auto spawn = [&](const std::function<int(int)> &body) -> std::optional<Stream> {
        pid_t child = 0;
        stream.fd = spawnService(body, child);
        stream.group = child;
        if (stream.fd < 0)
            return std::nullopt;
        return stream;
    };
    auto runPackageSession = [&](const std::vector<std::string> &words) {
        return spawn([&context, words](int) {
            // Logged as a package command of cmd even when the client wrote pm, since that prefix
            // is gone from the words by now.
            std::vector<std::string> journaled{"package"};
            journaled.insert(journaled.end(), words.begin(), words.end());
            context.home.journal("cmd", journaled, "device-journal.log");
            try {
                return packageSession(context, words);
            } catch (const ToolExit &exit) {
                return exit.status;
            }
        });
    };
    auto runCommand = [&](const std::string &command, bool protocol) -> std::optional<Stream> {
        if (const auto session = packageSessionWords(shellWords(command)))
            return runPackageSession(*session);
        if (protocol)
            return spawn([&context, command](int socket) { return shellV2(context, command, socket); });
        return spawn([&context, command](int) -> int { rawShell(context, command); });
    };

    // shell[,v2][,raw|,pty][,TERM=...]:<command>   exec:<command>
    if (name.starts_with("shell")) {
        const size_t colon = name.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        // What lies between the word shell and the first colon. For "shell,v2,raw:ls a:b" the
        // options are ",v2,raw" and the command is "ls a:b", its own colon kept.
        const std::string options = name.substr(5, colon - 5);
        const bool v2 = options.find(",v2") != std::string::npos;
        return runCommand(name.substr(colon + 1), v2);
    }
    if (name.starts_with("exec:"))
        return runCommand(name.substr(5), false);
    if (name.starts_with("abb_exec:")) {
        // The service and its arguments, each as it is, separated by NULs.
        std::vector<std::string> words{"cmd"};
        // Built twice over: a list of words for the installer check, and a quoted line for the
        // shell, in which each argument stays one word.
        std::string command = "cmd";
        for (size_t at = 9; at <= name.size();) {
            // Without a further NUL, find gives npos and min ends the word at the end of the name;
            // at then passes the size and the loop stops.
            const size_t end = std::min(name.find('\0', at), name.size());
            words.push_back(name.substr(at, end - at));
            command += " " + shellQuoted(words.back());
            at = end + 1;
        }
        if (const auto session = packageSessionWords(words))
            return runPackageSession(*session);
        return runCommand(command, false);
    }
    if (name == "sync:")
        return spawn([&context](int socket) { return syncService(context, socket); });
    if (name == "root:" || name == "unroot:") {
        const bool root = name == "root:";
        const bool already = context.device.isRooted() == root;
        if (!already) {
            if (root)
                context.device.setMarker("rooted");
            else
                ::unlink((context.device.runFolder() + "/rooted").c_str());
        }
        // Only a real change of state needs the restart. Set before spawn, which copies the
        // stream.
        stream.restartsAfter = !already;
        const std::string answer = root ? (already ? "adbd is already running as root\n" : "restarting adbd as root\n")
                                        : (already ? "adbd not running as root\n" : "restarting adbd as non root\n");
        return spawn([answer](int socket) { return writeAll(socket, answer) ? 0 : 1; });
    }
    if (name.starts_with("localabstract:")) {
        // The only abstract sockets the device has are its WebViews' DevTools sockets.
        const auto port = webViewPort(context.device, std::string_view(name).substr(14));
        // A direct connection to the DevTools port instead of a child, so bytes pass between the
        // host and that port untouched.
        stream.fd = port ? connectLoopback(*port) : -1;
        if (stream.fd < 0)
            return std::nullopt;
        return stream;
    }
    return std::nullopt;
}

void Adbd::open(Connection &connection, uint32_t remote, const std::string &name)
{
    std::optional<Stream> stream;
    // Whatever goes wrong while starting counts as a refusal, so one bad request does not end adbd
    // for the other streams.
    try {
        stream = startService(name);
    } catch (const std::exception &) {
        stream.reset();
    }
    if (!stream) {
        // Without an OKAY first, a CLSE with our id as 0 tells the host that the stream did not
        // open.
        connection.out += packet(A_CLSE, 0, remote);
        return;
    }
    stream->remote = remote;
    // Affects only adbd's end. The child's end of the pair keeps its own flags and stays blocking,
    // as writeAll there expects.
    setNonBlocking(stream->fd);
    const uint32_t local = m_nextLocal++;
    connection.streams.emplace(local, std::move(*stream));
    connection.out += packet(A_OKAY, local, remote);
}

// tellHost is set when the service ended by itself; a stream closed by the host, or lost with its
// connection, needs no CLSE. An unknown id is ignored, so a CLSE that crosses ours does no harm.
// Callers must not use the stream or an iterator to it afterwards.
void Adbd::closeStream(Connection &connection, uint32_t local, bool tellHost)
{
    const auto it = connection.streams.find(local);
    if (it == connection.streams.end())
        return;
    Stream &stream = it->second;
    if (tellHost)
        connection.out += packet(A_CLSE, local, stream.remote);
    ::close(stream.fd);
    // The negative id reaches what the service started as well, not just the service.
    if (stream.group > 0)
        ::kill(-stream.group, SIGHUP);
    // The delay of 0.1 s gives the answer and the CLSE time to be sent before run drops the
    // connection.
    if (stream.restartsAfter) {
        // As adbd restarts after root: the transport drops, and the device comes back.
        m_restartAt = monotonicSeconds() + 0.1;
    }
    connection.streams.erase(it);
}

// In stream packets arg0 is the sender's id and arg1 the receiver's, so our streams are looked up
// by arg1. CNXN uses arg1 for the largest body the host accepts.
void Adbd::handlePacket(Connection &connection, uint32_t command, uint32_t arg0, uint32_t arg1, std::string data)
{
    switch (command) {
    case A_CNXN:
        // A new connect resets the transport.
        while (!connection.streams.empty())
            closeStream(connection, connection.streams.begin()->first, false);
        connection.peerMaxPayload = std::min(arg1, maxPayload);
        if (m_online)
            answerConnect(connection);
        else
            connection.connectPending = true;
        return;
    case A_OPEN:
        if (connection.connected) {
            // The name ends with a NUL; abb_exec's arguments are separated by more of them.
            while (!data.empty() && data.back() == '\0')
                data.pop_back();
            open(connection, arg0, data);
        }
        return;
    case A_WRTE: {
        const auto it = connection.streams.find(arg1);
        if (it == connection.streams.end()) {
            // The stream may have ended while this data was on its way. The CLSE, with the ids
            // swapped to our point of view, tells the host to stop.
            connection.out += packet(A_CLSE, arg1, arg0);
            return;
        }
        it->second.toService += data;
        // Tries at once instead of waiting for the next turn of the loop, so the OKAY can follow
        // quickly. It may close streams, so the iterator is not used after it.
        pumpStreams(connection);
        return;
    }
    case A_OKAY: {
        const auto it = connection.streams.find(arg1);
        if (it != connection.streams.end())
            it->second.awaitingOkay = false;
        return;
    }
    case A_CLSE:
        closeStream(connection, arg1, false);
        return;
    default:
        return; // AUTH and anything else: this device does not ask for keys
    }
}

void Adbd::pumpStreams(Connection &connection)
{
    // Closing erases from the map being walked, which would break the loop, so ended streams are
    // noted and closed afterwards.
    std::vector<uint32_t> ended;
    for (auto &[local, stream] : connection.streams) {
        // Into the service: the host's data, acknowledged once all of it was taken.
        if (!stream.toService.empty()) {
            // May take only part. The rest stays queued, and with no OKAY the host holds back its
            // next WRTE, which limits what gathers here.
            const ssize_t written = ::send(stream.fd, stream.toService.data(), stream.toService.size(), MSG_NOSIGNAL);
            if (written > 0)
                stream.toService.erase(0, size_t(written));
            else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                stream.toService.clear();
            // Also true when a send error discarded the data: the host gets its OKAY and is not
            // left waiting, and the end of the stream is found on the reading side.
            if (stream.toService.empty())
                connection.out += packet(A_OKAY, local, stream.remote);
        }
        // Out of the service: one WRTE at a time, each waiting for the host's OKAY.
        if (!stream.awaitingOkay && connection.out.size() < 4 * maxPayload) {
            // At most what the host accepts and at most 256 KiB: 4096 bytes before a CNXN, 262144
            // for a host that takes 1 MiB.
            std::string buffer(std::min<size_t>(connection.peerMaxPayload, 256 * 1024), '\0');
            const ssize_t got = ::recv(stream.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                buffer.resize(size_t(got));
                connection.out += packet(A_WRTE, local, stream.remote, buffer);
                stream.awaitingOkay = true;
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                ended.push_back(local);
            }
        }
    }
    for (const uint32_t local : ended)
        closeStream(connection, local, true);
}

// Sends until the buffer is empty or the socket is full; the rest waits for the POLLOUT that run
// asks for. A broken socket drops the connection in here, so callers must look at fd again before
// using it.
void Adbd::flush(Connection &connection)
{
    while (!connection.out.empty()) {
        const ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            dropConnection(connection);
            return;
        }
        connection.out.erase(0, size_t(sent));
    }
}

// Leaves an empty shell with fd -1 for run to erase. Calling it again on the same connection does
// nothing.
void Adbd::dropConnection(Connection &connection)
{
    while (!connection.streams.empty())
        closeStream(connection, connection.streams.begin()->first, false);
    if (connection.fd >= 0)
        ::close(connection.fd);
    connection.fd = -1;
    connection.out.clear();
}

void Adbd::handle(Connection &connection)
{
    char buffer[64 * 1024];
    // Reads until the socket has no more, then handles all complete packets. If the host closed
    // the connection, it is dropped before any packets read in the same pass are handled.
    for (;;) {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            connection.in.append(buffer, size_t(got));
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            dropConnection(connection);
            return;
        }
        break;
    }
    while (connection.in.size() >= headerSize) {
        const char *header = connection.in.data();
        const uint32_t command = readLE32(header), length = readLE32(header + 12), magic = readLE32(header + 20);
        // With a wrong check word or an oversized length, there is no telling where the next
        // packet starts, so the connection is given up.
        if (magic != (command ^ 0xffffffffu) || length > maxPayload) {
            dropConnection(connection);
            return;
        }
        // A header announcing 5 bytes needs 29 in the buffer; until then the header stays in place
        // and is parsed again on the next read.
        if (connection.in.size() < headerSize + length)
            break;
        std::string data = connection.in.substr(headerSize, length);
        // header points into the input buffer, so the arguments and the body must be taken before
        // the erase below moves its contents.
        const uint32_t arg0 = readLE32(header + 4), arg1 = readLE32(header + 8);
        connection.in.erase(0, headerSize + length);
        handlePacket(connection, command, arg0, arg1, std::move(data));
    }
}

void Adbd::handleConsole(ConsoleConnection &console)
{
    char buffer[4096];
    // One read per call is enough: if more is waiting, the next poll reports the socket again.
    const ssize_t got = ::recv(console.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        console.closing = true;
        return;
    }
    if (got > 0)
        console.in.append(buffer, size_t(got));
    size_t end;
    // Handles whole lines only and keeps an unfinished one for the next read. After a reply that
    // closes the session, further lines are left unanswered.
    while (!console.closing && (end = console.in.find('\n')) != std::string::npos) {
        std::string line = console.in.substr(0, end);
        console.in.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const ConsoleSession::Reply reply = console.session.answer(line);
        console.out += reply.text;
        if (reply.kill)
            ::kill(::getppid(), SIGUSR1); // the emulator ends, and this console with it
        if (reply.close && !reply.kill)
            console.closing = true;
    }
}

// Each turn handles timers, moves stream data, sends output, removes the dead, polls, and then
// reads. Removal has to come before the poll list is built and not after it, because results are
// matched to connections by position.
void Adbd::run()
{
    for (;;) {
        // Reap what services ended; their streams end when their sockets close.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const double now = monotonicSeconds();
        if (!m_online && m_context.device.isOnline()) {
            m_online = true;
            for (auto &connection : m_connections)
                if (connection->connectPending)
                    answerConnect(*connection);
            notifyServer();
        }
        if (m_restartAt && now >= *m_restartAt) {
            m_restartAt.reset();
            for (auto &connection : m_connections)
                dropConnection(*connection);
            // The server is told again 0.2 s after the drop, so that it connects to the device
            // anew.
            m_notifyAt = now + 0.2;
        }
        if (m_notifyAt && now >= *m_notifyAt) {
            m_notifyAt.reset();
            notifyServer();
        }
        for (auto &connection : m_connections)
            if (connection->fd >= 0) {
                // Stream events are not looked up after the poll: they only wake the loop, and all
                // streams are tried here. The flush follows, so that new packets leave in the same
                // turn.
                pumpStreams(*connection);
                flush(*connection);
            }
        std::erase_if(m_connections, [](const auto &connection) { return connection->fd < 0; });
        for (auto &console : m_consoles) {
            while (!console->out.empty()) {
                const ssize_t sent = ::send(console->fd, console->out.data(), console->out.size(), MSG_NOSIGNAL);
                if (sent <= 0) {
                    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    console->out.clear();
                    console->closing = true;
                    break;
                }
                console->out.erase(0, size_t(sent));
            }
        }
        // A closing console stays until its last text is sent; a failed send has emptied the
        // buffer, so it goes too.
        std::erase_if(m_consoles, [](const auto &console) {
            if (!console->closing || !console->out.empty())
                return false;
            ::close(console->fd);
            return true;
        });

        // The order is fixed: two listeners, then each connection followed by its streams, then
        // the consoles. With two connections of 3 and 0 streams, they sit at 2 and 6, the streams
        // at 3 to 5, and the consoles start at 7.
        std::vector<pollfd> watched{{m_adbListener, POLLIN, 0}, {m_consoleListener, POLLIN, 0}};
        for (const auto &connection : m_connections) {
            watched.push_back({connection->fd, short(POLLIN | (connection->out.empty() ? 0 : POLLOUT)), 0});
            // A stream is read only when its data can go out, so a slow host does not make this spin.
            const bool roomOut = connection->out.size() < 4 * maxPayload;
            for (const auto &[local, stream] : connection->streams)
                watched.push_back({stream.fd, short((stream.awaitingOkay || !roomOut ? 0 : POLLIN) |
                                                    (stream.toService.empty() ? 0 : POLLOUT)), 0});
        }
        for (const auto &console : m_consoles)
            watched.push_back({console->fd, short(POLLIN | (console->out.empty() ? 0 : POLLOUT)), 0});
        // Short while waiting for the device or a restart, so those are seen at once.
        const int timeout = (!m_online || m_restartAt || m_notifyAt) ? 20 : 250;
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
            throw ToolError(std::string("adbd: poll failed: ") + std::strerror(errno));
        size_t at = 2;
        for (auto &connection : m_connections) {
            const short events = watched[at++].revents;
            // Skips this connection's streams by their present number, so it must come before
            // handle, which can open or close some.
            at += connection->streams.size();
            if (connection->fd >= 0 && (events & (POLLIN | POLLHUP | POLLERR)))
                handle(*connection);
        }
        for (auto &console : m_consoles)
            if (watched[at++].revents & (POLLIN | POLLHUP | POLLERR))
                handleConsole(*console);
        // Last, so the descriptors polled above still line up with the connections.
        if (watched[0].revents || watched[1].revents)
            acceptConnections();
    }
}

}

// Binds two neighbouring loopback ports, console first and adb one above, such as 5554 and 5555.
// It is both or neither: if the second fails, the first is closed, error names the port and the
// reason, and default ports are returned.
EmulatorPorts bindEmulatorPorts(int consolePort, std::string &error)
{
    EmulatorPorts ports;
    int *targets[] = {&ports.console, &ports.adb};
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the port be bound again while old connections on it are still in TIME_WAIT, as
        // after a quick restart.
        const int one = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(consolePort + i));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            // Built before the close calls, which could overwrite errno.
            error = "127.0.0.1:" + std::to_string(consolePort + i) + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            if (ports.console >= 0)
                ::close(ports.console);
            return {};
        }
        *targets[i] = fd;
    }
    return ports;
}

void setDeviceExecutable(std::string path) { s_deviceExecutable = std::move(path); }

// Returns the child's id, or 0 when the ports are not bound, no executable was set or the fork
// failed.
pid_t startAdbd(const Home &home, const EmulatorPorts &ports, int consolePort, const std::string &avdName)
{
    if (!ports.bound() || s_deviceExecutable.empty())
        return 0;
    // A fresh environment instead of the caller's, so adbd sees only what is listed here and the
    // few names copied below. adbdMain reads the port and the AVD name back from it.
    std::vector<std::string> environment{
        "PATH=/system/bin:/usr/bin:/bin",
        "KESTRELYN_SIMULATOR_HOME=" + home.path(),
        std::string(serviceEnvironmentVariable) + "=" + adbdName,
        "KESTRELYN_ADBD_CONSOLE_PORT=" + std::to_string(consolePort),
        "KESTRELYN_ADBD_AVD=" + avdName,
    };
    // Copied only when set, so adbd can tell an unset variable from an empty one.
    for (const char *inherited : {"HOME", "ANDROID_ADB_SERVER_PORT", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = std::getenv(inherited))
            environment.push_back(std::string(inherited) + "=" + value);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child > 0 ? child : 0;
    followParent(parent);
    // The order of the descriptors matters: adbdMain expects the console socket as 3 and the adb
    // socket as 4.
    execService(s_deviceExecutable, adbdName, std::move(environment), {ports.console, ports.adb});
}

int adbdMain()
{
    ::unsetenv(serviceEnvironmentVariable);
    const Home home = Home::resolve();
    const char *port = std::getenv("KESTRELYN_ADBD_CONSOLE_PORT");
    const char *avd = std::getenv("KESTRELYN_ADBD_AVD");
    // The values are turned into a number and a string before the variables are removed, since
    // pointers from getenv may not outlive unsetenv. Without a port, the usual first console port
    // 5554 is assumed.
    const int consolePort = port ? std::atoi(port) : 5554;
    // The device's services reach the shell with these taken out of their environment.
    const std::string avdName = avd ? avd : "";
    ::unsetenv("KESTRELYN_ADBD_CONSOLE_PORT");
    ::unsetenv("KESTRELYN_ADBD_AVD");
    Adbd adbd(Context{home, Device(home)}, 3, 4, consolePort, avdName);
    adbd.run();
}

}
