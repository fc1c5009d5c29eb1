/*
 * Watches one emulator and restarts its audio server through adb when the policy asks. A session
 * feeds the policy from two sources on its work queue: a repeating tick that measures the window,
 * and a logcat child whose output arrives through a socket notifier. Both end in recoverAudio,
 * which runs the kill command and logs the outcome. The policy, the line buffer and the notifier
 * need no lock because they stay on the queue, while the stop flag, timer and child pointer are
 * shared with stop under m_lock. A stopped session cannot be started again, so the service makes a
 * new one for each start.
 */
#include "EmulatorAudioRecoveryService.h"

#include "AndroidDevice.h"
#include "ChildProcess.h"
#include "EmulatorAudioFailureClassifier.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QMutexLocker>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <csignal>

EmulatorAudioRecoverySession::EmulatorAudioRecoverySession(EmulatorAudioRecoveryConfiguration configuration,
                                                           std::shared_ptr<DesktopHost> host)
    : m_configuration(std::move(configuration))
    , m_host(std::move(host))
    , m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".audio-recovery"))
{
}

// Stopping first makes tasks still waiting on the queue return early. The cleanup then runs on the
// queue and is waited for, and a monitor that has not gone after stop's SIGTERM is killed.
EmulatorAudioRecoverySession::~EmulatorAudioRecoverySession()
{
    stop();
    // The monitor's notifier belongs to the queue's thread.
    m_queue.sync([this] {
        delete std::exchange(m_monitorNotifier, nullptr);
        std::shared_ptr<ChildProcess> monitor;
        {
            QMutexLocker lock(&m_lock);
            monitor = std::exchange(m_monitor, nullptr);
        }
        if (monitor)
            monitor->kill();
    });
}

void EmulatorAudioRecoverySession::start()
{
    m_queue.async([this] { installMonitor(); });
    m_queue.async([this] {
        tick();
        // A stop may have come during the tick. Checking the flag and storing the timer under one
        // lock means that stop either finds the timer or prevents it.
        QMutexLocker lock(&m_lock);
        if (!m_stopped)
            m_timer = m_queue.every(tickInterval, [this] { tick(); });
    });
}

void EmulatorAudioRecoverySession::stop()
{
    RepeatingTimer timer;
    std::shared_ptr<ChildProcess> monitor;
    {
        QMutexLocker lock(&m_lock);
        m_stopped = true;
        timer = std::move(m_timer);
        // Copied, not moved out: the queue may still be reading from this child, and clears the
        // pointer itself when the output ends.
        monitor = m_monitor;
    }
    // Done after the lock is released, because tick takes the same lock.
    timer.stop();
    m_recovery.stop();
    // Through ChildProcess, which never signals a child it has reaped.
    if (monitor)
        monitor->signal(SIGTERM);
}

void EmulatorAudioRecoverySession::tick()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped)
            return;
    }
    // Does nothing while a monitor exists; after one has ended or failed to start, this is what
    // tries again.
    installMonitor();
    const auto windows = m_host->onScreenWindows();
    const auto size = windows ? emulatorWindowSize(*windows, m_configuration.targetPID) : std::nullopt;
    // The policy is asked even when no window was found, since the start-up recovery depends on
    // time alone.
    if (const auto reason = m_policy.observe(size, m_host->uptimeSeconds()))
        recoverAudio(*reason);
}

void EmulatorAudioRecoverySession::installMonitor()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped || m_monitor)
            return;
    }
    // An unfinished line from an earlier monitor must not be joined to the first line of this one.
    m_monitorBuffer.clear();
    m_discardingLongLine = false;
    // The filter passes error lines of the two named tags, and "*:S" silences every other tag.
    ProcessSpec launch = Adb::command(
        m_configuration.adb,
        Adb::device(Adb::logcat({QString::fromUtf16(EmulatorAudioFailureClassifier::halLogTag) + QStringLiteral(":E"),
                                 QStringLiteral("AudioSystem:E"), QStringLiteral("*:S")})));
    launch.nullStandardInput = true;
    launch.standardOutput = ChildOutput::pipe();
    launch.standardError = ChildOutput::null();
    auto monitor = std::make_shared<ChildProcess>();
    {
        // The lock is held from the second check until m_monitor is set. Otherwise a stop in
        // between would find no child to signal, and logcat would run on.
        QMutexLocker lock(&m_lock);
        if (m_stopped)
            return;
        try {
            monitor->start(launch);
        } catch (const std::exception &error) {
            lock.unlock();
            SystemServices::appendLog(QStringLiteral("Emulator audio monitor could not start: ") + errorDescription(error),
                                      m_configuration.log);
            return;
        }
        m_monitor = monitor;
    }
    // Its output is read as it comes, on the queue's own event loop: nothing waits for it.
    m_monitorNotifier = new QSocketNotifier(monitor->standardOutputDescriptor(), QSocketNotifier::Read, m_queue.context());
    QObject::connect(m_monitorNotifier, &QSocketNotifier::activated, m_monitorNotifier, [this] { readMonitor(); });
}

