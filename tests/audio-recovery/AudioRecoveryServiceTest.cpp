#include "AdbStandIn.h"
#include "EmulatorAudioRecoveryService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Handles this thread's events between checks, so work the service queues to it can run. The
// condition is tested before the clock, so one that already holds succeeds whatever the timeout.
bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Cuts off whatever precedes the message on its line, so tests can compare whole strings. A log
// that doesn't exist yet gives an empty list, which lets waits begin before the first write.
QStringList recoveryLines(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(QStringLiteral("Emulator audio")))
            lines << line.mid(line.indexOf(QStringLiteral("Emulator audio")));
    }
    return lines;
}

// The command is argument 4, after "-P 5038 -s emulator-5582". For a shorter call, value() gives
// an empty string instead of failing.
int logcatCalls(const AdbStandIn &adb)
{
    int count = 0;
    for (const QStringList &call : adb.calls())
        if (call.value(4) == QStringLiteral("logcat"))
            ++count;
    return count;
}

// Ticks run every quarter second: wait for a few so the session has seen the current state.
void settle()
{
    // Covers two tick intervals. No events are handled here, so anything queued for this thread
    // waits until the next waitFor.
    QThread::msleep(600);
}

const qint32 emulator = 7070;
const QByteArray failureLine = "E/audio_hw_generic(  312): pcm_writei failed with -5\n";
}

TEST(EmulatorAudioRecoveryService, StartupResizeAndFailureBurst)
{
    // Declared before the service and so destroyed after it: the log's folder outlasts its writer.
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("launcher.log"));
    AdbStandIn adb;
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->setWindows({{emulator, 0, {0, 0, 800, 450}, QString()}});
    desktop->setUptime(100.0);

    EmulatorAudioRecoveryService service(desktop);
    service.start(emulator, adb.path(), log);
    ASSERT_TRUE(waitFor([&] { return logcatCalls(adb) == 1; }, 5000));
    // The session must look at the window while uptime is still 100.0, because the start-up delay
    // counts from that look.
    settle();
    EXPECT_TRUE(adb.journal().isEmpty());

    // Start-up: 1.5 s of uptime after the first look.
    desktop->setUptime(101.4);
    settle();
    EXPECT_TRUE(adb.journal().isEmpty());
    // Exactly 1.5 s after 100.0. Both numbers are exact in binary, so the limit is met without
    // rounding.
    desktop->setUptime(101.5);
    ASSERT_TRUE(waitFor([&] { return recoveryLines(log).size() == 1; }, 5000));
    EXPECT_EQ(recoveryLines(log)[0], QStringLiteral("Emulator audio recovery completed after game startup."));
    EXPECT_EQ(adb.journal().size(), 1);

    // A resize settles after 0.75 s, past the cooldown.
    desktop->setUptime(107.0);
    desktop->setWindows({{emulator, 0, {0, 0, 1200, 675}, QString()}});
    settle();
    // 0.7 s after the resize at 107.0, just short of the settling time; 107.75 then reaches it
    // exactly.
    desktop->setUptime(107.7);
    settle();
    EXPECT_EQ(adb.journal().size(), 1);
    desktop->setUptime(107.75);
    ASSERT_TRUE(waitFor([&] { return recoveryLines(log).size() == 2; }, 5000));
    EXPECT_EQ(recoveryLines(log)[1], QStringLiteral("Emulator audio recovery completed after game window resize."));

    // Six failure lines within the burst window, after the cooldown: one more recovery. Other
    // lines, a line split across writes and a megabyte without a line feed change nothing.
    desktop->setUptime(113.0);
    adb.appendDeviceLog("E/audio_hw_generic(  312): pcmWrite: wrote 4096 frames\n" + failureLine + failureLine);
    adb.appendDeviceLog(QByteArray(1024 * 1024, 'x'));
    adb.appendDeviceLog("\n" + failureLine + failureLine + failureLine + "E/audio_hw_generic(  312): pcm_wr");
    // Five complete failure lines have arrived by now, two and then three. The sixth is cut off
    // inside "pcm_writei", so the count must still be two recoveries.
    settle();
    EXPECT_EQ(adb.journal().size(), 2);
    adb.appendDeviceLog("itei failed with -5\n");
    ASSERT_TRUE(waitFor([&] { return recoveryLines(log).size() == 3; }, 5000));
    EXPECT_EQ(recoveryLines(log)[2], QStringLiteral("Emulator audio recovery completed after repeated Audio HAL write failures."));
    EXPECT_EQ(adb.journal(), QStringList(3, QStringLiteral("killall audioserver")));

    // Every recovery is the one command line, through the emulator's adb server.
    for (const QStringList &call : adb.calls()) {
        EXPECT_EQ(call.mid(0, 4), (QStringList{QStringLiteral("-P"), QStringLiteral("5038"), QStringLiteral("-s"),
                                               QStringLiteral("emulator-5582")}));
        // The only other command allowed is the log monitor, whose "-T 1" starts it at the newest
        // buffered line, so old failures aren't replayed.
        if (call.value(4) == QStringLiteral("shell"))
            EXPECT_EQ(call.mid(4), (QStringList{QStringLiteral("shell"), QStringLiteral("su"), QStringLiteral("0"),
                                                QStringLiteral("killall"), QStringLiteral("audioserver")}));
        else
            EXPECT_EQ(call.mid(4), (QStringList{QStringLiteral("logcat"), QStringLiteral("-v"), QStringLiteral("brief"),
                                                QStringLiteral("-T"), QStringLiteral("1"),
                                                QStringLiteral("android.hardware.audio@7.1-impl.ranchu:E"),
                                                QStringLiteral("AudioSystem:E"), QStringLiteral("*:S")}));
    }
    service.stop();
}

