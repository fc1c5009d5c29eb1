#include "EmulatorAudioRecoveryService.h"

#include "ChildProcess.h"
#include "EmulatorAudioFailureClassifier.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "SystemServices.h"

#include <QMutexLocker>
#include <QProcess>
#include <QStringDecoder>

#include <csignal>

namespace {

QMap<QString, QString> adbEnvironment()
{
    return {{QStringLiteral("ANDROID_ADB_SERVER_PORT"), QStringLiteral("5038")},
            {QStringLiteral("ADB_MDNS_AUTO_CONNECT"), QString()}};
}

QStringList adbArguments(const QStringList &call)
{
    return QStringList{QStringLiteral("-P"), QStringLiteral("5038"), QStringLiteral("-s"), QStringLiteral("emulator-5582")}
        + call;
}
}

EmulatorAudioRecoverySession::EmulatorAudioRecoverySession(EmulatorAudioRecoveryConfiguration configuration,
                                                           std::shared_ptr<DesktopHost> host)
    : m_configuration(std::move(configuration))
    , m_host(std::move(host))
    , m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".audio-recovery"))
{
}

EmulatorAudioRecoverySession::~EmulatorAudioRecoverySession()
{
    stop();
    // The monitor's process object belongs to the queue's thread.
    m_queue.sync([this] {
        if (m_monitor) {
            m_monitor->kill();
            m_monitor->waitForFinished(1000);
        }
        m_monitor.reset();
    });
}

void EmulatorAudioRecoverySession::start()
{
    m_queue.async([this] { installMonitor(); });
    m_queue.async([this] {
        tick();
        QMutexLocker lock(&m_lock);
        if (!m_stopped)
            m_timer = m_queue.every(tickInterval, [this] { tick(); });
    });
}

void EmulatorAudioRecoverySession::stop()
{
    RepeatingTimer timer;
    pid_t recovery = -1;
    pid_t monitor = -1;
    {
        QMutexLocker lock(&m_lock);
        m_stopped = true;
        timer = std::move(m_timer);
        recovery = std::exchange(m_recoveryPID, -1);
        monitor = std::exchange(m_monitorPID, -1);
    }
    timer.stop();
    if (recovery > 0)
        ::kill(recovery, SIGTERM);
    if (monitor > 0)
        ::kill(monitor, SIGTERM);
}

void EmulatorAudioRecoverySession::tick()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped)
            return;
    }
    if (!m_monitor || m_monitor->state() == QProcess::NotRunning)
        installMonitor();
    const auto windows = m_host->onScreenWindows();
    const auto size = windows ? emulatorWindowSize(*windows, m_configuration.targetPID) : std::nullopt;
    if (const auto reason = m_policy.observe(size, m_host->uptimeSeconds()))
        recoverAudio(*reason);
}

void EmulatorAudioRecoverySession::installMonitor()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped || (m_monitor && m_monitor->state() != QProcess::NotRunning))
            return;
    }
    m_monitor.reset();
    m_monitorBuffer.clear();
    m_discardingLongLine = false;
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_configuration.adb);
    process->setArguments(adbArguments({QStringLiteral("logcat"), QStringLiteral("-v"), QStringLiteral("brief"),
                                        QStringLiteral("-T"), QStringLiteral("1"),
                                        QString::fromUtf16(EmulatorAudioFailureClassifier::halLogTag) + QStringLiteral(":E"),
                                        QStringLiteral("AudioSystem:E"), QStringLiteral("*:S")}));
    auto environment = QProcessEnvironment::systemEnvironment();
    for (auto [name, value] : adbEnvironment().asKeyValueRange())
        environment.insert(name, value);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [this, raw] {
        const QByteArray bytes = raw->readAllStandardOutput();
        if (!bytes.isEmpty())
            monitorOutput(bytes);
    });
    QObject::connect(raw, &QProcess::finished, raw, [this, raw] { monitorFinished(raw); });
    process->start();
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        bool stopped = false;
        {
            QMutexLocker lock(&m_lock);
            stopped = m_stopped;
        }
        if (!stopped)
            SystemServices::appendLog(QStringLiteral("Emulator audio monitor could not start: ") + error,
                                      m_configuration.log);
        return;
    }
    QMutexLocker lock(&m_lock);
    if (m_stopped) {
        process->kill();
        process->waitForFinished();
        return;
    }
    m_monitorPID = pid_t(process->processId());
    m_monitor = std::move(process);
}

void EmulatorAudioRecoverySession::monitorOutput(const QByteArray &bytes)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped)
            return;
    }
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
        if (EmulatorAudioFailureClassifier::isHALStreamStopped(text))
            reason = m_policy.observeHALStreamStopped(m_host->uptimeSeconds());
        else if (EmulatorAudioFailureClassifier::isHALWriteFailure(text))
            reason = m_policy.observeHALWriteFailure(m_host->uptimeSeconds());
        if (reason)
            recoverAudio(*reason);
    }
    m_monitorBuffer.remove(0, start);
    if (m_monitorBuffer.size() > lineByteLimit) {
        m_monitorBuffer.clear();
        m_discardingLongLine = true;
    }
}

void EmulatorAudioRecoverySession::monitorFinished(QProcess *process)
{
    if (m_monitor.get() != process)
        return;
    {
        QMutexLocker lock(&m_lock);
        m_monitorPID = -1;
    }
    // Deleted later: this runs inside one of its own signals. The next tick starts a new one.
    m_monitor.release()->deleteLater();
}

void EmulatorAudioRecoverySession::recoverAudio(EmulatorAudioRecoveryReason reason)
{
    ProcessSpec invocation = ProcessSpec::command(
        m_configuration.adb,
        adbArguments({QStringLiteral("shell"), QStringLiteral("su"), QStringLiteral("0"), QStringLiteral("killall"),
                      QStringLiteral("audioserver")}));
    invocation.environment = adbEnvironment();
    invocation.standardOutput = ChildOutput::null();
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;

    ChildProcess process;
    {
        QMutexLocker lock(&m_lock);
        if (m_stopped || m_recoveryPID > 0)
            return;
        try {
            process.start(invocation);
        } catch (const std::exception &error) {
            lock.unlock();
            SystemServices::appendLog(QStringLiteral("Emulator audio recovery could not start: ") + errorDescription(error),
                                      m_configuration.log);
            return;
        }
        m_recoveryPID = process.pid();
    }
    const ExitStatus status = process.wait();

    bool stopped = false;
    {
        QMutexLocker lock(&m_lock);
        stopped = m_stopped;
        if (m_recoveryPID == process.pid())
            m_recoveryPID = -1;
    }
    if (stopped)
        return;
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
        session = std::move(m_session);
    }
    if (session)
        session->stop();
}
