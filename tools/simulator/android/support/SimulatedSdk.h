#pragma once

#include "SimulatorHome.h"

#include "ReleaseManifest.h"

#include <QList>
#include <QString>

class LauncherPaths;

// The build's stand-in for "emulator", "adb" or "qemu-img".
QString simulatorExecutable(const QString &tool);

// Lays out in paths.sdk() what the installer checks: emulator/emulator, emulator/qemu-img and
// platform-tools/adb (copies of the stand-ins), each component's source.properties, and the
// arm64 system image's system.img and encryptionkey.img. Returns the SDK's simulator home.
SimulatorHome installSimulatedSdk(const LauncherPaths &paths);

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

// Process ids of the running simulated emulators whose executable was copied below `root`
// (a test's data root or folder), found by scanning /proc.
QList<qint64> emulatorProcessIDs(const QString &root);
