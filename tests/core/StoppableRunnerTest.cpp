/*
 * Checks how child processes are fed, limited, paused and stopped, using real shell scripts. A
 * script typically writes its pid to a mark file, the test waits for that pid, and then acts on
 * the runner while a worker thread is blocked in run. Results filled in by a worker are read only
 * after it is joined. Commands meant to be cut short sleep for 30 seconds, much longer than the
 * waits for their end, so an early end shows that the runner caused it.
 */
#include "ChildProcess.h"
#include "StoppableRunner.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {
const QString sh = QStringLiteral("/bin/sh");

// Input and errors go nowhere, so a script can neither wait on the test's terminal nor mix
// messages into the captured output. With group set the shell leads its own process group, and a
// signal can reach whatever the script started.
ProcessSpec shell(const QString &script, bool group = false)
{
    ProcessSpec launch = ProcessSpec::command(sh, {QStringLiteral("-c"), script});
    launch.standardError = ChildOutput::null();
    launch.nullStandardInput = true;
    launch.newProcessGroup = group;
    return launch;
}

// Signal 0 delivers nothing and only asks whether the pid exists. Pids of 0 and below are excluded
// because kill would take them as process groups.
bool processExists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Gives -1 when the file cannot be opened and 0 while it is still empty, as the shell creates it
// before echo writes. Callers therefore wait for a value above 0.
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
    // cat ends only at the end of its input; with the pipe left open, readOutput would wait
    // forever.
    cat.closeInput();
    EXPECT_EQ(cat.readOutput().standardOutput, QByteArray("first line\nsecond\n"));
    EXPECT_TRUE(cat.wait().succeeded());

    // A child that reads nothing and has gone: the write fails, and this process lives on.
    ChildProcess gone;
    ProcessSpec quits = ProcessSpec::command(sh, {QStringLiteral("-c"), QStringLiteral("exit 0")});
    quits.pipeStandardInput = true;
    gone.start(quits);
    // Once the child has ended, nobody holds the reading end of the pipe, so the write below has
    // to fail.
    gone.wait();
    EXPECT_FALSE(gone.writeInput(QByteArray(1 << 20, 'x')));
    sigset_t pending;
    sigpending(&pending);
    // A blocked SIGPIPE would stay pending and strike as soon as it was unblocked, so surviving
    // the write is not proof enough.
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
    // The limits are, in order, the timeout, the output cap in bytes, whether the command may run
    // after a stop, and whether output past the cap is drained. With a cap of 1000, 100000 zero
    // bytes overflow either way: undrained the command fails, drained it succeeds, and "tail" is
    // still dropped.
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
        // The script runs as a group leader so that a sleep started by the shell ends along with
        // it.
        const auto result = runner.run(shell(QString::fromLatin1(test.script), true), test.limits);
        EXPECT_TRUE(result.started) << test.script;
        EXPECT_EQ(result.succeeded(), test.succeeded) << test.script;
        EXPECT_EQ(result.timedOut, test.timedOut) << test.script;
        EXPECT_EQ(result.overflowed, test.overflowed) << test.script;
        EXPECT_FALSE(result.stopped) << test.script;
        EXPECT_EQ(result.output, test.output) << test.script;
    }
}

// The shell only waits for its background sleep. Ending just the shell would leave that sleep
// running for its full 30 seconds.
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
    // The grandchild cannot be waited for from here, and its pid exists until the system has
    // collected it, hence the polling.
    EXPECT_TRUE(waitUntil([&] { return !processExists(grandchild); }, 5s));
}