TEST(EmulatorAudioRecoveryService, MonitorIsRestartedAndStopLeavesNothingRunning)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("launcher.log"));
    AdbStandIn adb;
    // Set before the start so that the first recovery already ends with status 1.
    adb.write(QStringLiteral("killall-status"), "1");
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->setUptime(50.0);

    EmulatorAudioRecoveryService service(desktop);
    service.start(emulator, adb.path(), log);
    ASSERT_TRUE(waitFor([&] { return logcatCalls(adb) == 1; }, 5000));

    // The monitor ends (adb server restarted): the next tick starts another one.
    ASSERT_EQ(QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-f"), QStringLiteral("^tail -n 0 -F ") + adb.folder()}), 0);
    ASSERT_TRUE(waitFor([&] { return logcatCalls(adb) == 2; }, 5000));

    // A failing recovery is logged with its status; the window was never found.
    desktop->setUptime(51.5);
    ASSERT_TRUE(waitFor([&] { return recoveryLines(log).size() == 1; }, 5000));
    EXPECT_EQ(recoveryLines(log)[0], QStringLiteral("Emulator audio recovery exited with status 1."));

    service.stop();
    ASSERT_TRUE(waitFor([&] { return QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("^tail -n 0 -F ") + adb.folder()}) == 1; }, 5000))
        << "the log monitor outlived the session";
    // Counted after stop: a session still ticking would start a new monitor within the 600 ms and
    // raise the number.
    const int calls = adb.calls().size();
    QThread::msleep(600);
    EXPECT_EQ(adb.calls().size(), calls);
}

TEST(EmulatorAudioRecoveryService, MissingAdbIsLoggedAtEveryAttempt)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("launcher.log"));
    auto desktop = std::make_shared<FakeDesktop>();
    EmulatorAudioRecoveryService service(desktop);
    service.start(emulator, folder.filePath(QStringLiteral("no-adb")), log);
    // Three lines show that a failed start is tried again, not given up after the first.
    ASSERT_TRUE(waitFor([&] { return recoveryLines(log).size() >= 3; }, 5000));
    service.stop();
    for (const QString &line : recoveryLines(log))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Emulator audio monitor could not start: "))) << line.toStdString();
}
