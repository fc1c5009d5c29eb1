/*
 * Tests the simulated device's audio server and its logcat through adb on a booted device. SetUp
 * boots the emulator for each test, and TearDown stops it before the base fixture checks for
 * leftovers. The tests act on the device from outside, by killing the server, cueing a stream
 * failure or appending log lines, and poll with waitUntil where the effect arrives in another
 * process. Those that compare log content exactly clear the log first.
 */
#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QByteArray halTag = "android.hardware.audio@7.1-impl.ranchu";
const QByteArray streamStopped = "consumeThread: pcm_writei failed with 'cannot read/write stream data: I/O error' (-5)";

// A booted device: its audio server runs from the boot on.
class DeviceAudio : public AndroidSimulator {
protected:
    void SetUp() override
    {
        AndroidSimulator::SetUp();
        startEmulator(true);
        ASSERT_TRUE(waitForState(true));
    }
    void TearDown() override
    {
        killEmulator();
        AndroidSimulator::TearDown();
    }
    // Yields 0 when pidof prints no number, as when no server is running, which is why callers
    // poll for a value above 0.
    qint64 audioServer() { return adb({"shell", "pidof", "audioserver"}).out.trimmed().toLongLong(); }
    // logcat following the device's log through adb, as the launcher runs it.
    void startFollowing(QProcess &logcat, const QStringList &arguments)
    {
        // QProcess takes the child's complete environment, so the Android variables are laid over
        // this process's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QMap<QString, QString> android = androidEnvironment();
        for (auto it = android.cbegin(); it != android.cend(); ++it)
            environment.insert(it.key(), it.value());
        logcat.setProcessEnvironment(environment);
        logcat.start(m_paths->adb(), QStringList{"-P", "5038", "-s", "emulator-5582", "logcat"} + arguments);
        ASSERT_TRUE(logcat.waitForStarted());
    }
    // Device processes named `name` (their environment names this device's home).
    QList<qint64> deviceProcesses(const QByteArray &name) const
    {
        QList<qint64> pids;
        // Other tests' devices run their own logcats at the same time: only this home counts.
        const QByteArray home = "KESTRELYN_SIMULATOR_HOME=" + m_home->path().toUtf8();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray commandLine = readFile("/proc/" + entry + "/cmdline");
            // endsWith accepts a program given with its path. The environment is read only for
            // processes whose name matches.
            if (commandLine.split('\0').value(0).endsWith(name) && readFile("/proc/" + entry + "/environ").split('\0').contains(home))
                pids << entry.toLongLong();
        }
        return pids;
    }
};
}

TEST_F(DeviceAudio, KillingTheAudioServerRestartsItAndTheJournalShowsEachKill)
{
    qint64 first = 0;
    ASSERT_TRUE(waitUntil([&] { return (first = audioServer()) > 0; }, 5s));
    for (const QStringList &kill : {QStringList{"su", "0", "killall", "audioserver"}, QStringList{"killall", "audioserver"}}) {
        SCOPED_TRACE(kill.join(' ').toStdString());
        const ToolResult result = adb(QStringList{"shell"} + kill);
        EXPECT_TRUE(result.exit.succeeded()) << result;
        qint64 next = 0;
        // The old server may still answer right after the kill, so a different pid is needed to
        // show the restart.
        EXPECT_TRUE(waitUntil([&] { return (next = audioServer()) > 0 && next != first; }, 5s));
        first = next;
    }
    const QList<QStringList> journal = m_home->deviceJournal();
    EXPECT_EQ(journal.count(QStringList({"su", "0", "killall", "audioserver"})), 1);
    // The su round records two commands, su and the killall it runs, and the plain round adds one
    // more killall.
    EXPECT_EQ(journal.count(QStringList({"killall", "audioserver"})), 2); // su runs the device's killall
    // One line per server start: the boot and two restarts make three.
    EXPECT_EQ(adb({"shell", "logcat", "-d", "audioserver:I", "*:S"}).out.count("): ServiceManager: 0x"), 3);
    // Nothing of the host's is the device's to kill.
    const ToolResult host = adb({"shell", "killall", "init"});
    EXPECT_EQ(host.exit.code, 1);
    EXPECT_TRUE(host.err.contains("no process killed")) << host;
}

