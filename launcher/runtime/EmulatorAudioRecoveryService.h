#pragma once

#include "DesktopHost.h"
#include "EmulatorAudioRecoveryPolicy.h"
#include "StoppableRunner.h"
#include "WorkQueue.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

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
    void readMonitor();
    void monitorOutput(const QByteArray &bytes);
    void monitorFinished();
    void recoverAudio(EmulatorAudioRecoveryReason reason);

    const EmulatorAudioRecoveryConfiguration m_configuration;
    const std::shared_ptr<DesktopHost> m_host;

    QMutex m_lock;
    bool m_stopped = false;           // guarded by m_lock
    RepeatingTimer m_timer;           // guarded by m_lock
    // Set and cleared on the queue; stop signals it from any thread.
    std::shared_ptr<ChildProcess> m_monitor; // guarded by m_lock
    StoppableRunner m_recovery;              // the killall; stop ends it

    EmulatorAudioRecoveryPolicy m_policy;      // queue only
    QSocketNotifier *m_monitorNotifier = nullptr; // queue only, on the queue's context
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
