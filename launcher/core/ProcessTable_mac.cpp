/*
 * Answers questions about other processes through sysctl and libproc, keeping nothing between
 * calls. The lists are fetched in two steps, first asking for the size and then filling a buffer
 * with some room to spare, since the system may change in between. Calls that fill a fixed
 * structure count as failed unless they return its full size. Failures come back as empty, false,
 * zero or, for the group, -1.
 */
#include "ProcessTable.h"

#include <QFile>

#include <libproc.h>
#include <sys/proc_info.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace ProcessTable {

QByteArray commandLine(pid_t pid)
{
    // KERN_PROCARGS2 answers: argc as an int, the executable's path, NUL padding, then the
    // arguments and the environment, each NUL-terminated.
    int argumentsMaximum = 0;
    // sysctl reads the buffer's capacity from `size` and writes back the length it filled, so it
    // is set anew before the second call.
    size_t size = sizeof(argumentsMaximum);
    int maximumRequest[] = {CTL_KERN, KERN_ARGMAX};
    if (::sysctl(maximumRequest, 2, &argumentsMaximum, &size, nullptr, 0) == 0 && argumentsMaximum > 0) {
        std::vector<char> buffer(size_t(argumentsMaximum));
        size = buffer.size();
        int request[] = {CTL_KERN, KERN_PROCARGS2, int(pid)};
        // The answer must hold more than the argument count, or there is nothing after it to
        // parse.
        if (::sysctl(request, 3, buffer.data(), &size, nullptr, 0) == 0 && size > sizeof(int)) {
            int count = 0;
            std::memcpy(&count, buffer.data(), sizeof(count));
            const char *cursor = buffer.data() + sizeof(int);
            // Bounds the parsing by what was written, not by the much larger buffer.
            const char *end = buffer.data() + size;
            cursor = static_cast<const char *>(std::memchr(cursor, '\0', size_t(end - cursor))); // past the path
            // memchr gives null when the path has no terminator; this loop and the next then do
            // nothing, and the executable's path is used instead.
            while (cursor && cursor < end && *cursor == '\0')
                ++cursor;
            QByteArray arguments;
            // `count` keeps the environment out, which follows without a marker: with count 2,
            // "a", "-x", "HOME=/u" gives "a" and "-x", each with its NUL.
            for (int index = 0; cursor && cursor < end && index < count; ++index) {
                const char *terminator = static_cast<const char *>(std::memchr(cursor, '\0', size_t(end - cursor)));
                // An argument cut off by the end of the buffer is dropped, not returned in part.
                if (!terminator)
                    break;
                arguments.append(cursor, terminator - cursor).append('\0');
                cursor = terminator + 1;
            }
            if (!arguments.isEmpty())
                return arguments;
        }
    }
    // A process whose arguments are not readable is still known by its executable.
    char path[PROC_PIDPATHINFO_MAXSIZE] = {};
    if (::proc_pidpath(int(pid), path, sizeof(path)) > 0)
        return QByteArray(path) + '\0';
    return {};
}

bool holdsFile(pid_t pid, const QString &file)
{
    struct stat target {};
    if (::stat(QFile::encodeName(file).constData(), &target) != 0)
        return false;
    // With no buffer the call returns the bytes needed, not a number of descriptors: 80 bytes at 8
    // each are 10 entries, and 26 are allocated.
    const int needed = ::proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, nullptr, 0);
    if (needed <= 0)
        return false;
    // Room for descriptors opened between the two calls.
    std::vector<proc_fdinfo> descriptors(size_t(needed) / sizeof(proc_fdinfo) + 16);
    const int filled = ::proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, descriptors.data(),
                                      int(descriptors.size() * sizeof(proc_fdinfo)));
    if (filled <= 0)
        return false;
    // Drops the spare entries the second call did not fill, which would otherwise be examined as
    // descriptor 0.
    descriptors.resize(size_t(filled) / sizeof(proc_fdinfo));
    for (const proc_fdinfo &descriptor : descriptors) {
        // Sockets, pipes and the like have no vnode to compare.
        if (descriptor.proc_fdtype != PROX_FDTYPE_VNODE)
            continue;
        vnode_fdinfowithpath vnode {};
        // A short answer means the descriptor could not be examined, for instance because it was
        // closed after the listing; the others are still checked.
        if (::proc_pidfdinfo(int(pid), descriptor.proc_fd, PROC_PIDFDVNODEPATHINFO, &vnode, int(sizeof(vnode))) !=
            int(sizeof(vnode)))
            continue;
        const vinfo_stat &info = vnode.pvip.vip_vi.vi_stat;
        if (dev_t(info.vst_dev) == target.st_dev && ino_t(info.vst_ino) == target.st_ino)
            return true;
    }
    return false;
}

QList<pid_t> processesOfCurrentUser()
{
    const uid_t user = ::getuid();
    const int needed = ::proc_listpids(PROC_UID_ONLY, user, nullptr, 0);
    if (needed <= 0)
        return {};
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(size_t(needed) / sizeof(pid_t) + 64);
    // Returns bytes as well, hence the division in the loop; a failure makes the loop body run
    // zero times.
    const int filled = ::proc_listpids(PROC_UID_ONLY, user, pids.data(), int(pids.size() * sizeof(pid_t)));
    QList<pid_t> processes;
    for (size_t index = 0; filled > 0 && index < size_t(filled) / sizeof(pid_t); ++index)
        if (pids[index] > 0 && pids[index] != ::getpid())
            processes << pids[index];
    return processes;
}

quint64 startTime(pid_t pid)
{
    proc_bsdinfo info {};
    if (::proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, int(sizeof(info))) != int(sizeof(info)))
        return 0;
    // Seconds and microseconds are joined into one number, so two processes started within the
    // same second still differ: 5 s and 20 µs give 5000020.
    return quint64(info.pbi_start_tvsec) * 1000000 + quint64(info.pbi_start_tvusec);
}

pid_t processGroup(pid_t pid) { return ::getpgid(pid); }

QString executable(pid_t pid)
{
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int length = ::proc_pidpath(int(pid), path, sizeof(path));
    // The returned length bounds the conversion, so the buffer needs no clearing first.
    return length > 0 ? QString::fromUtf8(path, length) : QString();
}

pid_t parent(pid_t pid)
{
    proc_bsdinfo info {};
    if (::proc_pidinfo(int(pid), PROC_PIDTBSDINFO, 0, &info, int(sizeof(info))) != int(sizeof(info)))
        return 0;
    return pid_t(info.pbi_ppid);
}

}
