// prepareOverlay on a 150 MB base.apk against the same commands run by hand, interleaved on
// a warm page cache: openssl for the two digests the overlay needs, cp, zip -d, zip -9,
// unzip -p, sync --data (the one flush of the working copy before it is renamed) and mv.
// Prints medians, spreads and the ratio (goal: at most 1.1).
// Usage: overlay_benchmark [rounds]
#include "InstallerService.h"
#include "PeerComparison.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace {
// Leaves the third argument of SystemServices::run unset for every command here. Only the two zip
// calls that add files pass a directory, because the names they are given are relative to it.
void run(const QString &program, const QStringList &arguments, const QString &directory = QString())
{
    SystemServices::run(program, arguments, std::nullopt, directory);
}
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString content = dir.filePath("content");
    QDir().mkpath(content + "/assets");
    {
        QFile blob(content + "/assets/pak0.bin");
        blob.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 150; ++i) {
            QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            blob.write(block);
        }
        QFile commandLine(content + "/assets/UECommandLine.txt");
        commandLine.open(QIODevice::WriteOnly);
        commandLine.write("-old\n");
    }
    const QString source = dir.filePath("base.apk");
    run("/usr/bin/zip", {"-q", "-r", "-0", "-D", source, "."}, content);
    const QString digest = SystemServices::sha256(source);
    const QString overlayDir = dir.filePath("overlay-by-hand");
    QDir().mkpath(overlayDir + "/assets");
    QFile line(overlayDir + "/assets/UECommandLine.txt");
    line.open(QIODevice::WriteOnly);
    line.write(InstallerService::unrealCommandLine(GameLanguage::english()).toUtf8());
    line.close();

    bench::Comparison comparison;
    comparison.figure = "overlay preparation, 150 MB base.apk";
    comparison.oursName = "InstallerService::prepareOverlay";
    comparison.peerName = "the same commands by hand";
    comparison.cache = bench::CacheState::warm;
    comparison.rounds = rounds;
    comparison.goalRatio = 1.1;
    comparison.ours = [&] {
        return bench::timed([&] {
            InstallerService::prepareOverlay(source, digest, dir.filePath("game/overlay/base-angle-opengl.apk"),
                                             dir.filePath("staging"), GameLanguage::english(), ToolPaths{});
        });
    };
    comparison.peer = [&] {
        return bench::timed([&] {
            const QString work = dir.filePath("work.apk");
            run("/usr/bin/openssl", {"dgst", "-sha256", source});
            run("/bin/cp", {source, work});
            run("/usr/bin/zip", {"-q", "-d", work, "assets/UECommandLine.txt"});
            run("/usr/bin/zip", {"-q", "-9", work, "assets/UECommandLine.txt"}, overlayDir);
            run("/usr/bin/unzip", {"-p", work, "assets/UECommandLine.txt"});
            run("/usr/bin/openssl", {"dgst", "-sha256", work});
            run("/bin/sync", {"--data", work});
            run("/bin/mv", {"-f", work, dir.filePath("by-hand.apk")});
        });
    };
    bench::compare(comparison);
    return 0;
}
