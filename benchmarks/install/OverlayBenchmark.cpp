// prepareOverlay on a 150 MB base.apk against the same commands run by hand:
// cp, zip -d, zip -9, unzip -p, mv, and openssl for the two digests the overlay needs.
// Prints both times and the ratio (target: at most 1.1).
#include "InstallerService.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {
double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Leaves the third argument of SystemServices::run unset for every command here. Only the two zip
// calls that add files pass a directory, because the names they are given are relative to it.
void run(const QString &program, const QStringList &arguments, const QString &directory = QString())
{
    SystemServices::run(program, arguments, std::nullopt, directory);
}
}

int main()
{
    QTemporaryDir dir;
    const QString content = dir.filePath("content");
    QDir().mkpath(content + "/assets");
    {
        QFile blob(content + "/assets/pak0.bin");
        blob.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        // Each 1 MiB block is seeded with its own index, so the 150 blocks differ from one another
        // yet hold the same bytes on every run. Random data also gives zip nothing to shrink.
        for (int i = 0; i < 150; ++i) {
            QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            blob.write(block);
        }
        QFile commandLine(content + "/assets/UECommandLine.txt");
        commandLine.open(QIODevice::WriteOnly);
        commandLine.write("-old\n");
    }
    const QString source = dir.filePath("base.apk");
    // Zipping "." from inside content gives entries such as assets/UECommandLine.txt, the name the
    // by-hand commands later delete and add. -D leaves out directory entries.
    run("/usr/bin/zip", {"-q", "-r", "-0", "-D", source, "."}, content);
    const QString digest = SystemServices::sha256(source);
    const QString overlayDir = dir.filePath("overlay-by-hand");
    QDir().mkpath(overlayDir + "/assets");
    QFile line(overlayDir + "/assets/UECommandLine.txt");
    line.open(QIODevice::WriteOnly);
    line.write(InstallerService::unrealCommandLine(GameLanguage::english()).toUtf8());
    // Closing flushes the text to disk. The object lives until main returns, so without this zip
    // could read an empty file.
    line.close();

    double best = 1e9, bestByHand = 1e9;
    for (int round = 0; round < 3; ++round) {
        best = std::min(best, seconds([&] {
            InstallerService::prepareOverlay(source, digest, dir.filePath("game/overlay/base-angle-opengl.apk"),
                                             dir.filePath("staging"), GameLanguage::english(), ToolPaths{});
        }));
        bestByHand = std::min(bestByHand, seconds([&] {
            const QString work = dir.filePath("work.apk");
            run("/usr/bin/openssl", {"dgst", "-sha256", source});
            run("/bin/cp", {source, work});
            // The old entry is deleted, then the new one is added from overlayDir under the same
            // name. The final mv takes work.apk away, so the next round's cp starts again from an
            // untouched source.
            run("/usr/bin/zip", {"-q", "-d", work, "assets/UECommandLine.txt"});
            run("/usr/bin/zip", {"-q", "-9", work, "assets/UECommandLine.txt"}, overlayDir);
            run("/usr/bin/unzip", {"-p", work, "assets/UECommandLine.txt"});
            run("/usr/bin/openssl", {"dgst", "-sha256", work});
            run("/bin/mv", {"-f", work, dir.filePath("by-hand.apk")});
        }));
    }
    std::printf("prepareOverlay (150 MB base.apk): %.3f s\ncommands by hand:                 %.3f s\n"
                "ratio: %.3f (target <= 1.1)\n",
                best, bestByHand, best / bestByHand);
    return 0;
}
