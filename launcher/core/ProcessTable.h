#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// The few facts about other processes of this user that the data-root lock needs to tell
// a child left by a dead launcher from anything else. Read from /proc on Linux and from
// libproc and sysctl on macOS (ProcessTable_linux.cpp, ProcessTable_mac.cpp).
namespace ProcessTable {
// The process's arguments, each followed by a NUL; empty when it is gone or not readable.
QByteArray commandLine(pid_t pid);
// Whether the process has `file` open (same device and inode).
bool holdsFile(pid_t pid, const QString &file);
// Every process of the current user but this one.
QList<pid_t> processesOfCurrentUser();
// When the process started, in the system's own units (fixed for its life, so a reused pid
// has another); 0 when it is gone.
quint64 startTime(pid_t pid);
// The process's group; -1 when it is gone.
pid_t processGroup(pid_t pid);
// The executable the process runs, by its real path (a replaced file keeps the path it had);
// empty when it is gone or not readable.
QString executable(pid_t pid);
// The process's parent; 0 when it is gone.
pid_t parent(pid_t pid);
}
