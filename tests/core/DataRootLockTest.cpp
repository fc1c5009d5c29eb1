// The data-root lock against real processes: a holder that `flock` keeps busy (as a tool
// child that inherited the lock would), and a record beside it saying who holds it.
#include "ChildProcess.h"
#include "DataRootLock.h"
#include "LauncherError.h"
#include "LauncherL10n.h"
#include "ProcessTable.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

// Four cases cross the recorded launcher's state with who holds the lock. The holder is ended only
// when the recorded launcher is dead and the recorded child's pid and start time both match the
// running process. In the other three, acquire must fail with the expected text and leave the
// holder running.
TEST(DataRootLock, OnlyTheChildrenADeadLauncherRecordedAreEndedAndALiveHolderIsNeverSignalled)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    // A pid that no longer runs stands for a launcher that was killed.
    ChildProcess gone;
    gone.start(ProcessSpec::command("/bin/true", {}));
    gone.wait();
    // A process is identified by pid plus start time, since a pid alone can be given out again.
    // This test process itself plays the live launcher.
    const QString me = QString::number(::getpid()) + ' ' + QString::number(ProcessTable::startTime(::getpid()));
    // The start time is made up, so the entry stays a dead launcher's even if the system hands the
    // same pid to a new process.
    const QString dead = QString::number(gone.pid()) + " 4242";

    // With reusedPid the record names the holder's pid but a start time that is not the holder's;
    // with unrecorded it has no child line at all.
    enum class Holder { recordedChild, reusedPid, unrecorded };
    struct Case {
        const char *name;
        QString launcher; // "<pid> <start time>" of the recorded launcher
        Holder holder;
        QString refusal; // empty: the lock is taken
    };
    const QList<Case> cases{
        {"a live launcher playing", me, Holder::unrecorded, LauncherL10n::text("data_root.busy.playing")},
        {"a dead launcher's child", dead, Holder::recordedChild, QString()},
        {"a dead launcher's pid reused by another program", dead, Holder::reusedPid, LauncherL10n::text("data_root.busy")},
        {"a holder the dead launcher never recorded", dead, Holder::unrecorded, LauncherL10n::text("data_root.busy")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir root;
        const QString lockFile = root.filePath(DataRootLock::lockFileName);
        // flock(1) holds the lock and passes it to its command, in a group it leads.
        ChildProcess holder;
        // With -n flock fails at once instead of waiting for the lock. The sleep inherits the open
        // lock file, so the lock lasts as long as either process keeps it open.
        auto launch = ProcessSpec::command("/usr/bin/flock", {"-n", lockFile, "sleep", "30"});
        launch.newProcessGroup = true;
        holder.start(launch);
        // Acquiring before flock has the file open could find the root free, and the refusal cases
        // would then take the lock instead of being refused.
        ASSERT_TRUE(waitUntil([&] { return ProcessTable::holdsFile(holder.pid(), lockFile); }, 10s));
        QString record = "launcher " + test.launcher + " playing 00\n";
        // For a holder with pid 500 started at 9000, recordedChild writes "child 500 1 9000 00"
        // and reusedPid writes "child 500 1 9001 00": the pid is running, but it is not the
        // process that was recorded.
        if (test.holder != Holder::unrecorded)
            record += QStringLiteral("child %1 1 %2 00\n")
                          .arg(holder.pid())
                          .arg(ProcessTable::startTime(holder.pid()) + (test.holder == Holder::reusedPid ? 1 : 0));
        writeFile(root.filePath(DataRootLock::recordFileName), record.toUtf8());

        std::shared_ptr<DataRootLock> lock;
        const QString failure = failureOf([&] { lock = DataRootLock::acquire(root.path(), DataRootLock::Activity::installing, 600ms); });
        if (test.refusal.isEmpty()) {
            EXPECT_EQ(failure, "<no failure>");
            // Five seconds is far below the sleep's 30, so an end within that time comes from
            // acquire and not from the command running out.
            EXPECT_TRUE(holder.waitFor(5s).has_value()) << "the dead launcher's child is ended";
            ASSERT_TRUE(lock);
            // The holder is flock plus its sleep, yet it counts once, because one child was
            // recorded.
            EXPECT_EQ(lock->endedOrphans(), 1);
            EXPECT_TRUE(lock->previousHolderDied());
            // Taking over replaces the dead launcher's record with one that names this process and
            // its own activity.
            EXPECT_TRUE(readFile(root.filePath(DataRootLock::recordFileName)).startsWith("launcher " + me.toUtf8() + " installing "));
        } else {
            EXPECT_EQ(failure, test.refusal);
            EXPECT_TRUE(holder.isRunning()) << "nothing but a recorded child of a dead launcher is signalled";
            EXPECT_FALSE(lock);
        }
        // In the refusal cases the holder is still running here and has to be ended before the
        // next case starts another.
        holder.kill();
    }
}

