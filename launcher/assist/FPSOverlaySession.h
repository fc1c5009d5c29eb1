#pragma once

#include "DesktopHost.h"
#include "StoppableRunner.h"
#include "WorkQueue.h"

#include <QMutex>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

struct FPSOverlayConfiguration {
    QString packageName;
    qint32 targetPID = 0; // the emulator's process
    QString adb;
};

struct FPSOverlayUpdate {
    std::optional<int> fps;
    std::optional<HostRect> emulatorWindow; // global coordinates, points
    bool operator==(const FPSOverlayUpdate &) const = default;
};

// Measures the game's frame rate every 2 seconds from the compositor's latency records, and
// publishes it with the emulator window's place on screen. `publish` runs on the session's queue.
class FPSOverlaySession {
public:
    FPSOverlaySession(FPSOverlayConfiguration configuration, std::shared_ptr<DesktopHost> host,
                      std::function<void(const FPSOverlayUpdate &)> publish);
    ~FPSOverlaySession();
    FPSOverlaySession(const FPSOverlaySession &) = delete;
    FPSOverlaySession &operator=(const FPSOverlaySession &) = delete;

    void start();
    void stop();
    bool isStopped();
    const FPSOverlayConfiguration &configuration() const { return m_configuration; }

    static constexpr std::chrono::milliseconds tickInterval{2000};
    // A latency dump holds a few hundred rows; far more than this is not a dump.
    static constexpr qint64 outputByteLimit = 32 * 1024 * 1024;

private:
    void tick();
    std::optional<std::string> runAdb(const QStringList &arguments);

    const FPSOverlayConfiguration m_configuration;
    const std::shared_ptr<DesktopHost> m_host;
    const std::function<void(const FPSOverlayUpdate &)> m_publish;

    QMutex m_lock;
    bool m_stopped = false;   // guarded by m_lock
    RepeatingTimer m_timer;   // guarded by m_lock
    StoppableRunner m_adb;    // stop ends the query under way

    std::optional<std::string> m_layer;                 // queue only
    std::optional<std::uint64_t> m_previousTimestamp;   // queue only

    WorkQueue m_queue; // last: destroyed first
};