TEST_F(DeviceAudio, TheAudioHalLogsOneTerminalLineUnderItsTagAndStaysStoppedUntilTheServerRestarts)
{
    adb({"shell", "logcat", "-c"});
    const QStringList filter{"logcat", "-d", "-v", "brief", halTag + ":E", "AudioSystem:E", "*:S"};
    const auto lines = [&] { return adb(QStringList{"shell"} + filter).out; };
    m_home->cueAudioStreamFailure();
    QByteArray seen;
    ASSERT_TRUE(waitUntil([&] { return (seen = lines()).contains('\n'); }, 5s));
    const qint64 server = audioServer();
    // The pid is padded to five columns as in logcat's brief format, so 12 would appear as three
    // spaces and 12.
    EXPECT_EQ(seen, "E/" + halTag + "(" + QByteArray::number(server).rightJustified(5, ' ') + "): " + streamStopped + "\n");

    // The stream's thread has ended: another failure cue finds nothing left to fail.
    m_home->cueAudioStreamFailure();
    // The cue file disappears once the device has taken the cue. Only then does an unchanged log
    // show that nothing was left to fail.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(m_home->path() + "/config/audio-failures"); }, 5s));
    EXPECT_EQ(lines(), seen);

    // A restarted audio server (and HAL) opens a new stream, which can fail again.
    ASSERT_TRUE(adb({"shell", "su", "0", "killall", "audioserver"}).exit.succeeded());
    qint64 restarted = 0;
    ASSERT_TRUE(waitUntil([&] { return (restarted = audioServer()) > 0 && restarted != server; }, 5s));
    m_home->cueAudioStreamFailure();
    // The log was not cleared after the first failure, so the new line makes two, and it must
    // carry the restarted server's pid.
    ASSERT_TRUE(waitUntil([&] { return lines().count('\n') == 2; }, 5s)) << lines().toStdString();
    EXPECT_TRUE(lines().endsWith("E/" + halTag + "(" + QByteArray::number(restarted).rightJustified(5, ' ') + "): " +
                                 streamStopped + "\n"));
}

TEST_F(DeviceAudio, LogcatFiltersByTagAndPriority)
{
    adb({"shell", "logcat", "-c"});
    m_home->appendDeviceLog("E/AudioSystem(  12): one\n"
                            "W/AudioSystem(  12): too quiet\n"
                            "E/AudioFlinger(  13): other tag\n"
                            "I/ActivityTaskManager: Displayed x\n"
                            "F/AudioSystem(  12): fatal\n"
                            "junk without a header\n");
    struct Case {
        QStringList arguments;
        QByteArray expected;
    };
    // A priority is a minimum: AudioSystem:E lets E and F through but not W, and *:S silences the
    // other tags. With -t 4 the newest four lines start at AudioFlinger, so the line "one" is
    // already out of reach. With -t 1 only the line without a header is left, which matches no
    // tag.
    const Case cases[] = {
        {{"AudioSystem:E", "*:S"}, "E/AudioSystem(  12): one\nF/AudioSystem(  12): fatal\n"},
        {{"-s", "AudioSystem:W"}, "E/AudioSystem(  12): one\nW/AudioSystem(  12): too quiet\nF/AudioSystem(  12): fatal\n"},
        {{"*:E"}, "E/AudioSystem(  12): one\nE/AudioFlinger(  13): other tag\nF/AudioSystem(  12): fatal\n"},
        {{"ActivityTaskManager:I", "*:S"}, "I/ActivityTaskManager: Displayed x\n"},
        // -t N takes the buffer's newest N lines, then filters them.
        {{"-t", "2", "AudioSystem:V", "*:S"}, "F/AudioSystem(  12): fatal\n"},
        {{"-t", "1", "AudioSystem:V", "*:S"}, ""},
        {{"-t", "4", "AudioSystem:E", "*:S"}, "F/AudioSystem(  12): fatal\n"},
    };
    for (const Case &c : cases) {
        const ToolResult result = adb(QStringList{"shell", "logcat", "-d"} + c.arguments);
        EXPECT_EQ(result.out, c.expected) << c.arguments.join(' ').toStdString();
    }
    EXPECT_TRUE(adb({"shell", "logcat", "-d"}).out.endsWith("junk without a header\n"));
    // Q is no priority letter, so the filter is refused.
    EXPECT_EQ(adb({"shell", "logcat", "-d", "tag:Q"}).exit.code, 1);
}

