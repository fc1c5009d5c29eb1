#pragma once

#include "AndroidDevice.h"
#include "RiotLoginDevTools.h"
#include "StoppableRunner.h"
#include "WorkQueue.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>

// Watches for the game's first-run sign-in page and finishes its fields' entry animation
// through the WebView's DevTools endpoint, once per game process.
class RiotLoginAnimationRepairService : public QObject {
public:
    explicit RiotLoginAnimationRepairService(QObject *parent = nullptr);
    ~RiotLoginAnimationRepairService() override;

    // Starts a new watch loop (the previous one ends at its next check).
    void start(const QString &adb, const QString &serial, const QString &log, const QString &packageName);
    void start(const QString &adb, const QString &log, const QString &packageName)
    {
        start(adb, AndroidDevice::serial, log, packageName);
    }
    // Ends the watch loop after its current iteration; harmless when idle.
    void stop();

    // The pause between two iterations.
    static constexpr std::chrono::milliseconds interval{400};
    // Waiting messages are written at most this often.
    static constexpr std::chrono::seconds waitingMessageInterval{10};
    // The forward's removal still runs while the service goes away, within this bound.
    static constexpr std::chrono::seconds forwardRemovalBound{5};

private:
    struct Watch;
    void watch(quint64 generation, const QString &adb, const QString &serial, const QString &log,
               const QString &packageName);
    bool isCurrent(quint64 generation);
    QString runAdb(const QString &adb, const QString &serial, const QStringList &arguments);

    QMutex m_generationLock;
    quint64 m_generation = 0;
    // Cut short by the destructor: the running loop's waits and adb calls end at once and it
    // returns.
    WaitCancellation m_cancellation;
    StoppableRunner m_adb;
    WorkQueue m_queue; // last: it goes first, finishing the loop while the rest is still here
};
