#pragma once

#include "InstallerService.h"
#include "SdkServer.h"
#include "SimulatedRelease.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// What an installation reaches on the simulated Mac: an application bundle holding the fixture
// game, the simulated release made from it, and the nginx server that serves the release and
// the hosted game feeds. Built once for a suite; the server starts with the first test.
class InstallWorld {
public:
    // `withRuntimeTemplate`: the bundle carries the source tree's runtime template, not only
    // the OpenGL script (which is a stand-in either way).
    explicit InstallWorld(bool withRuntimeTemplate = false);

    // For each test: the server fresh and unthrottled, serving the release with no feed and
    // no extra directives, its access log cleared.
    void restartServer();
    // The simulated Mac's host facts, and its tools: the server's curl and the simulator's
    // codesign.
    InstallerHost host() const;
    // Serves the APKs of `release` (a fixture game built in `folder`) under `edition`'s update
    // path with a feed signed by the development key that names them; returns the release
    // with its download addresses.
    GameRelease publishHostedRelease(GameEdition edition, GameRelease release, const QString &folder) const;

    QTemporaryDir dir;
    QString contents;
    QString resources;
    SimulatedRelease release;
    std::unique_ptr<SdkServer> server;
};

// Provisioning limits for the simulated device, which boots in a fraction of a second.
ProvisioningTimeouts quickProvisioningTimeouts();