TEST_F(DeviceAudio, FollowingStartsAtTheNewestLineAndPassesAMegabyteLineWithoutALineFeed)
{
    adb({"shell", "logcat", "-c"});
    m_home->appendDeviceLog("E/AudioSystem(  12): older\nE/AudioSystem(  12): newest\nE/Other   (  1): not this\n");
    // A monitor started again is handed only what is among the buffer's newest lines, so
    // "-T 1" here shows nothing old: the last line is another tag's.
    QProcess fresh;
    startFollowing(fresh, {"-v", "brief", "-T", "1", halTag + ":E", "AudioSystem:E", "*:S"});
    // Should this line arrive before logcat has attached, it is itself the newest line and -T 1
    // still shows it.
    m_home->appendDeviceLog("E/AudioSystem(  12): new\n");
    QByteArray firstSeen;
    ASSERT_TRUE(waitUntil([&] { firstSeen += fresh.readAllStandardOutput(); return firstSeen.contains('\n'); }, 10s));
    EXPECT_EQ(firstSeen, "E/AudioSystem(  12): new\n");
    fresh.kill();
    fresh.waitForFinished();

    QProcess logcat;
    // The last three lines are now "newest", the other tag's and "new", so two pass the filter and
    // "older" stays hidden.
    startFollowing(logcat, {"-v", "brief", "-T", "3", halTag + ":E", "AudioSystem:E", "*:S"});
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] { out += logcat.readAllStandardOutput(); return out.count('\n') >= 2; }, 10s));
    EXPECT_EQ(out, "E/AudioSystem(  12): newest\nE/AudioSystem(  12): new\n");

    // A megabyte without a line feed flows through as it comes; the device keeps no copy of it.
    const QByteArray huge(1024 * 1024, 'x');
    m_home->appendDeviceLog("E/" + halTag + "(  12): " + huge);
    out.clear();
    // The header counts towards the size too, so the last few bytes may still be on their way
    // here. The exact comparison therefore waits until the line is finished below.
    ASSERT_TRUE(waitUntil([&] { out += logcat.readAllStandardOutput(); return out.size() >= huge.size(); }, 10s))
        << out.size();
    // The leading line feed ends the long line, so the two lines after it are filtered on their
    // own.
    m_home->appendDeviceLog("\nI/Other(  1): skipped\nE/AudioSystem(  12): after\n");
    ASSERT_TRUE(waitUntil([&] { out += logcat.readAllStandardOutput(); return out.endsWith("after\n"); }, 10s));
    EXPECT_EQ(out, "E/" + halTag + "(  12): " + huge + "\nE/AudioSystem(  12): after\n");

    // Ending adb ends the device's logcat with it.
    ASSERT_FALSE(deviceProcesses("logcat").isEmpty()) << "the device's logcat is not found while it runs";
    logcat.terminate();
    ASSERT_TRUE(logcat.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return deviceProcesses("logcat").isEmpty(); }, 5s)) << deviceProcesses("logcat").size();
}