// Both owners live in this one process, so a refusal shows that the lock separates owners within a
// process as well as between processes.
TEST(DataRootLock, ASecondOwnerIsRefusedAndAReleasedRootIsFreeAgain)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    QTemporaryDir root;
    auto first = DataRootLock::acquire(root.path(), DataRootLock::Activity::resetting);
    // The message names what the current owner is doing, resetting, and not the playing that the
    // refused caller asked for.
    EXPECT_EQ(failureOf([&] { DataRootLock::acquire(root.path(), DataRootLock::Activity::playing); }),
              LauncherL10n::text("data_root.busy.resetting"));
    EXPECT_TRUE(DataRootLock::isBusyMessage(LauncherL10n::text("data_root.busy.resetting")));
    // Removed while held (a reset's last step): a lock taken afterwards is a new file's, and ours.
    first->removeFiles();
    auto second = DataRootLock::acquire(root.path(), DataRootLock::Activity::installing);
    // The removal took the record away too, so nothing is left that tells of an earlier launcher.
    EXPECT_FALSE(second->previousHolderDied());
    // The order matters: the first owner is released only after the second has written its record
    // at the same path, which is where a careless clean-up would delete it.
    first.reset();
    EXPECT_TRUE(readFile(root.filePath(DataRootLock::recordFileName)).contains(" installing "))
        << "the old owner leaves the new owner's record alone";
    second.reset();
    EXPECT_NO_THROW(DataRootLock::acquire(root.path(), DataRootLock::Activity::playing));
}

// The recorded pid no longer names a process, but its number lives on as the group id of the
// sleep. The orphan therefore has to be found through the group, with the leader's recorded start
// time as the lower bound for its members' age.
TEST(DataRootLock, AGroupWhoseRecordedLeaderIsGoneLosesOnlyItsYoungerMembers)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    ChildProcess gone;
    gone.start(ProcessSpec::command("/bin/true", {}));
    gone.wait();
    QTemporaryDir root;
    const QString lockFile = root.filePath(DataRootLock::lockFileName);
    // flock leads the group and exits with its shell; the shell's sleep stays, holding the lock.
    ChildProcess leader;
    auto launch = ProcessSpec::command("/usr/bin/flock", {"-n", lockFile, "sh", "-c", "sleep 30 & exit 0"});
    launch.newProcessGroup = true;
    leader.start(launch);
    const pid_t group = pid_t(leader.pid());
    // Read before the leader is waited for, because the start time of a pid that is gone reads as
    // 0 and the record needs the real one.
    const quint64 leaderStart = ProcessTable::startTime(group);
    ASSERT_TRUE(leader.waitFor(10s).has_value());
    pid_t member = 0;
    // The sleep's pid is not reported by anything, so it is searched for as the process that is in
    // the leader's group and has the lock file open.
    ASSERT_TRUE(waitUntil([&] {
        for (const pid_t pid : ProcessTable::processesOfCurrentUser())
            if (ProcessTable::processGroup(pid) == group && ProcessTable::holdsFile(pid, lockFile))
                member = pid;
        return member != 0;
    }, 10s));
    writeFile(root.filePath(DataRootLock::recordFileName),
              QStringLiteral("launcher %1 4242 playing 00\nchild %2 1 %3 00\n").arg(gone.pid()).arg(group).arg(leaderStart).toUtf8());

    std::shared_ptr<DataRootLock> lock;
    EXPECT_EQ(failureOf([&] { lock = DataRootLock::acquire(root.path(), DataRootLock::Activity::installing, 2s); }), "<no failure>");
    EXPECT_TRUE(lock);
    // The sleep is not a child of this process and cannot be waited for, so it is polled. Start
    // time 0 means the pid is gone; another group means the pid already belongs to a new process.
    EXPECT_TRUE(waitUntil([&] { return ProcessTable::startTime(member) == 0 || ProcessTable::processGroup(member) != group; }, 5s))
        << "the group's member was ended";
}

// Releasing the lock removes the record only when no recorded child is left running; otherwise the
// next launcher would have no way to recognise the orphan.
TEST(DataRootLock, ARecordedChildThatOutlivesItsLauncherKeepsTheRecord)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    for (const bool childStillRuns : {true, false}) {
        SCOPED_TRACE(childStillRuns ? "the child still runs" : "the child has ended");
        QTemporaryDir root;
        auto lock = DataRootLock::acquire(root.path(), DataRootLock::Activity::playing);
        ChildProcess child;
        child.start(ProcessSpec::command("/bin/sleep", {"30"}));
        lock->recordChild(pid_t(child.pid()), false);
        // The child has to end before the lock is released, since the release is the moment at
        // which the record is kept or removed.
        if (!childStillRuns)
            child.kill();
        lock.reset();
        EXPECT_EQ(QFileInfo::exists(root.filePath(DataRootLock::recordFileName)), childStillRuns);
        child.kill();
    }
}