void EmulatorAudioRecoverySession::readMonitor()
{
    std::shared_ptr<ChildProcess> monitor;
    {
        QMutexLocker lock(&m_lock);
        monitor = m_monitor;
    }
    if (!monitor || !m_monitorNotifier)
        return;
    // Off while the pipe is read: at its end the pipe closes, and the notifier must not watch it.
    m_monitorNotifier->setEnabled(false);
    QByteArray bytes;
    // Bytes that came with the end of the output are still handled before the monitor is cleaned
    // up.
    const bool open = monitor->readAvailableOutput(bytes);
    if (!bytes.isEmpty())
        monitorOutput(bytes);
    if (open && m_monitorNotifier)
        m_monitorNotifier->setEnabled(true);
    else
        monitorFinished();
}

void EmulatorAudioRecoverySession::monitorOutput(const QByteArray &bytes)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped)
            return;
    }
    // A read can end in the middle of a line or of a UTF-8 character, so bytes are kept until
    // their newline arrives and are decoded as a whole line.
    m_monitorBuffer += bytes;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = m_monitorBuffer.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArray line = m_monitorBuffer.mid(start, end - start);
        start = end + 1;
        if (std::exchange(m_discardingLongLine, false))
            continue; // the tail of an over-long line
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        const QString text = decode(line);
        std::optional<EmulatorAudioRecoveryReason> reason;
        // Asked first because such a line also passes the write-failure test, where it would
        // merely add one to a burst instead of asking for a recovery at once.
        if (EmulatorAudioFailureClassifier::isHALStreamStopped(text))
            reason = m_policy.observeHALStreamStopped(m_host->uptimeSeconds());
        else if (EmulatorAudioFailureClassifier::isHALWriteFailure(text))
            reason = m_policy.observeHALWriteFailure(m_host->uptimeSeconds());
        if (reason)
            recoverAudio(*reason);
    }
    m_monitorBuffer.remove(0, start);
    // Bounds the memory held for a line without an end: once more than 65,536 bytes are waiting
    // they are dropped, and the flag makes the loop skip the rest of that line up to its newline.
    if (m_monitorBuffer.size() > lineByteLimit) {
        m_monitorBuffer.clear();
        m_discardingLongLine = true;
    }
}

void EmulatorAudioRecoverySession::monitorFinished()
{
    // Deleted later: this runs inside one of the notifier's signals. The next tick starts a new one.
    if (m_monitorNotifier)
        std::exchange(m_monitorNotifier, nullptr)->deleteLater();
    std::shared_ptr<ChildProcess> monitor;
    {
        QMutexLocker lock(&m_lock);
        // Clearing the pointer is what lets installMonitor start a replacement.
        monitor = std::exchange(m_monitor, nullptr);
    }
    // Its output has ended, so it is ending too; one that lingers is ended here.
    if (monitor && !monitor->waitFor(std::chrono::seconds(1)))
        monitor->kill();
}

// Runs on the queue and holds it until the command ends, so no tick or log read happens meanwhile;
// stop can cut it short through m_recovery. The policy has already recorded the recovery, so a
// command that fails still uses up the cooldown. Android's init starts audioserver again after it
// is killed.
void EmulatorAudioRecoverySession::recoverAudio(EmulatorAudioRecoveryReason reason)
{
    ProcessSpec invocation =
        Adb::command(m_configuration.adb,
                     Adb::device(Adb::shell({QStringLiteral("su"), QStringLiteral("0"), QStringLiteral("killall"),
                                             QStringLiteral("audioserver")})));
    invocation.standardOutput = ChildOutput::null();
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;

    const StoppableRunner::Result result = m_recovery.run(std::move(invocation), {});
    if (result.startFailure) {
        // A start prevented by stop is expected, so it is not logged as a failure.
        if (m_recovery.isStopped())
            return;
        try {
            std::rethrow_exception(result.startFailure);
        } catch (const std::exception &error) {
            SystemServices::appendLog(QStringLiteral("Emulator audio recovery could not start: ") + errorDescription(error),
                                      m_configuration.log);
        }
        return;
    }
    if (!result.started || result.stopped)
        return;
    const ExitStatus &status = result.exit;
    if (!status.succeeded())
        SystemServices::appendLog(QStringLiteral("Emulator audio recovery exited with status %1.").arg(status.code),
                                  m_configuration.log);
    else
        SystemServices::appendLog(QStringLiteral("Emulator audio recovery completed after %1.")
                                      .arg(QLatin1String(emulatorAudioRecoveryReasonText(reason))),
                                  m_configuration.log);
}

EmulatorAudioRecoveryService::EmulatorAudioRecoveryService(std::shared_ptr<DesktopHost> host, QObject *parent)
    : QObject(parent)
    , m_host(host ? std::move(host) : DesktopHost::system())
{
}

EmulatorAudioRecoveryService::~EmulatorAudioRecoveryService()
{
    stop();
}

// The old session is stopped and destroyed before the new one is created, so two sessions never
// act on the emulator through this service at once.
void EmulatorAudioRecoveryService::start(qint32 targetPID, const QString &adb, const QString &log)
{
    stop();
    auto session = std::make_unique<EmulatorAudioRecoverySession>(EmulatorAudioRecoveryConfiguration{targetPID, adb, log},
                                                                   m_host);
    session->start();
    QMutexLocker lock(&m_lock);
    m_session = std::move(session);
}

void EmulatorAudioRecoveryService::stop()
{
    std::unique_ptr<EmulatorAudioRecoverySession> session;
    {
        QMutexLocker lock(&m_lock);
        // Taken out under the lock but stopped and destroyed after it is released, because the
        // session's destructor waits for its queue. A second call finds nothing and returns.
        session = std::move(m_session);
    }
    if (session)
        session->stop();
}
