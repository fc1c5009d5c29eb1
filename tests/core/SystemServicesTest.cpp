/*
 * Runs real shell commands to pin down how child processes are started, read, stopped and reaped,
 * and how the launcher's log is appended. The run tests go through SystemServices, which returns
 * the output or throws; the ChildProcess tests drive start, read, signal and wait themselves.
 * Environment variables set here belong to the whole test process, and children inherit them
 * unless the call overrides or removes them.
 */
#include "ChildProcess.h"
#include "LauncherError.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testsupport;

namespace {
const QString sh = QStringLiteral("/bin/sh");

QString runShell(const QString &script, const std::optional<QMap<QString, QString>> &environment = std::nullopt)
{
    return SystemServices::run(sh, {QStringLiteral("-c"), script}, environment);
}

// Gives the error's text, or a marker when nothing was thrown, so a missing failure shows up as an
// ordinary mismatch.
QString launcherFailureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const LauncherError &error) {
        return error.errorDescription();
    }
    return QStringLiteral("<no failure>");
}
}

TEST(SystemServicesRun, ReturnsCombinedOutputOnSuccess)
{
    EXPECT_EQ(runShell("echo out; echo err >&2"), "out\nerr\n");
}

TEST(SystemServicesRun, FailureMessageIsTrimmedOutputOrExitStatus)
{
    // Only the outer whitespace is trimmed; line breaks inside the message stay. Output that is
    // blank after trimming counts as none, so the message names the program and its exit status
    // instead.
    struct Case {
        const char *script;
        const char *message;
    } cases[] = {
        {"echo '  disk is full  ' >&2; exit 1", "disk is full"},
        {"printf '\\n\\n  first\\nsecond \\n' >&2; exit 2", "first\nsecond"},
        {"exit 3", "Command sh exited with status 3"},
        {"echo '   ' >&2; exit 4", "Command sh exited with status 4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(launcherFailureOf([&] { runShell(c.script); }), c.message) << c.script;
}

TEST(SystemServicesRun, EnvironmentOverlayReplacesVariablesInTheChildOnly)
{
    qputenv("KESTRELYN_TEST_VALUE", "parent");
    // The HOME expansion prints its word only when HOME is set and not empty, which shows that the
    // map is laid over the inherited environment instead of replacing it.
    const QString output = runShell("echo \"$KESTRELYN_TEST_VALUE $KESTRELYN_ADDED ${HOME:+home-kept}\"",
                                    QMap<QString, QString>{{"KESTRELYN_TEST_VALUE", "child"}, {"KESTRELYN_ADDED", "new"}});
    EXPECT_EQ(output, "child new home-kept\n");
    EXPECT_EQ(qgetenv("KESTRELYN_TEST_VALUE"), "parent");
    EXPECT_EQ(runShell("echo $KESTRELYN_TEST_VALUE"), "parent\n");
}

TEST(SystemServicesRun, ReadsSeveralMegabytesWithoutDeadlock)
{
    // Both streams far beyond a pipe buffer, interleaved.
    const QString output = runShell("head -c 6000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2");
    // A child blocks once a pipe is full, so both streams must be drained while it runs. The total
    // of 6000000 and 3000000 shows that neither lost a byte.
    EXPECT_EQ(output.size(), 9000000);
    EXPECT_EQ(output.count(QLatin1Char('b')), 3000000);
}

TEST(SystemServicesRun, OutputThatIsNotUtf8CountsAsEmpty)
{
    // Bytes 0xFF and 0xFE never occur in UTF-8. They void the whole output, including the readable
    // "ok" after them.
    EXPECT_EQ(runShell("printf '\\377\\376ok'"), QString());
    EXPECT_EQ(launcherFailureOf([] { runShell("printf '\\377\\376'; exit 5"); }), "Command sh exited with status 5");
}

TEST(SystemServicesRun, WorkingDirectoryAndLogFile)
{
    QTemporaryDir dir;
    EXPECT_EQ(SystemServices::run(sh, {"-c", "pwd"}, std::nullopt, dir.path()).trimmed(), QFileInfo(dir.path()).canonicalFilePath());

    const QString log = dir.filePath("logs/nested/child.log");
    // With a log file the output goes there and the returned string is empty. Missing folders are
    // created, and the next run appends instead of truncating.
    EXPECT_EQ(SystemServices::run(sh, {"-c", "echo one; echo two >&2"}, std::nullopt, QString(), false, log), QString());
    SystemServices::run(sh, {"-c", "echo three"}, std::nullopt, QString(), false, log);
    EXPECT_EQ(readFile(log), "one\ntwo\nthree\n");
}

TEST(SystemServicesRun, MissingProgramIsASystemError)
{
    // A program that cannot be started is reported with a different type from one that ran and
    // failed.
    EXPECT_THROW(SystemServices::run("/nonexistent/tool", {}), SystemError);
}

TEST(ChildProcess, DestroyingARunningChildLeavesNoProcess)
{
    pid_t pid;
    {
        // The inner scope makes the destructor run before the check below. Signal 0 only asks
        // whether the process exists, and an unreaped zombie would still be found.
        ChildProcess child;
        child.start(ProcessSpec::command(sh, {"-c", "sleep 30"}));
        pid = child.pid();
        EXPECT_TRUE(child.isRunning());
    }
    EXPECT_NE(::kill(pid, 0), 0); // reaped and gone
}

TEST(ChildProcess, ReadingStopsAtTheDeadlineAndCapsOutput)
{
    ChildProcess child;
    // The sleep keeps the pipe open after the 100000 bytes, so no end of file arrives and only the
    // deadline can end the read. Reaching the 1000-byte cap does not end it either, hence both
    // flags are set.
    auto launch = ProcessSpec::command(sh, {"-c", "head -c 100000 /dev/zero; sleep 30"});
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::null();
    launch.newProcessGroup = true;
    child.start(launch);
    const auto output = child.readOutput(std::chrono::steady_clock::now() + std::chrono::milliseconds(300), 1000);
    EXPECT_TRUE(output.timedOut);
    EXPECT_TRUE(output.truncated);
    EXPECT_EQ(output.standardOutput.size(), 1000);
    child.signal(SIGTERM);
    const ExitStatus exit = child.wait();
    EXPECT_TRUE(exit.signaled);
    // For a child ended by a signal, the code is the signal number, not an exit status.
    EXPECT_EQ(exit.code, SIGTERM);
}

TEST(AppendLog, CreatesFoldersAndWritesStampedLines)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("missing/deeper/launcher.log");
    SystemServices::appendLog("first", log);
    SystemServices::appendLog("second line", log);
    const auto lines = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // A line is a UTC time in whole seconds, a bracketed name ending in ".kestrelyn", then the
    // message unchanged.
    const QRegularExpression form(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[[a-z0-9.-]+\.kestrelyn\] second line$)");
    EXPECT_TRUE(form.match(lines[1]).hasMatch()) << lines[1].toStdString();
}

TEST(AppendLog, UnwritableLogIsIgnored)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("file"), "x");
    // A regular file cannot hold a folder, so the log cannot be created; the call must neither
    // throw nor touch that file.
    SystemServices::appendLog("dropped", dir.filePath("file/launcher.log")); // parent is a file
    EXPECT_EQ(readFile(dir.filePath("file")), "x");
}

