// Writes the development build's release: the simulated SDK component archives, the
// fixture game the bundle ships, and the release manifest that pins them.
//   make-simulated-release <output folder> <bundle Game folder>
#include "FileOperations.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-simulated-release <output folder> <bundle Game folder>\n");
        return 2;
    }
    try {
        const QString output = QString::fromLocal8Bit(argv[1]);
        const QString game = QString::fromLocal8Bit(argv[2]);
        FileOperations::removeItem(output);
        FileOperations::removeItem(game);
        const GameRelease shipped = makeFixtureGame(game, QStringLiteral("com.riotgames.league.teamfighttactics"));
        const SimulatedRelease release = makeSimulatedRelease(output, shipped);
        FileOperations::writeAtomically(output + QStringLiteral("/release-manifest.json"), release.manifest.encode());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make-simulated-release: %s\n", error.what());
        return 1;
    }
    return 0;
}
