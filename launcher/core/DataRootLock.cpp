#include "DataRootLock.h"

#include "FileOperations.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "ProcessTable.h"

#include <QFile>
#include <QList>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {
using Activity = DataRootLock::Activity;

constexpr std::pair<Activity, const char *> activityNames[] = {
    {Activity::installing, "installing"}, {Activity::repairing, "repairing"},
    {Activity::updating, "updating"},     {Activity::checkingUpdate, "checking_update"},
    {Activity::resetting, "resetting"},   {Activity::playing, "playing"},
    {Activity::playingNative, "playing_native"}};

QByteArray activityName(Activity activity)
{
    for (const auto &[value, name] : activityNames)
        if (value == activity)
            return name;
    return {};
}

std::optional<Activity> activityNamed(const QByteArray &name)
{
    for (const auto &[value, text] : activityNames)
        if (name == text)
            return value;
    return std::nullopt;
}

// The record: "launcher <pid> <start time> <activity> <command line in hex>", then one
// "child <pid> <leads its group: 1|0> <start time> <command line in hex>" per child.
struct Record {
    pid_t launcher = 0;
    quint64 launcherStart = 0;
    std::optional<Activity> activity;
    struct Child {
        pid_t pid = 0;
        bool groupLeader = false;
        quint64 startTime = 0;
    };
    QList<Child> children;
};

std::optional<Record> readRecord(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    Record record;
    for (const QByteArray &line : input.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 5)
            continue;
        bool pidOk = false, startOk = false;
        const pid_t pid = pid_t(fields[1].toInt(&pidOk));
        if (!pidOk || pid <= 1)
            continue;
        if (fields[0] == "launcher") {
            record.launcher = pid;
            record.launcherStart = fields[2].toULongLong(&startOk);
            record.activity = activityNamed(fields[3]);
        } else if (fields[0] == "child") {
            const quint64 start = fields[3].toULongLong(&startOk);
            if (startOk && start > 0)
                record.children << Record::Child{pid, fields[2] == "1", start};
        }
    }
    if (record.launcher == 0)
        return std::nullopt;
    return record;
}

// The very process that was recorded: a reused pid has another start time.
bool isRecordedProcess(pid_t pid, quint64 startTime)
{
    return startTime > 0 && ProcessTable::startTime(pid) == startTime;
}

// The members of a group whose recorded leader is gone. A pid is not reused while its group
// has members, so they descend from that child; the group is never signalled as a whole,
// only processes that started after the recorded leader, so a group that took the number
// over later (the id reused once the old group was empty) loses nothing older than it.
QList<pid_t> membersOfLeaderlessGroup(const Record::Child &leader)
{
    QList<pid_t> members;
    for (const pid_t pid : ProcessTable::processesOfCurrentUser()) {
        const quint64 started = ProcessTable::startTime(pid);
        if (ProcessTable::processGroup(pid) == leader.pid && started >= leader.startTime && started > 0)
            members << pid;
    }
    return members;
}

// Ends the children a dead launcher recorded: a recorded group leader with its group, the
// members of a recorded group whose leader is gone, and recorded processes themselves.
int endChildrenOfDeadLauncher(const Record &record, QSet<pid_t> &ended)
{
    int count = 0;
    for (const Record::Child &child : record.children) {
        if (ended.contains(child.pid))
            continue;
        const bool same = isRecordedProcess(child.pid, child.startTime);
        if (child.groupLeader) {
            if (same && ProcessTable::processGroup(child.pid) == child.pid) {
                if (::kill(-child.pid, SIGKILL) == 0) {
                    ended.insert(child.pid);
                    ++count;
                }
                continue;
            }
            if (ProcessTable::startTime(child.pid) == 0) {
                for (const pid_t member : membersOfLeaderlessGroup(child))
                    if (::kill(member, SIGKILL) == 0)
                        ++count;
                ended.insert(child.pid);
                continue;
            }
        }
        if (same && ::kill(child.pid, SIGKILL) == 0) {
            ended.insert(child.pid);
            ++count;
        }
    }
    return count;
}

bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The locked file is still the one at the path: a reset removes the lock file last, and a
// launcher that opened the old one must not own the root through it.
bool lockIsAtPath(int fd, const QString &lockFile)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(QFile::encodeName(lockFile).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

UniqueFd openLockFile(const QString &lockFile)
{
    UniqueFd fd(::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.isValid())
        throw SystemError::fromErrno(QStringLiteral("Could not open ") + lockFile, errno);
    return fd;
}
}

DataRootLock::DataRootLock(QString root, UniqueFd fd, Activity activity)
    : m_root(std::move(root)), m_fd(std::move(fd)), m_activity(activity), m_startTime(ProcessTable::startTime(::getpid()))
{
}

