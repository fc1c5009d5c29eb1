#include "LauncherPaths.h"

#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "MainBundle.h"
#include "ReleaseManifest.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString applicationSupportDirectory()
{
    // The XDG data folder stands where macOS keeps ~/Library/Application Support.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty())
        throw SystemError(QStringLiteral("The Application Support folder could not be found"));
    if (!QDir().mkpath(folder))
        throw SystemError(QStringLiteral("Could not create the folder ") + folder);
    return folder;
}

QString join(const QString &base, const QString &relative) { return QDir::cleanPath(base + QLatin1Char('/') + relative); }
}

LauncherPaths::LauncherPaths(QString root, QString resources)
    : m_root(QDir::cleanPath(root)), m_bundleResources(QDir::cleanPath(resources))
{
}

LauncherPaths LauncherPaths::resolve(const std::optional<QString> &root, const std::optional<QString> &resources)
{
    return resolve(root, resources, MainBundle::main());
}

LauncherPaths LauncherPaths::resolve(const std::optional<QString> &root, const std::optional<QString> &resources,
                                     const MainBundle &bundle)
{
    QString dataRoot;
    if (root) {
        dataRoot = QDir::current().absoluteFilePath(*root);
    } else if (const QString fromEnvironment = qEnvironmentVariable("KESTRELYN_DATA_ROOT"); !fromEnvironment.isEmpty()) {
        dataRoot = QDir::current().absoluteFilePath(fromEnvironment);
    } else {
        dataRoot = defaultRoot(applicationSupportDirectory());
    }
    QString resourcesDirectory = resources ? QDir::current().absoluteFilePath(*resources) : bundle.resourcesDirectory();
    if (resourcesDirectory.isEmpty())
        throw LauncherError::process(QStringLiteral("The application Resources directory is missing"));
    return LauncherPaths(dataRoot, resourcesDirectory);
}

QString LauncherPaths::defaultRoot(const QString &applicationSupport)
{
    return join(applicationSupport, KestrelynIdentity::applicationSupportDirectory());
}

QString LauncherPaths::underRoot(const QString &relative) const { return join(m_root, relative); }
QString LauncherPaths::underArtifacts(const QString &file) const
{
    return join(runtimeProject(), QStringLiteral("artifacts/tft-18.1-angle-opengl/") + file);
}
QString LauncherPaths::contents() const { return QFileInfo(m_bundleResources).path(); }

QString LauncherPaths::sdk() const { return underRoot("sdk"); }
QString LauncherPaths::emulator() const { return join(sdk(), "emulator/emulator"); }
QString LauncherPaths::qemuSystem() const { return join(sdk(), "emulator/qemu/darwin-aarch64/qemu-system-aarch64"); }
QString LauncherPaths::qemuImg() const { return join(sdk(), "emulator/qemu-img"); }
QString LauncherPaths::adb() const { return join(sdk(), "platform-tools/adb"); }
QString LauncherPaths::systemImage() const { return join(sdk(), "system-images/android-36/google_apis/arm64-v8a"); }
QString LauncherPaths::avdHome() const { return underRoot("avd"); }
QString LauncherPaths::avdDirectory() const { return join(avdHome(), "Tft.avd"); }
QString LauncherPaths::avdINI() const { return join(avdHome(), "Tft.ini"); }
QString LauncherPaths::avdBootCompleted() const { return join(avdDirectory(), "bootcompleted.ini"); }
QString LauncherPaths::runtimeProject() const { return underRoot("runtime-project"); }
QString LauncherPaths::shaderProfile() const { return underArtifacts("Android_Codex.DeviceProfiles.shader-prewarm.ini"); }
QString LauncherPaths::performanceMaxProfile() const { return underArtifacts("Android_Codex.DeviceProfiles.performance-max.ini"); }
QString LauncherPaths::effectsProfile(EffectsQuality quality) const { return underArtifacts(quality.profileFilename()); }
QString LauncherPaths::downloads() const { return underRoot("downloads"); }

QString LauncherPaths::gameCache(GameEdition edition) const
{
    return edition == GameEdition::global ? underRoot("game") : underRoot(QStringLiteral("game/") + edition.id());
}

QString LauncherPaths::hostedGameFeed(GameEdition edition) const { return join(gameCache(edition), "manifest.json"); }

QString LauncherPaths::acceptedGameRelease(GameEdition edition) const
{
    return join(gameCache(edition), "accepted-release.json");
}

QString LauncherPaths::gameReleaseDirectory(GameEdition edition, const QString &baseSHA256) const
{
    return join(gameCache(edition), QStringLiteral("releases/") + baseSHA256);
}

QString LauncherPaths::overlayAPK(GameEdition edition) const { return join(gameCache(edition), "overlay/base-angle-opengl.apk"); }
QString LauncherPaths::staging() const { return underRoot(".staging"); }
QString LauncherPaths::stateFile() const { return underRoot("install-state.json"); }
QString LauncherPaths::nativeIPadDirectory() const { return underRoot("native-ipad"); }
QString LauncherPaths::nativeIPadStateFile() const { return join(nativeIPadDirectory(), "native-ipad-state.json"); }
QString LauncherPaths::logDirectory() const { return underRoot("logs"); }
QString LauncherPaths::launcherLog() const { return join(logDirectory(), "launcher.log"); }

QString LauncherPaths::manifest() const { return join(m_bundleResources, "release-manifest.json"); }
QString LauncherPaths::gameResources() const { return join(m_bundleResources, "Game"); }

QString LauncherPaths::gameResources(const GameRelease &release, GameEdition edition) const
{
    const QString downloaded = gameReleaseDirectory(edition, release.baseSHA256);
    if (QFileInfo(join(downloaded, "base.apk")).isFile())
        return downloaded;
    return edition == GameEdition::global ? gameResources() : downloaded;
}

QString LauncherPaths::runtimeTemplate() const { return join(m_bundleResources, "RuntimeTemplate"); }
QString LauncherPaths::runtimeHelper() const { return join(m_bundleResources, "launcher-runtime.command"); }
QString LauncherPaths::qemuHypervisorEntitlements() const { return join(m_bundleResources, "QEMU-Hypervisor.entitlements"); }
QString LauncherPaths::emulatorHostTemplate() const { return join(contents(), "Helpers/Kestrelyn Game Host.app"); }
QString LauncherPaths::performanceClassifier() const { return join(contents(), "Helpers/scenewright"); }
