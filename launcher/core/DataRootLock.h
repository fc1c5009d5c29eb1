#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

// One launcher per data root. An advisory lock on a file in the root is held for the whole
// of every operation that reads or changes the root (install, update, reset, a game
// session) and is inherited by the tool children that work there (curl, unzip, the
// emulator, the runtime script), so both a second launcher and a child that outlived a
// killed launcher keep it busy. The holder records itself (with what it is doing) and each
// such child beside the lock, with start times, so the next launcher can tell a live holder
// from a dead one and end exactly the dead one's children and nothing else.
class DataRootLock {
public:
    static constexpr const char *lockFileName = ".kestrelyn.lock";
    static constexpr const char *recordFileName = ".kestrelyn.processes";

    // What the holder is doing; names the refusal a second launcher shows.
    enum class Activity { installing, repairing, updating, checkingUpdate, resetting, playing, playingNative };

    // Takes the lock for `activity`. While it is busy the holder's record is read again on
    // every wait: a live holder fails the call with LauncherError::process and the text for
    // its activity (busyMessage). A holder that died is replaced: its recorded children that
    // still run (same start time) are ended, with their process group when they led one, and
    // the lock is taken once free, waiting at most `bound`. No other process is signalled.
    static std::shared_ptr<DataRootLock> acquire(const QString &root, Activity activity,
                                                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    // The refusal for a holder doing `activity` (from the string table); nullopt: unknown.
    static QString busyMessage(std::optional<Activity> activity);
    // Whether `message` is one of those refusals.
    static bool isBusyMessage(const QString &message);
    // The lock file and the record, which a reset keeps until last.
    static bool isLockFile(const QString &name);
    ~DataRootLock();
    DataRootLock(const DataRootLock &) = delete;
    DataRootLock &operator=(const DataRootLock &) = delete;

    int fd() const { return m_fd.get(); }
    QString root() const { return m_root; }
    // Processes a previous, dead launcher left behind that `acquire` ended.
    int endedOrphans() const { return m_endedOrphans; }
    // The root's last holder was a launcher that died without releasing it: what runs on the
    // device now may be what it left.
    bool previousHolderDied() const { return m_previousHolderDied; }

    // A started child that inherited the lock; its command line and start time are read from the process.
    void recordChild(pid_t pid, bool groupLeader);
    // Reads the child's command line again (a stand-in script becomes the program it runs).
    void refreshChild(pid_t pid);
    void forgetChild(pid_t pid);
    // Removes the record and the lock file while the lock is still held (the last step of
    // deleting the root); the lock then ends with this object as usual.
    void removeFiles();

private:
    DataRootLock(QString root, UniqueFd fd, Activity activity);
    struct Entry {
        bool groupLeader = false;
        quint64 startTime = 0;
        QByteArray commandLine;
    };
    void writeRecord();

    QString m_root;
    UniqueFd m_fd;
    Activity m_activity;
    quint64 m_startTime = 0;
    int m_endedOrphans = 0;
    bool m_previousHolderDied = false;
    bool m_filesRemoved = false;
    std::mutex m_recordLock; // guards m_children and the record file
    QMap<pid_t, Entry> m_children;
};
