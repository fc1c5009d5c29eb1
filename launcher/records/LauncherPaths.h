#pragma once

#include "GameOptions.h"

#include <QString>

#include <optional>

class MainBundle;
struct GameRelease;

// Every file and folder the launcher uses, derived from the data root and the
// bundle's resources on each request. No other code builds a path of its own.
class LauncherPaths {
public:
    // Data root: `root`, else $KESTRELYN_DATA_ROOT when set and not empty, else the
    // application-support folder + "Kestrelyn". Resources: `resources`, else the bundle's.
    // Throws LauncherError::process "The application Resources directory is missing".
    static LauncherPaths resolve(const std::optional<QString> &root = std::nullopt,
                                 const std::optional<QString> &resources = std::nullopt);
    static LauncherPaths resolve(const std::optional<QString> &root, const std::optional<QString> &resources,
                                 const MainBundle &bundle);
    static QString defaultRoot(const QString &applicationSupport);

    QString root() const { return m_root; }
    QString bundleResources() const { return m_bundleResources; }

    QString sdk() const;
    QString emulator() const;
    QString qemuSystem() const;
    QString qemuImg() const;
    QString adb() const;
    QString systemImage() const;
    QString avdHome() const;
    QString avdDirectory() const;
    QString avdINI() const;
    QString avdBootCompleted() const;
    QString runtimeProject() const;
    QString shaderProfile() const;
    QString performanceMaxProfile() const;
    QString effectsProfile(EffectsQuality quality) const;
    QString downloads() const;
    QString gameCache(GameEdition edition) const;
    QString hostedGameFeed(GameEdition edition) const;
    // The highest version code and publication time of the edition's accepted feeds; only ever raised.
    QString acceptedGameRelease(GameEdition edition) const;
    QString gameReleaseDirectory(GameEdition edition, const QString &baseSHA256) const;
    QString overlayAPK(GameEdition edition) const;
    QString staging() const;
    QString stateFile() const;
    QString nativeIPadDirectory() const;
    QString nativeIPadStateFile() const;
    QString logDirectory() const;
    QString launcherLog() const;

    QString manifest() const;
    QString gameResources() const;
    // Where a release's APKs are installed from: its downloaded folder when that holds
    // base.apk, else the shipped folder for global, else the (missing) downloaded folder.
    QString gameResources(const GameRelease &release, GameEdition edition) const;
    QString runtimeTemplate() const;
    QString runtimeHelper() const;
    QString qemuHypervisorEntitlements() const;
    QString emulatorHostTemplate() const;
    QString performanceClassifier() const;

    bool operator==(const LauncherPaths &) const = default;

private:
    LauncherPaths(QString root, QString resources);
    QString underRoot(const QString &relative) const;
    QString underArtifacts(const QString &file) const;
    QString contents() const;

    QString m_root;
    QString m_bundleResources;
};