DataRootLock::~DataRootLock()
{
    if (m_filesRemoved)
        return;
    // A recorded child that outlives us (a game still stopping as the launcher quits) keeps
    // the record, so the next launcher can prove it ours and end it; else it starts empty.
    for (auto child = m_children.cbegin(); child != m_children.cend(); ++child)
        if (isRecordedProcess(child.key(), child->startTime))
            return;
    QFile::remove(m_root + QLatin1Char('/') + QLatin1String(recordFileName));
}

void DataRootLock::removeFiles()
{
    std::lock_guard guard(m_recordLock);
    QFile::remove(m_root + QLatin1Char('/') + QLatin1String(recordFileName));
    QFile::remove(m_root + QLatin1Char('/') + QLatin1String(lockFileName));
    m_filesRemoved = true; // a record there now is another launcher's
}

QString DataRootLock::busyMessage(std::optional<Activity> activity)
{
    if (!activity)
        return LauncherL10n::text(QStringLiteral("data_root.busy"));
    return LauncherL10n::text(QStringLiteral("data_root.busy.") + QString::fromLatin1(activityName(*activity)));
}

bool DataRootLock::isBusyMessage(const QString &message)
{
    if (message == busyMessage(std::nullopt))
        return true;
    for (const auto &[value, name] : activityNames)
        if (message == busyMessage(value))
            return true;
    return false;
}

bool DataRootLock::isLockFile(const QString &name)
{
    return name == QLatin1String(lockFileName) || name == QLatin1String(recordFileName);
}

std::shared_ptr<DataRootLock> DataRootLock::acquire(const QString &root, Activity activity, milliseconds bound)
{
    FileOperations::createDirectory(root);
    const QString lockFile = root + QLatin1Char('/') + QLatin1String(lockFileName);
    const QString recordFile = root + QLatin1Char('/') + QLatin1String(recordFileName);
    UniqueFd fd = openLockFile(lockFile);

    int ended = 0;
    bool holderDied = false;
    QSet<pid_t> signalled;
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
        if (tryLock(fd.get())) {
            if (lockIsAtPath(fd.get(), lockFile))
                break;
            fd = openLockFile(lockFile); // removed or replaced while we waited
            continue;
        }
        // Read afresh on every wait: the holder may have changed since the last look.
        if (const std::optional<Record> record = readRecord(recordFile)) {
            if (isRecordedProcess(record->launcher, record->launcherStart))
                throw LauncherError::process(busyMessage(record->activity));
            // The recorded launcher is gone; what still holds the lock are its children, or a
            // launcher that has just taken it and not yet written its own record.
            holderDied = true;
            ended += endChildrenOfDeadLauncher(*record, signalled);
        }
        if (steady_clock::now() >= deadline)
            throw LauncherError::process(busyMessage(std::nullopt)); // held by no launcher we can name
        std::this_thread::sleep_for(milliseconds(20));
    }

    // A record left by a launcher that died is stale even when the lock came free: its
    // children that still run (a daemon that let go of the lock) are ended all the same.
    if (const std::optional<Record> record = readRecord(recordFile);
        record && !(record->launcher == ::getpid() && record->launcherStart == ProcessTable::startTime(::getpid()))) {
        holderDied = true;
        ended += endChildrenOfDeadLauncher(*record, signalled);
    }
    std::shared_ptr<DataRootLock> lock(new DataRootLock(root, std::move(fd), activity));
    lock->m_endedOrphans = ended;
    lock->m_previousHolderDied = holderDied;
    std::lock_guard guard(lock->m_recordLock);
    lock->writeRecord();
    return lock;
}

void DataRootLock::recordChild(pid_t pid, bool groupLeader)
{
    std::lock_guard guard(m_recordLock);
    m_children.insert(pid, Entry{groupLeader, ProcessTable::startTime(pid), ProcessTable::commandLine(pid)});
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

void DataRootLock::writeRecord()
{
    if (m_filesRemoved)
        return;
    QByteArray text = "launcher " + QByteArray::number(::getpid()) + ' ' + QByteArray::number(m_startTime) + ' ' +
                      activityName(m_activity) + ' ' + ProcessTable::commandLine(::getpid()).toHex() + '\n';
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it)
        text += "child " + QByteArray::number(it.key()) + (it->groupLeader ? " 1 " : " 0 ") +
                QByteArray::number(it->startTime) + ' ' + it->commandLine.toHex() + '\n';
    try {
        FileOperations::writeAtomically(m_root + QLatin1Char('/') + QLatin1String(recordFileName), text);
    } catch (const std::exception &) {
        // Without a record the next launcher waits for the lock and ends nothing.
    }
}