TEST(ChildProcess, AskingFromAnotherThreadNeverSpoilsTheExitStatus)
{
    // One thread waits while another keeps asking whether the child runs (as pause and cancel
    // do): the child is reaped once, and its success is never reported as a failure.
    for (int round = 0; round < 100; ++round) {
        // The child exits almost at once, so the polling thread and the wait compete to notice it.
        // Many rounds give that race a chance to show.
        ChildProcess child;
        child.start(ProcessSpec::command("/bin/true", {}));
        std::atomic<bool> done{false};
        std::thread asker([&] {
            while (!done) {
                child.isRunning();
                child.signal(0);
            }
        });
        const ExitStatus exit = child.wait();
        done = true;
        // The join comes before the assertion, which returns on failure: destroying a joinable
        // thread would end the program, and the thread still uses the child.
        asker.join();
        ASSERT_TRUE(exit.succeeded()) << "round " << round << ": code " << exit.code;
    }
}

TEST(ChildProcess, ToolChildrenReadNothingAndSeeACleanedEnvironment)
{
    qputenv("UNZIP", "-:");
    qputenv("UNZIPOPT", "-o");
    qputenv("KEPT_FOR_THE_CHILD", "yes");
    // The read fails with status 1 at end of file. With both UNZIP variables removed by the one
    // pattern, nothing stands between the two spaces in the expected text.
    ProcessSpec launch = ProcessSpec::command("/bin/sh", {"-c", "read line; echo \"read=$? $UNZIP$UNZIPOPT $KEPT_FOR_THE_CHILD\""});
    launch.nullStandardInput = true;
    launch.removedEnvironment = {"UNZIP*"};
    EXPECT_EQ(SystemServices::run(launch).trimmed(), "read=1  yes"); // EOF at once, both UNZIP variables gone
    qunsetenv("UNZIP");
    qunsetenv("UNZIPOPT");
    qunsetenv("KEPT_FOR_THE_CHILD");
}
