#pragma once

#include "GameOptions.h"
#include "ReleaseManifest.h"
#include "SdkServer.h"

#include <QMap>
#include <QString>

// A release of the simulated SDK: real zip archives of the emulator, platform tools and
// system image stand-ins, and a manifest pinning them by official URL, size and digest.
struct SimulatedRelease {
    ReleaseManifest manifest;
    QMap<QString, QString> archives; // component id -> zip file
};

// Builds the archives in `folder`; the manifest's game is `game`.
SimulatedRelease makeSimulatedRelease(const QString &folder, const GameRelease &game);
// The URL path of a component's archive on the server.
QString urlPath(const SDKComponent &component);
// Puts every archive where its URL points.
void publishRelease(const SimulatedRelease &release, const SdkServer &server);

// The signed feed document of `edition` below a server's document root (SdkServer::documentRoot).
QString hostedGameFeedDocument(const QString &documentRoot, GameEdition edition);
// Puts the APKs of `release` (files in `folder`) below `documentRoot` where a trusted feed of
// `edition` points, then that feed, signed with the Ed25519 key `privateKeyPem` and dated
// `publishedAt`. Returns the release with its download addresses.
GameRelease publishHostedGameRelease(const QString &documentRoot, GameEdition edition, GameRelease release,
                                     const QString &folder, const QString &privateKeyPem, const QString &publishedAt);
