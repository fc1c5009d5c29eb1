/*
 * Lets one launcher at a time use a data folder, by an flock on a file in it, and ends children
 * left over from a dead launcher. The lock belongs to the open file, which children given the
 * descriptor share, so it stays taken until the last of them is gone. A record file beside it
 * names the launcher and its children; acquire reads it to tell a living launcher from orphans,
 * and recordChild, refreshChild and forgetChild keep it current.
 */
#include "DataRootLock.h"

#include "FileOperations.h"
#include "LauncherError.h"
#include "ProcessTable.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {
struct RecordedProcess {
    QByteArray role;
    pid_t pid = 0;
    bool groupLeader = false;
    QByteArray commandLine;
};

// Each row is role, pid, leader flag and command line in hex, which keeps spaces and line breaks
// out of the fields. "child 4321 1 7368" is process 4321, a group leader, run as "sh". A missing
// file gives an empty list, and malformed rows are skipped.
QList<RecordedProcess> readRecord(const QString &file)
{
    QList<RecordedProcess> processes;
    QFile record(file);
    if (!record.open(QIODevice::ReadOnly))
        return processes;
    for (const QByteArray &line : record.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4)
            continue;
        bool ok = false;
        const pid_t pid = pid_t(fields[1].toInt(&ok));
        // Pids up to 1 must not get through: negated for a group kill, 1 would become -1, which
        // signals every process the user may signal.
        if (ok && pid > 1)
            processes << RecordedProcess{fields[0], pid, fields[2] == "1", QByteArray::fromHex(fields[3])};
    }
    return processes;
}

// Signal 0 only tests existence; EPERM means the process exists but belongs to someone else.
bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The recorded process is still the one we started: alive, same command line, holding the lock.
bool isStillOurs(const RecordedProcess &process, const QString &lockFile)
{
    // The pid alone proves nothing, as the system may have given it to another process since.
    return isAlive(process.pid) && !process.commandLine.isEmpty() &&
           ProcessTable::commandLine(process.pid) == process.commandLine && ProcessTable::holdsFile(process.pid, lockFile);
}

// Every process of this user with the lock file open.
QList<pid_t> lockHolders(const QString &lockFile)
{
    QList<pid_t> holders;
    for (pid_t pid : ProcessTable::processesOfCurrentUser())
        if (ProcessTable::holdsFile(pid, lockFile))
            holders << pid;
    return holders;
}

bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }
}

DataRootLock::DataRootLock(QString root, UniqueFd fd) : m_root(std::move(root)), m_fd(std::move(fd)) {}

DataRootLock::~DataRootLock()
{
    // Our children are gone or about to be: the next launcher starts from an empty record.
    QFile::remove(m_root + QLatin1Char('/') + QLatin1String(recordFileName));
}

std::shared_ptr<DataRootLock> DataRootLock::acquire(const QString &root, milliseconds bound)
{
    FileOperations::createDirectory(root);
    const QString lockFile = root + QLatin1Char('/') + QLatin1String(lockFileName);
    const QString recordFile = root + QLatin1Char('/') + QLatin1String(recordFileName);
    UniqueFd fd(::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not open ") + lockFile, errno);

    int ended = 0;
    if (!tryLock(fd.get())) {
        const QList<RecordedProcess> recorded = readRecord(recordFile);
        // The whole record is searched for a living launcher before anything is killed, so a
        // running launcher's children are left alone.
        for (const auto &process : recorded)
            if (process.role == "launcher" && isStillOurs(process, lockFile))
                throw LauncherError::process(
                    QStringLiteral("Another Kestrelyn is using this data folder. Quit it and try again."));
        // The launcher that held the lock is dead; what still holds it are its children.
        for (const auto &process : recorded) {
            if (process.role == "child" && isStillOurs(process, lockFile)) {
                ::kill(process.groupLeader ? -process.pid : process.pid, SIGKILL);
                ++ended;
            }
        }
        const auto deadline = steady_clock::now() + bound;
        auto lastSweep = steady_clock::now();
        // A killed process lets go of the lock only once it is really gone, so this retries every
        // 20 ms. The first sweep waits over 500 ms, which gives the children killed above time to
        // disappear.
        while (!tryLock(fd.get())) {
            if (steady_clock::now() >= deadline)
                throw LauncherError::process(
                    QStringLiteral("Another Kestrelyn is using this data folder. Quit it and try again."));
            // Children of children, or one killed before it was recorded, still hold it.
            if (steady_clock::now() - lastSweep > milliseconds(500)) {
                for (pid_t pid : lockHolders(lockFile)) {
                    ::kill(pid, SIGKILL);
                    ++ended;
                }
                lastSweep = steady_clock::now();
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    std::shared_ptr<DataRootLock> lock(new DataRootLock(root, std::move(fd)));
    lock->m_endedOrphans = ended;
    std::lock_guard guard(lock->m_recordLock);
    lock->writeRecord();
    return lock;
}

// Call this after the child's exec, or the command line stored would be that of the forked
// launcher and would not match later.
void DataRootLock::recordChild(pid_t pid, bool groupLeader)
{
    std::lock_guard guard(m_recordLock);
    m_children.insert(pid, Entry{groupLeader, ProcessTable::commandLine(pid)});
    writeRecord();
}

// A child that execs another program keeps its pid but changes its command line, and isStillOurs
// would then no longer recognise it.
void DataRootLock::refreshChild(pid_t pid)
{
    std::lock_guard guard(m_recordLock);
    const auto entry = m_children.find(pid);
    if (entry == m_children.end())
        return;
    const QByteArray current = ProcessTable::commandLine(pid);
    // An empty reading must not replace the stored line, because isStillOurs rejects empty ones.
    if (current.isEmpty() || current == entry->commandLine)
        return;
    entry->commandLine = current;
    writeRecord();
}

void DataRootLock::forgetChild(pid_t pid)
{
    std::lock_guard guard(m_recordLock);
    if (m_children.remove(pid))
        writeRecord();
}

// Rewrites the whole record from m_children; the caller must hold m_recordLock.
void DataRootLock::writeRecord()
{
    QByteArray text = "launcher " + QByteArray::number(::getpid()) + " 0 " + ProcessTable::commandLine(::getpid()).toHex() + '\n';
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it)
        text += "child " + QByteArray::number(it.key()) + (it->groupLeader ? " 1 " : " 0 ") + it->commandLine.toHex() + '\n';
    try {
        FileOperations::writeAtomically(m_root + QLatin1Char('/') + QLatin1String(recordFileName), text);
    } catch (const std::exception &) {
        // Without a record the next launcher still finds the holders through the lock itself.
    }
}
