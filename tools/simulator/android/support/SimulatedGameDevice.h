#pragma once

#include "ChildProcess.h"
#include "LauncherPaths.h"
#include "SimulatorHome.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// The "Tft" device as the installer leaves it in `paths` (whose SDK is in place): config.ini
// naming the arm64 system image, Tft.ini, a 12G qcow2 user-data disk made by the SDK's
// qemu-img, and the encryption key. Throws std::runtime_error when the disk cannot be made.
void createSimulatedDevice(const LauncherPaths &paths);

// The runtime's emulator arguments for the "Tft" device on console port 5582, without a window.
QStringList simulatedEmulatorArguments();

// A booted simulated device running the fixture game, for end-to-end tests of the launcher's
// in-game services: a data root under `folder` with the simulated SDK and a "Tft" device as
// the installer leaves them, the emulator started as the runtime starts it, and the game
// installed. The destructor stops the emulator, and the game with it.
class SimulatedGameDevice {
public:
    static constexpr char defaultPackage[] = "com.riotgames.league.teamfighttactics";

    // Throws std::runtime_error when the device cannot be set up or does not boot.
    explicit SimulatedGameDevice(const QString &folder, const QStringList &extraEmulatorArguments = {},
                                 const QString &package = QString::fromLatin1(defaultPackage));
    ~SimulatedGameDevice();
    SimulatedGameDevice(const SimulatedGameDevice &) = delete;
    SimulatedGameDevice &operator=(const SimulatedGameDevice &) = delete;

    const LauncherPaths &paths() const { return *m_paths; }
    SimulatorHome &home() { return *m_home; }
    QString adb() const { return m_paths->adb(); }
    QString package() const { return m_package; }
    qint64 emulatorPID() const { return m_emulator->pid(); }

    struct Result {
        bool succeeded = false;
        QByteArray output;
    };
    // adb -P 5038 -s emulator-5582 with `arguments`, as the launcher runs it.
    Result adb(const QStringList &arguments);
    Result shell(const QString &script) { return adb({QStringLiteral("shell"), script}); }

    // (Re)starts the game (am start -S -W) and returns its process id; 0 when it did not resume.
    qint64 startGame();
    qint64 gamePID() const { return m_home->gameProcessID(m_package); }
    // The game's frame rate from its next start on (config/game-fps).
    void setGameFramesPerSecond(double rate);
    // The scene the game's log shows: "lobby", "matchmaking", "afk_check", "champion_select",
    // "in_progress", "match" or "none" (config/game-scene).
    void setGameScene(const QString &scene);
    // Pushes the Vulkan layer's library and manifest into the device's debug layer folder.
    void pushVulkanLayer(const QString &library, const QString &manifest);

    // The presentation times (CLOCK_MONOTONIC, ns) of the game's frames, oldest first, as the
    // device's compositor sees them; empty when the game is not running.
    QList<std::uint64_t> presentedFrames() const;

private:
    QString m_package;
    std::unique_ptr<LauncherPaths> m_paths;
    std::unique_ptr<SimulatorHome> m_home;
    std::unique_ptr<ChildProcess> m_emulator;
};
