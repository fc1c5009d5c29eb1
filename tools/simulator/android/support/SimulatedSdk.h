#pragma once

#include "SimulatorHome.h"

#include "ReleaseManifest.h"

#include <QList>
#include <QString>

class LauncherPaths;

// The build's stand-in for "emulator", "adb" or "qemu-img".
QString simulatorExecutable(const QString &tool);

// What a simulated SDK has at platform-tools/adb.
enum class SdkAdb {
    // Debian's adb behind recording-adb, which journals each command line first (tests read it).
    recordedReal,
    // Debian's adb itself, as the simulated release ships it.
    real,
    // The simulator's own adb, for the tests that inject faults at the adb level.
    standIn,
};

// Lays out in paths.sdk() what the installer checks: emulator/emulator and emulator/qemu-img
// (copies of the stand-ins), platform-tools/adb as `adb` says, each component's
// source.properties, and the arm64 system image's system.img and encryptionkey.img. Returns
// the SDK's simulator home.
SimulatorHome installSimulatedSdk(const LauncherPaths &paths, SdkAdb adb = SdkAdb::recordedReal);

// The original command line of the fixture game.
QString fixtureGameCommandLine();

// The version of the fixture game the bundle ships.
struct FixtureGameVersion {
    QString name = QStringLiteral("16.4.2-1234567");
    qint64 code = 1604020;
};

// Builds <folder>/base.apk (AndroidManifest.xml and assets/UECommandLine.txt) and
// <folder>/split_config.arm64_v8a.apk with /usr/bin/zip, and returns the release naming
// them: `version` (also in both manifests, so each version's APKs differ), digests and sizes.
GameRelease makeFixtureGame(const QString &folder, const QString &packageName,
                            const QString &commandLine = fixtureGameCommandLine(), const FixtureGameVersion &version = {});

// Processes of this user whose executable is `path` (compared by its real path; one whose file
// was replaced while it runs counts too).
QList<qint64> processesRunning(const QString &path);

// Process ids of the running simulated emulators whose executable was copied below `root`
// (a test's data root or folder), found by scanning /proc.
QList<qint64> emulatorProcessIDs(const QString &root);
