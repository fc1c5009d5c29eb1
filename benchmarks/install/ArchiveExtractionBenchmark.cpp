// Extraction of a deflated archive of many files, shaped like the emulator component, by one
// unzip and by the installer's parallel parts. Prints medians and the load average: on a shared
// machine the load moves these figures more than anything else.
#include "LoadAverage.h"
#include "InstallerService.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {
double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // 96 files of 4 MiB: half random, half text-like, so inflating costs what it does on real binaries.
    const QString content = dir.filePath("content/emulator");
    for (int i = 0; i < 96; ++i) {
        QDir().mkpath(content + QStringLiteral("/lib%1").arg(i % 8));
        QFile file(content + QStringLiteral("/lib%1/part%2.so").arg(i % 8).arg(i));
        file.open(QIODevice::WriteOnly);
        QByteArray block(4 << 20, Qt::Uninitialized);
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        for (qsizetype at = 0; at < block.size(); at += 2)
            block[at] = char('a' + (at / 64) % 26);
        file.write(block);
    }
    const QString archive = dir.filePath("emulator.zip");
    SystemServices::run("/usr/bin/zip", {"-q", "-r", archive, "emulator"}, std::nullopt, dir.filePath("content"));
    QDir(dir.filePath("content")).removeRecursively();

    InstallerHost host;
    host.tools = ToolPaths{};
    InstallerService installer(LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources")), ReleaseManifest{},
                               host);
    const int parts = installer.extractionParts();
    const QString loadBefore = loadAverage();
    std::vector<double> one, several;
    for (int run = 0; run < 3; ++run) {
        one.push_back(seconds([&] { installer.extractArchive(archive, dir.filePath("one"), 1); }));
        QDir(dir.filePath("one")).removeRecursively();
        several.push_back(seconds([&] { installer.extractArchive(archive, dir.filePath("several"), parts); }));
        QDir(dir.filePath("several")).removeRecursively();
    }
    std::printf("extracting 96 files (384 MiB, deflated), median of 3: one unzip %.2f s, %d unzips at once %.2f s "
                "(%.2f x)\n"
                "load average (1, 5, 15 min) before: %s, after: %s\n",
                median(one), parts, median(several), median(several) / median(one), qPrintable(loadBefore),
                qPrintable(loadAverage()));
    return 0;
}