TEST(StoppableRunner, StopFromAnotherThreadEndsWhatRunsAndRefusesMoreButNotTheCleanUp)
{
    QTemporaryDir folder;
    const QString mark = folder.filePath(QStringLiteral("running"));
    StoppableRunner runner;
    StoppableRunner::Result running;
    // exec keeps the shell's pid, so the marked pid is the sleep itself and the stop signal ends
    // it directly.
    std::thread worker([&] { running = runner.run(shell(QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(mark)), {}); });
    // Stopped once the command runs; without stop it would not end for 30 s.
    const bool started = waitUntil([&] { return pidIn(mark) > 0; }, 10s);
    runner.stop();
    worker.join();
    // Asserted only after the join: a failed assertion leaves the test at once, and destroying a
    // thread that is not joined terminates the program.
    ASSERT_TRUE(started);
    EXPECT_TRUE(running.started);
    EXPECT_TRUE(running.stopped);
    EXPECT_TRUE(running.exit.signaled);
    EXPECT_EQ(running.exit.code, SIGTERM);
    EXPECT_FALSE(running.succeeded());

    // A stop is lasting. Later commands are not started at all, and their result says stopped.
    const auto refused = runner.run(shell(QStringLiteral("printf no")), {});
    EXPECT_FALSE(refused.started);
    EXPECT_TRUE(refused.stopped);

    // The third limit exempts this command from the earlier stop.
    const auto cleanUp = runner.run(shell(QStringLiteral("printf yes")), {1000ms, 100, true});
    EXPECT_TRUE(cleanUp.succeeded());
    EXPECT_EQ(cleanUp.output, QByteArray("yes"));
}

TEST(StoppableRunner, PauseStopAndTheRunningCallbackTable)
{
    enum class Action { none, holdThenContinue, pauseThenStop, stop };
    struct Case {
        const char *name;
        const char *script; // writes its pid to $MARK once it runs
        Action action;
        StoppableRunner::Limits limits;
        bool succeeded, stopped, interrupted, timedOut;
        ExitStatus exit;
        QByteArray output;
    };
    StoppableRunner::Limits pausedPastItsTimeout;
    // The child is held for 2500 ms below, so if paused time counted, this timeout would end it.
    pausedPastItsTimeout.timeout = 2000ms;
    StoppableRunner::Limits ignoresTheStop;
    // The script ignores SIGTERM, and its sleep inherits that, so only the SIGKILL sent after this
    // short grace ends them, and "survived" is never printed.
    ignoresTheStop.stopGrace = 200ms;
    StoppableRunner::Limits endsOnceRunning;
    endsOnceRunning.pollInterval = 20ms;
    QString mark;
    // Returning false ends the child and reports it as interrupted. The callback reads mark by
    // reference, so each case has to set mark before its worker starts.
    endsOnceRunning.whileRunning = [&](const ChildProcess &) { return pidIn(mark) <= 0; };
    const Case cases[] = {
        // It ends only once told to (the file made while it is paused), so however late the
        // pause comes, the child is still running then.
        {"time spent paused does not count against the timeout",
         "echo $$ > \"$MARK\"; while [ ! -e \"$MARK.go\" ]; do sleep 0.01; done; printf done",
         Action::holdThenContinue, pausedPastItsTimeout, true, false, false, false, {false, 0}, "done"},
        // Its handler can only run once the child is continued. The sleep is in the group (and
        // off the output pipe) before the mark says the child runs.
        {"stop reaches a paused child that handles it",
         "trap 'printf handled; exit 3' TERM; sleep 30 >/dev/null & echo $$ > \"$MARK\"; wait",
         Action::pauseThenStop, {}, false, true, false, false, {false, 3}, "handled"},
        {"a child that ignores stop's signal is killed after the grace",
         "trap '' TERM; echo $$ > \"$MARK\"; sleep 30; printf survived", Action::stop, ignoresTheStop, false, true,
         false, false, {true, SIGKILL}, ""},
        {"the callback ends the child", "echo $$ > \"$MARK\"; exec sleep 30", Action::none, endsOnceRunning, false,
         false, true, false, {true, SIGTERM}, ""},
    };
    for (const Case &test : cases) {
        QTemporaryDir folder;
        mark = folder.filePath(QStringLiteral("running"));
        ProcessSpec launch = shell(QString::fromLatin1(test.script), true);
        launch.environment = QMap<QString, QString>{{QStringLiteral("MARK"), mark}};
        StoppableRunner runner;
        StoppableRunner::Result result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result = runner.run(launch, test.limits);
            done = true;
        });
        // Watching done as well ends the wait early if the command finishes without ever writing
        // its pid.
        const bool running = waitUntil([&] { return pidIn(mark) > 0 || done; }, 10s);
        if (test.action == Action::holdThenContinue || test.action == Action::pauseThenStop) {
            runner.pauseRunning();
            EXPECT_TRUE(runner.isPaused()) << test.name;
            if (test.action == Action::holdThenContinue) {
                // Held past the child's timeout; a paused shell neither runs nor ends.
                waitUntil([] { return false; }, 2500ms);
                EXPECT_FALSE(done) << test.name;
                // The script leaves its loop only once this file exists. Making it during the
                // pause means "done" can be printed only after the child is continued.
                QFile(mark + QStringLiteral(".go")).open(QIODevice::WriteOnly);
                runner.continueRunning();
            } else {
                // The stop has to lift the pause too, because a paused process cannot run its
                // handler for SIGTERM.
                runner.stop();
            }
            EXPECT_FALSE(runner.isPaused()) << test.name;
        } else if (test.action == Action::stop) {
            runner.stop();
        }
        const bool ended = waitUntil([&] { return done.load(); }, 20s);
        if (!ended) { // no hung worker: the failure is reported below
            ::kill(-pidIn(mark), SIGCONT);
            ::kill(-pidIn(mark), SIGKILL);
        }
        worker.join();
        EXPECT_TRUE(running) << test.name;
        EXPECT_TRUE(ended) << test.name;
        EXPECT_TRUE(result.started) << test.name;
        EXPECT_EQ(result.succeeded(), test.succeeded) << test.name;
        EXPECT_EQ(result.stopped, test.stopped) << test.name;
        EXPECT_EQ(result.interrupted, test.interrupted) << test.name;
        EXPECT_EQ(result.timedOut, test.timedOut) << test.name;
        EXPECT_EQ(result.exit.signaled, test.exit.signaled) << test.name;
        // The code is the signal's number when the child was signalled and its exit status
        // otherwise, so it means something only together with the flag above.
        EXPECT_EQ(result.exit.code, test.exit.code) << test.name;
        EXPECT_EQ(result.output, test.output) << test.name;
    }
}

