#include "ChildProcess.h"
#include "StoppableRunner.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {
const QString sh = QStringLiteral("/bin/sh");

ProcessSpec shell(const QString &script, bool group = false)
{
    ProcessSpec launch = ProcessSpec::command(sh, {QStringLiteral("-c"), script});
    launch.standardError = ChildOutput::null();
    launch.nullStandardInput = true;
    launch.newProcessGroup = group;
    return launch;
}

bool processExists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

pid_t pidIn(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? pid_t(in.readAll().trimmed().toInt()) : -1;
}
}

TEST(ChildProcess, StandardInputPipeFeedsTheChildAndABrokenOneFailsWithoutASignal)
{
    ChildProcess cat;
    ProcessSpec launch = ProcessSpec::command(QStringLiteral("/bin/cat"), {});
    launch.pipeStandardInput = true;
    launch.standardOutput = ChildOutput::pipe();
    cat.start(launch);
    EXPECT_TRUE(cat.writeInput("first line\n"));
    EXPECT_TRUE(cat.writeInput("second\n"));
    cat.closeInput();
    EXPECT_EQ(cat.readOutput().standardOutput, QByteArray("first line\nsecond\n"));
    EXPECT_TRUE(cat.wait().succeeded());

    // A child that reads nothing and has gone: the write fails, and this process lives on.
    ChildProcess gone;
    ProcessSpec quits = ProcessSpec::command(sh, {QStringLiteral("-c"), QStringLiteral("exit 0")});
    quits.pipeStandardInput = true;
    gone.start(quits);
    gone.wait();
    EXPECT_FALSE(gone.writeInput(QByteArray(1 << 20, 'x')));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(StoppableRunner, LimitsTable)
{
    struct Case {
        const char *script;
        StoppableRunner::Limits limits;
        bool succeeded, timedOut, overflowed;
        QByteArray output;
    };
    const Case cases[] = {
        {"printf done", {1000ms, 100, false}, true, false, false, "done"},
        {"printf almost; exit 3", {1000ms, 100, false}, false, false, false, "almost"},
        {"head -c 100000 /dev/zero", {10000ms, 1000, false}, false, false, true, QByteArray(1000, '\0')},
        // Drained instead: the command runs to its end, the output kept up to the cap.
        {"head -c 100000 /dev/zero; printf tail", {10000ms, 1000, false, true}, true, false, true, QByteArray(1000, '\0')},
        {"printf early; exec sleep 30", {300ms, 100, false}, false, true, false, "early"},
        // Output closed but the command lingers past its deadline.
        {"exec >/dev/null; sleep 30", {300ms, 100, false}, false, true, false, ""},
    };
    for (const Case &test : cases) {
        StoppableRunner runner;
        const auto result = runner.run(shell(QString::fromLatin1(test.script), true), test.limits);
        EXPECT_TRUE(result.started) << test.script;
        EXPECT_EQ(result.succeeded(), test.succeeded) << test.script;
        EXPECT_EQ(result.timedOut, test.timedOut) << test.script;
        EXPECT_EQ(result.overflowed, test.overflowed) << test.script;
        EXPECT_FALSE(result.stopped) << test.script;
        EXPECT_EQ(result.output, test.output) << test.script;
    }
}

TEST(StoppableRunner, TheDeadlineKillsTheWholeGroup)
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath(QStringLiteral("grandchild"));
    StoppableRunner runner;
    const auto result =
        runner.run(shell(QStringLiteral("sleep 30 & echo $! > '%1'; wait").arg(pidFile), true), {300ms, 100, false});
    EXPECT_TRUE(result.timedOut);
    const pid_t grandchild = pidIn(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(waitUntil([&] { return !processExists(grandchild); }, 5s));
}

TEST(StoppableRunner, StopFromAnotherThreadEndsWhatRunsAndRefusesMoreButNotTheCleanUp)
{
    QTemporaryDir folder;
    const QString mark = folder.filePath(QStringLiteral("running"));
    StoppableRunner runner;
    StoppableRunner::Result running;
    std::thread worker([&] { running = runner.run(shell(QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(mark)), {}); });
    // Stopped once the command runs; without stop it would not end for 30 s.
    const bool started = waitUntil([&] { return pidIn(mark) > 0; }, 10s);
    runner.stop();
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(running.started);
    EXPECT_TRUE(running.stopped);
    EXPECT_TRUE(running.exit.signaled);
    EXPECT_EQ(running.exit.code, SIGTERM);
    EXPECT_FALSE(running.succeeded());

    const auto refused = runner.run(shell(QStringLiteral("printf no")), {});
    EXPECT_FALSE(refused.started);
    EXPECT_TRUE(refused.stopped);

    const auto cleanUp = runner.run(shell(QStringLiteral("printf yes")), {1000ms, 100, true});
    EXPECT_TRUE(cleanUp.succeeded());
    EXPECT_EQ(cleanUp.output, QByteArray("yes"));
}
