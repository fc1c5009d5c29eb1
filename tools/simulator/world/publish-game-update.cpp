// Publishes a release of the fixture game on the world's game feed host, as the maker's
// publishing process would, so the launcher's next update check finds it:
//   publish-game-update [--older | --withdraw] <release folder> <work folder>
// Plain: a newer release than any published or shipped one (version code +10, new APK bytes).
// --older: a release older than the shipped game, which the launcher must refuse.
// --withdraw: no feed at all, as a fresh world has.
// The feed is signed with this development build's own key; release builds have no such tool.
#include "FileOperations.h"
#include "GameOptions.h"
#include "HostedGameUpdate.h"
#include "ReleaseManifest.h"
#include "SdkServer.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {
constexpr qint64 step = 10; // one patch release: 1604020 is 16.4.2

int usage()
{
    std::fprintf(stderr, "usage: publish-game-update [--older | --withdraw] <release folder> <work folder>\n");
    return 2;
}

// 1604030 is "16.4.3-<build>", the build number moving with the code from the shipped one's.
QString versionName(qint64 code, const GameRelease &shipped)
{
    const QString shippedBuild = shipped.version.section(QLatin1Char('-'), 1);
    bool numeric = false;
    const qint64 build = shippedBuild.toLongLong(&numeric);
    return QStringLiteral("%1.%2.%3-%4")
        .arg(code / 100000)
        .arg(code / 1000 % 100)
        .arg(code / 10 % 100)
        .arg(numeric ? build + (code - shipped.versionCode.value_or(0)) : code);
}

// The highest code this world's feed has offered, kept past a withdrawal so that no later
// release reuses a code a launcher may already have installed.
qint64 highestPublishedCode(const QString &documentRoot, const QString &record, GameEdition edition)
{
    qint64 highest = QFileInfo::exists(record) ? FileOperations::readAll(record).trimmed().toLongLong() : 0;
    try {
        const QByteArray document = FileOperations::readAll(hostedGameFeedDocument(documentRoot, edition));
        highest = std::max(highest, HostedGameUpdate::decodeAndVerify(document, edition).release.versionCode.value_or(0));
    } catch (const std::exception &) {
        // no feed, or one this build does not trust
    }
    return highest;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool older = arguments.removeAll(QStringLiteral("--older")) > 0;
    const bool withdraw = arguments.removeAll(QStringLiteral("--withdraw")) > 0;
    if (arguments.size() != 2 || (older && withdraw) || arguments.front().startsWith(QLatin1Char('-')))
        return usage();
    const GameEdition edition = GameEdition::global;
    const QString release = arguments.at(0);
    const QString world = QDir(arguments.at(1)).absolutePath();
    // The world runs its server in <work folder>/server (see world.cpp).
    const QString documentRoot = SdkServer::documentRoot(world + QStringLiteral("/server"));
    const QString record = world + QStringLiteral("/highest-published-game-code");
    try {
        if (withdraw) {
            FileOperations::removeItem(QDir::cleanPath(documentRoot + edition.updatePath()));
            std::printf("Withdrew every %s game release from the world's feed; the launcher offers the one it ships.\n",
                        qPrintable(edition.title()));
            return 0;
        }
        const GameRelease shipped =
            ReleaseManifest::decode(FileOperations::readAll(release + QStringLiteral("/release-manifest.json"))).game;
        const qint64 shippedCode = shipped.versionCode.value_or(0);
        const qint64 code =
            older ? shippedCode - step : std::max(shippedCode, highestPublishedCode(documentRoot, record, edition)) + step;
        if (code <= 0)
            throw std::runtime_error("the shipped game has no version code to go below");

        QTemporaryDir work;
        if (!work.isValid())
            throw std::runtime_error("cannot create a temporary folder");
        const FixtureGameVersion version{versionName(code, shipped), code};
        const GameRelease built = makeFixtureGame(work.path(), shipped.packageName, fixtureGameCommandLine(), version);
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        publishHostedGameRelease(documentRoot, edition, built, work.path(), QStringLiteral(KESTRELYN_FEED_SIGNING_KEY), now);
        if (!older)
            FileOperations::writeAtomically(record, QByteArray::number(code) + '\n');
        std::printf("Published %s %s (versionCode %lld, %s the shipped %s) on %s, signed with %s.\n",
                    qPrintable(edition.title()), qPrintable(version.name), qint64(code), older ? "older than" : "newer than",
                    qPrintable(shipped.version), qPrintable(edition.updateURL().toString()), KESTRELYN_FEED_SIGNING_KEY);
        std::printf(older ? "The launcher's next update check refuses it.\n"
                          : "The launcher's next update check offers it: ./setup.sh run update, or the window's Update button.\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "publish-game-update: %s\n", error.what());
        return 1;
    }
    return 0;
}