TEST(StoppableRunner, TheCallbackRunsWhilePausedAndACommandStartedLaterIsNotPaused)
{
    QTemporaryDir folder;
    const QString mark = folder.filePath(QStringLiteral("running"));
    StoppableRunner runner;
    // Atomic because the callback counts while this thread reads.
    std::atomic<int> calls = 0;
    StoppableRunner::Limits limits;
    limits.pollInterval = 20ms;
    limits.whileRunning = [&](const ChildProcess &) {
        ++calls;
        return true;
    };
    StoppableRunner::Result held;
    std::thread worker([&] { held = runner.run(shell(QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(mark)), limits); });
    ASSERT_TRUE(waitUntil([&] { return pidIn(mark) > 0; }, 10s));
    runner.pauseRunning();
    const int before = calls;
    // Three further calls are asked for, since a single one could have been under way when the
    // pause began.
    const bool calledWhilePaused = waitUntil([&] { return calls >= before + 3; }, 10s);
    // Started while the other is paused: runs to its end.
    const auto later = runner.run(shell(QStringLiteral("printf later")), {10000ms, 100, false});
    // The first command is still paused at this point, so its end by SIGTERM also shows that a
    // stop gets through to a paused child.
    runner.stop();
    worker.join();
    EXPECT_TRUE(calledWhilePaused);
    EXPECT_TRUE(later.succeeded());
    EXPECT_EQ(later.output, QByteArray("later"));
    EXPECT_TRUE(held.stopped);
    EXPECT_EQ(held.exit.code, SIGTERM);
}
