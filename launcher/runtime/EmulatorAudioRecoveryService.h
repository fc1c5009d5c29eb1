#pragma once

#include "DesktopHost.h"
#include "EmulatorAudioRecoveryPolicy.h"
#include "WorkQueue.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <sys/types.h>

class QProcess;

struct EmulatorAudioRecoveryConfiguration {
    qint32 targetPID = 0; // the emulator's process
    QString adb;
    QString log;
};

// One game session's watch: the emulator window's size every quarter second, the emulator's
// audio error log followed through adb logcat, and `killall audioserver` when the policy says.
class EmulatorAudioRecoverySession {
public:
    EmulatorAudioRecoverySession(EmulatorAudioRecoveryConfiguration configuration, std::shared_ptr<DesktopHost> host);
    ~EmulatorAudioRecoverySession();
    EmulatorAudioRecoverySession(const EmulatorAudioRecoverySession &) = delete;
    EmulatorAudioRecoverySession &operator=(const EmulatorAudioRecoverySession &) = delete;

    void start();
    void stop();

    static constexpr std::chrono::milliseconds tickInterval{250};
    // A log line longer than this cannot be an audio error; its bytes are dropped unread.
    static constexpr qsizetype lineByteLimit = 64 * 1024;

private:
    void tick();
    void installMonitor();
    void monitorOutput(const QByteArray &bytes);
    void monitorFinished(QProcess *process);
    void recoverAudio(EmulatorAudioRecoveryReason reason);

    const EmulatorAudioRecoveryConfiguration m_configuration;
    const std::shared_ptr<DesktopHost> m_host;

    QMutex m_lock;
    bool m_stopped = false;           // guarded by m_lock
    RepeatingTimer m_timer;           // guarded by m_lock
    pid_t m_recoveryPID = -1;         // guarded by m_lock
    pid_t m_monitorPID = -1;          // guarded by m_lock

    EmulatorAudioRecoveryPolicy m_policy;      // queue only
    std::unique_ptr<QProcess> m_monitor;       // queue only
    QByteArray m_monitorBuffer;                // queue only
    bool m_discardingLongLine = false;         // queue only

    WorkQueue m_queue; // last: destroyed first, while the fields its tasks use still exist
};

// Restarts the emulator's audio server when its sound is likely to have died.
class EmulatorAudioRecoveryService : public QObject {
public:
    explicit EmulatorAudioRecoveryService(std::shared_ptr<DesktopHost> host = nullptr, QObject *parent = nullptr);
    ~EmulatorAudioRecoveryService() override;

    // Replaces any running session with a new one for the emulator process `targetPID`.
    void start(qint32 targetPID, const QString &adb, const QString &log);
    // Harmless when idle.
    void stop();

private:
    std::shared_ptr<DesktopHost> m_host;
    QMutex m_lock;
    std::unique_ptr<EmulatorAudioRecoverySession> m_session; // guarded by m_lock
};
