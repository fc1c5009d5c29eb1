/*
 * Checks a runner that gives back a command's output only if the command succeeds within its byte
 * cap and time limit; otherwise the result is empty. Real shell scripts provoke each way to fail,
 * including a stop from another thread. Stopping is lasting: later commands are refused unless the
 * caller explicitly allows them.
 */
#include "BoundedCommand.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {
std::optional<QByteArray> shell(BoundedCommandRunner &runner, const QString &script, qint64 maximumBytes = 1024,
                                double timeoutSeconds = 10, bool allowStopped = false)
{
    return runner.run("/bin/sh", {"-c", script}, maximumBytes, allowStopped, timeoutSeconds);
}

bool processExists(const QString &pid)
{
    // The state letter follows the parenthesised program name in this file. A process that is gone
    // has no such file, so an empty read also means it has ended.
    const QByteArray stat = readFile("/proc/" + pid + "/stat");
    // A zombie waiting for its new parent is as good as gone.
    return !stat.isEmpty() && !stat.contains(") Z ");
}
}

TEST(BoundedCommandRunner, OutputExitStatusAndCap)
{
    BoundedCommandRunner runner;
    EXPECT_EQ(shell(runner, "printf 'one\\ntwo'"), QByteArray("one\ntwo"));
    EXPECT_EQ(shell(runner, "true"), QByteArray());
    // Output printed before a failing exit is discarded, not returned in part.
    EXPECT_EQ(shell(runner, "echo partial; exit 3"), std::nullopt);
    EXPECT_EQ(shell(runner, "kill -9 $$"), std::nullopt);
    // The cap is inclusive: 128 bytes pass at a cap of 128, while 129 give no result instead of a
    // shortened one.
    EXPECT_EQ(shell(runner, "head -c 128 /dev/zero", 128), QByteArray(128, '\0'));
    EXPECT_EQ(shell(runner, "head -c 129 /dev/zero", 128), std::nullopt);
    EXPECT_EQ(shell(runner, "head -c 2097153 /dev/zero", 2097152), std::nullopt);
    EXPECT_EQ(shell(runner, "head -c 2097152 /dev/zero", 2097152)->size(), 2097152);
    // An endless writer is cut off at the cap, long before its time limit.
    EXPECT_EQ(shell(runner, "yes", 1000, 600), std::nullopt);
    EXPECT_EQ(runner.run("/nonexistent/adb", {}, 1024, false, 10), std::nullopt);
}

TEST(BoundedCommandRunner, EnvironmentAndStandardStreams)
{
    BoundedCommandRunner runner;
    qputenv("ANDROID_ADB_SERVER_PORT", "5037");
    qputenv("ADB_MDNS_AUTO_CONNECT", "adb-tls-connect");
    const auto output = shell(runner, "printf '%s|%s|' \"$ANDROID_ADB_SERVER_PORT\" \"${ADB_MDNS_AUTO_CONNECT-unset}\";"
                                      " readlink /proc/$$/fd/0; echo diagnostic >&2");
    qunsetenv("ANDROID_ADB_SERVER_PORT");
    qunsetenv("ADB_MDNS_AUTO_CONNECT");
    // The runner replaces port 5037 with 5038. The second field is empty, not "unset", so that
    // variable is present with an empty value. Standard input is the null device, and the text
    // sent to standard error is left out.
    EXPECT_EQ(output, QByteArray("5038||/dev/null\n"));
}

TEST(BoundedCommandRunner, TimeLimitKillsTheCommandAndWhatItStarted)
{
    QTemporaryDir dir;
    BoundedCommandRunner runner;
    const QString pidFile = dir.filePath("pid");
    // The shell records the process ID of its background sleep and waits for it. Killing only the
    // shell would leave that sleep running.
    EXPECT_EQ(shell(runner, "sleep 1000 & echo $! > '" + pidFile + "'; wait", 1024, 0.3), std::nullopt);
    const QString grandchild = QString::fromUtf8(readFile(pidFile)).trimmed();
    ASSERT_FALSE(grandchild.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !processExists(grandchild); }, 5s));

    // Closing its output does not let a command run past its limit.
    EXPECT_EQ(shell(runner, "exec >&-; sleep 1000", 1024, 0.3), std::nullopt);
    // End of output is not the end of the command: the runner still waits for the exit status
    // before it returns the text.
    EXPECT_EQ(shell(runner, "echo done; exec >&-; sleep 0.1", 1024, 5), QByteArray("done\n"));
}

TEST(BoundedCommandRunner, StopEndsTheRunningCommandAndRefusesNewOnes)
{
    QTemporaryDir dir;
    BoundedCommandRunner runner;
    // Starts with a value so that the empty result checked later must have come from the runner.
    std::optional<QByteArray> result = QByteArray("not run");
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] { result = shell(runner, "touch '" + dir.filePath("started") + "'; sleep 1000; echo late", 1024, 120); });
    // The marker file proves the script is running, so the stop hits a live command and not one
    // yet to start.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.filePath("started")); }, 10s));
    runner.stop();
    worker.join();
    EXPECT_EQ(result, std::nullopt);
    // Ended by the stop, not by its two-minute limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(runner.isStopped());

    EXPECT_EQ(shell(runner, "touch '" + dir.filePath("refused") + "'"), std::nullopt);
    // The missing file shows the command was never started, not merely that its output was
    // withheld.
    EXPECT_FALSE(QFile::exists(dir.filePath("refused")));
    EXPECT_EQ(shell(runner, "echo allowed", 1024, 10, true), QByteArray("allowed\n"));
    runner.stop(); // again: harmless
}
