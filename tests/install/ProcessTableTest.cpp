// The process table the data-root lock reads: a live child's arguments, the files it holds
// open and its owner, and nothing once it is gone.
#include "ChildProcess.h"
#include "ProcessTable.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

TEST(ProcessTable, SeesAChildsArgumentsOpenFilesAndOwnerUntilItEnds)
{
    QTemporaryDir dir;
    const QString held = dir.filePath("held.lock"), other = dir.filePath("other.lock");
    writeFile(held, "");
    writeFile(other, "");
    ChildProcess child;
    // The shell opens the file on descriptor 3 and becomes `sleep`, which keeps it open.
    child.start(ProcessSpec::command("/bin/sh", {"-c", "exec 3<\"$1\"; exec sleep 30", "sh", held}));
    const QByteArray sleeping = QByteArray("sleep") + '\0' + "30" + '\0';
    ASSERT_TRUE(waitUntil([&] { return ProcessTable::commandLine(child.pid()) == sleeping; }, 5s))
        << ProcessTable::commandLine(child.pid()).replace('\0', ' ').toStdString();

    EXPECT_TRUE(ProcessTable::holdsFile(child.pid(), held));
    EXPECT_FALSE(ProcessTable::holdsFile(child.pid(), other));
    EXPECT_FALSE(ProcessTable::holdsFile(child.pid(), dir.filePath("missing.lock")));
    const QList<pid_t> mine = ProcessTable::processesOfCurrentUser();
    EXPECT_TRUE(mine.contains(child.pid()));
    EXPECT_FALSE(mine.contains(::getpid())) << "the asking process is never its own orphan";

    const pid_t gone = child.pid();
    child.kill();
    child.wait();
    EXPECT_TRUE(ProcessTable::commandLine(gone).isEmpty());
    EXPECT_FALSE(ProcessTable::holdsFile(gone, held));
    EXPECT_FALSE(ProcessTable::processesOfCurrentUser().contains(gone));
}
