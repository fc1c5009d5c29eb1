#pragma once

#include "ChildProcess.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "SimulatedGameDevice.h"
#include "SimulatedSdk.h"
#include "SimulatorHome.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

struct ToolResult {
    ExitStatus exit;
    QByteArray out;
    QByteArray err;
    bool timedOut = false;
};

std::ostream &operator<<(std::ostream &stream, const ToolResult &result);

// A data root with a simulated SDK and a complete "Tft" device, the way the installer
// leaves them, and helpers that run the stand-ins from that SDK as real processes.
class AndroidSimulator : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The environment the launcher gives every emulator and adb child.
    QMap<QString, QString> androidEnvironment() const;

    ToolResult run(const QString &executable, const QStringList &arguments,
                   const QMap<QString, QString> &extraEnvironment = {});
    // adb with "-P" "5038" "-s" "emulator-5582" before `arguments`.
    ToolResult adb(const QStringList &arguments);
    ToolResult adbServer(const QStringList &arguments); // only "-P" "5038"

    static QStringList emulatorArguments(bool wipeData);
    // The launcher's own launch, which shows the emulator window, with a 1600 × 900 skin.
    static QStringList windowedEmulatorArguments();
    // Starts the emulator with its output in emulatorLog().
    ChildProcess &startEmulator(bool wipeData, const QStringList &arguments = {},
                                const QMap<QString, QString> &extraEnvironment = {});
    QByteArray emulatorLog() const;
    bool waitForState(bool booted, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Asks the running emulator to quit through adb and checks that it did.
    void killEmulator();

    // Processes of adb and of the device's shells: adb from this SDK, and whatever runs with
    // this device's home in its environment except the device's own services (the audio
    // server, adbd) and apps (named by a package). What a stopped service must not leave behind.
    QList<qint64> adbAndShellProcesses() const;

    // Boots the device from a wiped disk and installs the fixture game as `packageName`, which
    // then starts within 0.05 s: where the tests of the running game begin.
    // `arguments` and `extraEnvironment` as startEmulator takes them (the headless launch by default).
    void bootWithFixtureGame(const QString &packageName, const QStringList &arguments = {},
                             const QMap<QString, QString> &extraEnvironment = {});

    // Builds the fixture game below the temporary folder.
    GameRelease fixtureGame(const QString &packageName = QStringLiteral("com.riotgames.league.teamfighttactics"));
    QStringList apkPaths(const GameRelease &release) const;

    // The sanitizer build checks every process for leaks at exit, which costs each short
    // stand-in run about 90 ms; only the end-to-end test keeps that check for them.
    bool m_checkStandInLeaks = false;

    // Debian's adb (its command lines journaled) unless a suite tests the stand-in's own.
    SdkAdb m_sdkAdb = SdkAdb::recordedReal;

    QTemporaryDir m_dir;
    std::unique_ptr<LauncherPaths> m_paths;
    std::unique_ptr<SimulatorHome> m_home;
    std::unique_ptr<ChildProcess> m_emulator;
    QString m_gameFolder;
};

// The same with the simulator's own adb in the SDK: for the tests of that stand-in, which
// injects faults at the adb level.
class StandInAdb : public AndroidSimulator {
protected:
    StandInAdb() { m_sdkAdb = SdkAdb::standIn; }
};
