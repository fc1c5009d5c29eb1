#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <sys/types.h>

// One launcher per data root. An advisory lock on a file in the root is held for as long
// as the launcher works there and is inherited by the tool children that write in the root
// (curl, unzip, the emulator), so both a second launcher and a child that outlived a killed
// launcher keep it busy. Every such child is recorded beside the lock with its command
// line, so the next launcher can end exactly those children and nothing else.
class DataRootLock {
public:
    static constexpr const char *lockFileName = ".kestrelyn.lock";
    static constexpr const char *recordFileName = ".kestrelyn.processes";

    // Takes the lock. When it is busy and the recorded launcher still lives, fails with
    // LauncherError::process "Another Kestrelyn is using this data folder. Quit it and try again.".
    // Otherwise the launcher died: its recorded children that still hold the lock and still
    // run their recorded command line are killed (with their process group when they led one),
    // as is any other process of this user still holding the lock, and the lock is taken once
    // free, waiting at most `bound`.
    static std::shared_ptr<DataRootLock> acquire(const QString &root,
                                                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    ~DataRootLock();
    DataRootLock(const DataRootLock &) = delete;
    DataRootLock &operator=(const DataRootLock &) = delete;

    int fd() const { return m_fd.get(); }
    QString root() const { return m_root; }
    // Processes a previous, dead launcher left behind that `acquire` ended.
    int endedOrphans() const { return m_endedOrphans; }

    // A started child that inherited the lock; its command line is read from the process.
    void recordChild(pid_t pid, bool groupLeader);
    // Reads the child's command line again (a stand-in script becomes the program it runs).
    void refreshChild(pid_t pid);
    void forgetChild(pid_t pid);

private:
    DataRootLock(QString root, UniqueFd fd);
    struct Entry {
        bool groupLeader = false;
        QByteArray commandLine;
    };
    void writeRecord();

    QString m_root;
    UniqueFd m_fd;
    int m_endedOrphans = 0;
    std::mutex m_recordLock; // guards m_children and the record file
    QMap<pid_t, Entry> m_children;
};
