/*
 * Answers questions about other processes from /proc, with one or more file reads per call and
 * nothing kept between calls. A process can end at any moment, so a file that cannot be opened
 * gives an empty or zero answer instead of an error. Start time and parent both come from the stat
 * line through statField.
 */
#include "ProcessTable.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Field `number` (counted from 1, as proc(5) does) of /proc/<pid>/stat; empty when the process
// is gone. Fields are counted after the command name's closing parenthesis, since the name
// itself may hold spaces and parentheses.
QByteArray statField(pid_t pid, int number)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // For "7 (a) b) S 1 7" the last parenthesis is the one before S. Skipping it and the space
    // leaves "S 1 7", so field 4 is item 1 of the split, the parent 1.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    // After the name: the state is field 3.
    return stat.mid(close + 2).split(' ').value(number - 3);
}
}

namespace ProcessTable {

QByteArray commandLine(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool holdsFile(pid_t pid, const QString &file)
{
    struct stat target {};
    if (::stat(QFile::encodeName(file).constData(), &target) != 0)
        return false;
    const QString directory = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links, some to sockets, pipes or devices, which QDir lists only with the
    // System flag.
    const QStringList descriptors = QDir(directory).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &descriptor : descriptors) {
        struct stat info {};
        // stat follows the link to the open file itself, so another path to the same inode matches
        // too.
        if (::stat(QFile::encodeName(directory + QLatin1Char('/') + descriptor).constData(), &info) == 0 &&
            info.st_dev == target.st_dev && info.st_ino == target.st_ino)
            return true;
    }
    return false;
}

QList<pid_t> processesOfCurrentUser()
{
    QList<pid_t> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        // Names that are not numbers, such as "sys", are not processes.
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || pid == ::getpid())
            continue;
        struct stat info {};
        // The owner of the /proc folder tells whose process it is. One that ended since the
        // listing fails here and is left out.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) == 0 && info.st_uid == ::getuid())
            processes << pid;
    }
    return processes;
}

// Field 22 counts clock ticks since boot; an empty field converts to 0.
quint64 startTime(pid_t pid) { return statField(pid, 22).toULongLong(); }

pid_t processGroup(pid_t pid) { return ::getpgid(pid); }

QString executable(pid_t pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The kernel adds this ten-character suffix once the file has been unlinked.
    if (target.endsWith(QStringLiteral(" (deleted)")))
        target.chop(10);
    return target;
}

pid_t parent(pid_t pid) { return pid_t(statField(pid, 4).toInt()); }

}
