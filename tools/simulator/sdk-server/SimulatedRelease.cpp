/*
 * Zips simulated SDK components, pins them in a manifest, and lays release files out under a
 * server's document root. One rule joins the two publishing functions: the path of a download URL
 * is also the file's path below the document root, so the host name plays no part in placement.
 * makeSimulatedRelease comes before publishRelease, which finds each zip by its component id.
 * Publishing a game needs no SdkServer object, just the root folder.
 */
#include "SimulatedRelease.h"

#include "FeedSigning.h"
#include "FileOperations.h"
#include "KestrelynIdentity.h"
#include "LauncherPaths.h"
#include "SimulatedSdk.h"
#include "SystemServices.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
// `archiveRoot` is the top folder inside the zip and `installPath` the component's place below the
// SDK root. They differ for the system image: "arm64-v8a" against
// "system-images/android-36/google_apis/arm64-v8a".
struct Layout {
    const char *id, *version, *url, *archiveRoot, *installPath;
};
constexpr Layout layouts[] = {
    {"emulator", "37.1.11", "https://dl.google.com/android/repository/emulator-darwin_aarch64-37.1.11.zip", "emulator",
     "emulator"},
    {"platform-tools", "36.0.2", "https://dl.google.com/android/repository/platform-tools_r36.0.2-darwin.zip",
     "platform-tools", "platform-tools"},
    {"system-image", "7", "https://dl.google.com/android/repository/sys-img/google_apis/arm64-v8a-36_r07.zip",
     "arm64-v8a", "system-images/android-36/google_apis/arm64-v8a"},
};
}

QString urlPath(const SDKComponent &component) { return QUrl(component.url).path(); }

SimulatedRelease makeSimulatedRelease(const QString &folder, const GameRelease &game)
{
    // The simulated SDK laid out once, then each component zipped from its folder.
    const LauncherPaths scratch = LauncherPaths::resolve(folder + QStringLiteral("/layout"), folder);
    installSimulatedSdk(scratch, SdkAdb::real);
    const QString machine = scratch.qemuSystem();
    FileOperations::createDirectory(QFileInfo(machine).absolutePath());
    SystemServices::run(QStringLiteral(KESTRELYN_MAKE_QEMU_SYSTEM), {machine});
    FileOperations::removeItem(scratch.sdk() + QStringLiteral("/.simulator"));

    SimulatedRelease release;
    release.manifest.schemaVersion = 1;
    release.manifest.minimumFreeBytes = ReleaseManifest::minimumAllowedFreeBytes;
    release.manifest.game = game;
    for (const auto &layout : layouts) {
        const QString installed = scratch.sdk() + QLatin1Char('/') + QLatin1String(layout.installPath);
        const QString staged = folder + QStringLiteral("/stage-") + layout.id;
        FileOperations::createDirectory(staged);
        // Moving also renames, so the staging folder holds just the archive's top folder: the
        // system image ends up as stage-system-image/arm64-v8a.
        FileOperations::moveItem(installed, staged + QLatin1Char('/') + QLatin1String(layout.archiveRoot));
        const QString archive = folder + QLatin1Char('/') + layout.id + QStringLiteral(".zip");
        // zip runs inside the staging folder so that entry names begin with `archiveRoot`, not
        // with a build path; -y stores symbolic links as links. zip adds to an archive that
        // already exists, so `folder` must not hold one from an earlier run.
        SystemServices::run(QStringLiteral("/usr/bin/zip"), {"-q", "-r", "-1", "-y", archive, layout.archiveRoot},
                            std::nullopt, staged);
        FileOperations::removeItem(staged);
        release.manifest.components.append({layout.id, layout.version, layout.url, QFileInfo(archive).size(),
                                            SystemServices::sha256(archive), layout.archiveRoot, layout.installPath});
        release.archives.insert(layout.id, archive);
    }
    FileOperations::removeItem(folder + QStringLiteral("/layout"));
    const char *profiles[][2] = {{"balanced", "1920"}, {"quality", "2560"}, {"ultra", "2880"}, {"4k", "3840"}};
    for (const auto &profile : profiles) {
        const int width = QString::fromLatin1(profile[1]).toInt();
        // The height is 16:9 in integers, multiplied before dividing: 1920 * 9 / 16 is 1080 and
        // 2880 gives 1620.
        release.manifest.profiles.append({profile[0], profile[0], width, width * 9 / 16, 320, 6144});
    }
    release.manifest.validate();
    return release;
}

void publishRelease(const SimulatedRelease &release, const SdkServer &server)
{
    for (const auto &component : release.manifest.components)
        server.publishFile(urlPath(component), release.archives.value(component.id));
}

QString hostedGameFeedDocument(const QString &documentRoot, GameEdition edition)
{
    return documentRoot + edition.updateURL().path();
}

// `release` is a copy: the loop fills in its download addresses and the caller's own object stays
// unchanged.
GameRelease publishHostedGameRelease(const QString &documentRoot, GameEdition edition, GameRelease release,
                                     const QString &folder, const QString &privateKeyPem, const QString &publishedAt)
{
    QJsonArray apks;
    for (auto &apk : release.apks) {
        // The base digest in the path gives releases with different base APKs separate folders, so
        // publishing one leaves the other's files in place.
        const QString path = edition.updatePath() + QStringLiteral("/releases/") + release.baseSHA256 + QLatin1Char('/') + apk.name;
        apk.url = QStringLiteral("https://") + KestrelynIdentity::websiteHost() + path;
        FileOperations::createDirectory(QFileInfo(documentRoot + path).absolutePath());
        FileOperations::removeItem(documentRoot + path);
        FileOperations::copyItem(folder + QLatin1Char('/') + apk.name, documentRoot + path);
        apks.append(QJsonObject{{"name", apk.name}, {"size", apk.size}, {"sha256", apk.sha256}, {"url", *apk.url}});
    }
    // value() throws when the release has no version code. By then the APKs are copied, but the
    // feed is not yet written, so an earlier feed stays as it was.
    const QJsonObject payload{
        {"schemaVersion", 1},
        {"publishedAt", publishedAt},
        {"release", QJsonObject{{"packageName", release.packageName}, {"version", release.version},
                                {"versionCode", release.versionCode.value()}, {"baseSHA256", release.baseSHA256}, {"apks", apks}}}};
    const QString feed = hostedGameFeedDocument(documentRoot, edition);
    FileOperations::createDirectory(QFileInfo(feed).absolutePath());
    // The APKs are in place before the feed names them.
    FileOperations::writeAtomically(feed, FeedSigning::envelope(QJsonDocument(payload).toJson(QJsonDocument::Compact), privateKeyPem));
    return release;
}
