// Download + verify + extract of a 1 GiB component archive served by nginx on loopback,
// through InstallerService::installComponent, against the same curl, openssl dgst -sha256
// and unzip commands run by hand in sequence. Prints both times, the ratio (goal <= 0.9) and
// the load average, which on a shared machine moves these figures more than anything else.
#include "FileOperations.h"
#include "InstallerService.h"
#include "KestrelynIdentity.h"
#include "SdkServer.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <optional>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
QString loadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the installer's work queue runs an event loop
    QTemporaryDir dir;
    // Shaped like the system image: the installer checks the staged tree before it swaps it in.
    const QString content = dir.filePath("content/bench");
    QDir().mkpath(content);
    {
        QFile properties(content + "/source.properties");
        properties.open(QIODevice::WriteOnly);
        properties.write("Pkg.Revision=1\n");
        QFile key(content + "/encryptionkey.img");
        key.open(QIODevice::WriteOnly);
        QFile blob(content + "/system.img");
        blob.open(QIODevice::WriteOnly);
        QByteArray block(4 << 20, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) {
            QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            blob.write(block);
        }
    }
    const QString archive = dir.filePath("bench.zip");
    SystemServices::run("/usr/bin/zip", {"-q", "-r", "-0", archive, "bench"}, std::nullopt, dir.filePath("content"));
    QDir(dir.filePath("content")).removeRecursively();

    SdkServer server(dir.filePath("server"), {"dl.google.com"});
    server.publishFile("/bench/bench.zip", archive);
    server.start();
    const SDKComponent component{"system-image", "1", "https://dl.google.com/bench/bench.zip", QFileInfo(archive).size(),
                                 SystemServices::sha256(archive), "bench", "bench"};

    const QString loadBefore = loadAverage();
    // Alternated and repeated, so neither side always meets a cold or a warm page cache; the
    // best of each is compared.
    double launcher = 1e9, byHand = 1e9, downloadAndVerify = 0, byHandDownloadAndVerify = 1e9;
    for (int run = 0; run < 2; ++run) {
        byHand = std::min(byHand, seconds([&] {
            const QString file = dir.filePath("by-hand.zip");
            byHandDownloadAndVerify = std::min(byHandDownloadAndVerify, seconds([&] {
                SystemServices::run(server.curlPath(), {"-fL", "--retry", "3", "--retry-delay", "2", "--continue-at", "-",
                                                        component.url, "-o", file});
                SystemServices::run("/usr/bin/openssl", {"dgst", "-sha256", file});
            }));
            SystemServices::run("/usr/bin/unzip", {"-q", file, "-d", dir.filePath("by-hand")});
        }));
        QFile::remove(dir.filePath("by-hand.zip"));
        QDir(dir.filePath("by-hand")).removeRecursively();

        const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
        FileOperations::createDirectory(paths.downloads());
        FileOperations::createDirectory(paths.staging());
        InstallerHost host;
        host.tools = ToolPaths{};
        host.tools.curl = server.curlPath();
        InstallerService installer(paths, ReleaseManifest{}, host);
        const auto begin = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> extracting;
        const double total = seconds([&] {
            installer.installComponent(component, 0, component.size, [&](auto phase, const auto &, double) {
                if (phase == InstallerProgress::Phase::extracting && !extracting)
                    extracting = std::chrono::steady_clock::now();
            });
        });
        if (total < launcher && extracting)
            downloadAndVerify = std::chrono::duration<double>(*extracting - begin).count();
        launcher = std::min(launcher, total);
        QDir(paths.root()).removeRecursively();
    }
    std::printf("installComponent (1 GiB over nginx), best of 2: %.2f s (downloaded and verified after %.2f s)\n"
                "curl + openssl + unzip by hand, best of 2:      %.2f s (curl and openssl %.2f s)\n"
                "ratio: %.3f (goal <= 0.9)\n"
                "load average (1, 5, 15 min) before: %s, after: %s\n",
                launcher, downloadAndVerify, byHand, byHandDownloadAndVerify, launcher / byHand, qPrintable(loadBefore),
                qPrintable(loadAverage()));
    return 0;
}
