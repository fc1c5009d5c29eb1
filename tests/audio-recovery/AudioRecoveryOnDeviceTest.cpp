// The audio recovery service against the simulated device: its emulator window on a real X
// display managed by openbox, its audio server and its log, through the SDK's adb.
#include "AndroidSimulatorFixture.h"
#include "EmulatorAudioRecoveryService.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
// Waits while the main thread keeps handling events (the service reports on it).
bool waitWithEvents(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

class AudioRecoveryOnDevice : public AndroidSimulator {
protected:
    QStringList recoveryLines() const
    {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.contains(QStringLiteral("Emulator audio")))
                lines << line.mid(line.indexOf(QStringLiteral("Emulator audio")));
        return lines;
    }
    int audioServerKills() const
    {
        return int(m_home->deviceJournal().count(QStringList({"su", "0", "killall", "audioserver"})));
    }
    QString m_log = m_dir.filePath(QStringLiteral("launcher.log"));
};
}

TEST_F(AudioRecoveryOnDevice, StartupResizeAndAStoppedHalStreamEachRecoverOnceAndARestartedMonitorSkipsTheOldFailure)
{
    XSession session;
    ASSERT_TRUE(session.ready());
    startEmulator(true, windowedEmulatorArguments(), session.environment());
    ASSERT_TRUE(waitForState(true));
    const qint64 emulator = m_emulator->pid();
    uint32_t window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = session.windowOfPID(emulator)) != 0; }, 10s));

    EmulatorAudioRecoveryService service(makeX11DesktopHost(session.display()));
    QElapsedTimer clock;
    clock.start();
    service.start(qint32(emulator), m_paths->adb(), m_log);

    // The start-up recovery, 1.5 s after the first look at the window.
    ASSERT_TRUE(waitWithEvents([&] { return recoveryLines().size() == 1; }, 15s)) << recoveryLines().join('\n').toStdString();
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_EQ(recoveryLines().value(0), QStringLiteral("Emulator audio recovery completed after game startup."));
    EXPECT_EQ(audioServerKills(), 1);

    // Past the 5-second cooldown, the player resizes the window: one recovery once it settles.
    QThread::msleep(5200);
    session.xdotool({"windowsize", QString::number(window), "1000", "562"});
    ASSERT_TRUE(waitWithEvents([&] { return recoveryLines().size() == 2; }, 15s)) << recoveryLines().join('\n').toStdString();
    EXPECT_EQ(recoveryLines().value(1), QStringLiteral("Emulator audio recovery completed after game window resize."));
    EXPECT_EQ(audioServerKills(), 2);

    // Past the cooldown again, the audio HAL's playback thread gives up after a failed write:
    // its one terminal line, after a megabyte-long line under its tag that arrived without its
    // line feed at first. (Nothing else writes to the log meanwhile: the restarted audio server
    // has announced itself.)
    QThread::msleep(2600);
    m_home->appendDeviceLog("E/android.hardware.audio@7.1-impl.ranchu(  312): " + QByteArray(1024 * 1024, 'x'));
    QThread::msleep(300);
    m_home->appendDeviceLog("\n");
    QThread::msleep(2300);
    m_home->cueAudioStreamFailure();
    ASSERT_TRUE(waitWithEvents([&] { return recoveryLines().size() == 3; }, 15s)) << recoveryLines().join('\n').toStdString();
    EXPECT_EQ(recoveryLines().value(2),
              QStringLiteral("Emulator audio recovery completed after repeated Audio HAL write failures."));
    EXPECT_EQ(audioServerKills(), 3);
    // Each kill really restarted the device's audio server.
    QByteArray starts;
    EXPECT_TRUE(waitUntil([&] {
        return (starts = adb({"shell", "logcat", "-d", "audioserver:I", "*:S"}).out).count("): ServiceManager: 0x") == 4;
    }, 5s)) << starts.toStdString();

    // Past the cooldown the monitor's adb ends (as when its server restarts). The new monitor
    // starts from the buffer's newest line, which is the restarted audio server's, so it is not
    // handed the old failure again.
    QThread::msleep(5200);
    const QStringList logcat{"-P", "5038", "-s", "emulator-5582", "logcat"};
    const int monitors = m_home->journalCount("adb", logcat);
    // (adb's logcat runs on as the device's logcat, in the same process.)
    for (const qint64 pid : adbAndShellProcesses())
        if (readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0').value(0).endsWith("logcat"))
            ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(waitWithEvents([&] { return m_home->journalCount("adb", logcat) > monitors; }, 10s));

    // Nothing more happens by itself, and stop leaves no adb or device shell behind.
    QThread::msleep(800);
    EXPECT_EQ(recoveryLines().size(), 3);
    service.stop();
    EXPECT_TRUE(waitUntil([&] { return adbAndShellProcesses().isEmpty(); }, 5s)) << adbAndShellProcesses().size();
    killEmulator();
}
