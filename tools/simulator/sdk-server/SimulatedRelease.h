#pragma once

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
