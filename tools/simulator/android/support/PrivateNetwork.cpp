/*
 * Gives a caller its own loopback-only network and cleans up the adb servers left in it. Processes
 * are matched to a network by comparing their /proc namespace links, and adb servers are then
 * picked out by their executable. The machine's own network gives an empty list, so ending servers
 * there does nothing.
 */
#include "PrivateNetwork.h"

#include "LauncherError.h"
#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// "net:[<inode>]"; read as it is (QFile::symLinkTarget would make a path of it).
QByteArray networkOf(const QString &pid)
{
    char target[64];
    // readlink adds no terminating zero, so the returned length bounds the text.
    const ssize_t length = ::readlink(QStringLiteral("/proc/%1/ns/net").arg(pid).toUtf8().constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    // Unequal sizes settle it before either file is opened or read.
    return first.size() == second.size() && first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) &&
           first.readAll() == second.readAll();
}

QList<qint64> adbServersHere()
{
    const QString adb = QFileInfo(realAdbExecutable()).canonicalFilePath();
    QList<qint64> pids;
    for (const qint64 pid : processesInThisNetwork()) {
        // The SDK's copy counts too: same program, another path.
        const QString exe = ProcessTable::executable(pid_t(pid));
        if (exe == adb || (exe.endsWith(QStringLiteral("/platform-tools/adb")) && sameContent(exe, adb)))
            pids << pid;
    }
    return pids;
}
}

QList<qint64> processesInThisNetwork()
{
    const QByteArray here = networkOf(QStringLiteral("self"));
    QList<qint64> pids;
    if (here.isEmpty() || here == networkOf(QStringLiteral("1")))
        return pids; // the machine's own network: not ours to list

    for (const pid_t pid : ProcessTable::processesOfCurrentUser())
        if (networkOf(QString::number(pid)) == here)
            pids << pid;
    return pids;
}

void enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        throw SystemError(QStringLiteral("Could not make a network namespace: ") + QString::fromLocal8Bit(std::strerror(errno)));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting the two bits keeps the others; the chain stops at
    // the first failure, leaving its errno.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // Saved here because close may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!up)
        throw SystemError(QStringLiteral("Could not bring up the loopback interface: ") + QString::fromLocal8Bit(std::strerror(error)));
}

QString realAdbExecutable() { return QStringLiteral(KESTRELYN_REAL_ADB); }

int endAdbServersInThisNetwork(const QString &serverPort)
{
    // With no server running there is nothing to ask, and no client is started.
    if (adbServersHere().isEmpty())
        return 0;
    QProcess kill;
    kill.start(realAdbExecutable(), {QStringLiteral("-P"), serverPort, QStringLiteral("kill-server")});
    kill.waitForFinished(10000);
    // The server may outlive the command briefly, so it gets 100 checks 20 ms apart, about two
    // seconds, before SIGKILL.
    for (int i = 0; i < 100 && !adbServersHere().isEmpty(); ++i)
        QThread::msleep(20);
    const QList<qint64> left = adbServersHere();
    for (const qint64 pid : left)
        ::kill(pid_t(pid), SIGKILL);
    return int(left.size());
}
