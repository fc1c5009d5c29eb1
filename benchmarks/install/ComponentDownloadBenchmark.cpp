// Download + verify + extract of a 1 GiB component archive served by nginx on loopback,
// through InstallerService::installComponent, against the same curl, openssl dgst -sha256
// and unzip commands run by hand in sequence. Prints both times, the ratio (goal <= 0.9) and
// the load average, which on a shared machine moves these figures more than anything else.
#include "LoadAverage.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "KestrelynIdentity.h"
#include "SdkServer.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <optional>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    // median of each phase is printed, and the ratio of the medians.
    constexpr int runs = 3;
    std::vector<double> launcher, launcherDiscard, launcherDownload, launcherExtract, byHand, byHandCurl, byHandHash, byHandUnzip;
    for (int run = 0; run < runs; ++run) {
        const QString file = dir.filePath("by-hand.zip");
        double curl = 0, hash = 0, unzip = 0;
        byHand.push_back(seconds([&] {
            curl = seconds([&] {
                SystemServices::run(server.curlPath(), {"-fL", "--retry", "3", "--retry-delay", "2", "--continue-at", "-",
                                                        component.url, "-o", file});
            });
            hash = seconds([&] { SystemServices::run("/usr/bin/openssl", {"dgst", "-sha256", file}); });
            unzip = seconds([&] { SystemServices::run("/usr/bin/unzip", {"-q", file, "-d", dir.filePath("by-hand")}); });
        }));
        byHandCurl.push_back(curl);
        byHandHash.push_back(hash);
        byHandUnzip.push_back(unzip);
        QFile::remove(file);
        QDir(dir.filePath("by-hand")).removeRecursively();

        const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
        FileOperations::createDirectory(paths.downloads());
        FileOperations::createDirectory(paths.staging());
        InstallerHost host;
        host.tools = ToolPaths{};
        host.tools.curl = server.curlPath();
        {
            auto installer = std::make_unique<InstallerService>(paths, ReleaseManifest{}, host);
            const auto begin = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> extracting;
            const InstallerService::Report report{[&](const InstallerProgress &progress) {
                if (progress.phase == InstallerProgress::Phase::extracting && !extracting)
                    extracting = std::chrono::steady_clock::now();
            }};
            const double total = seconds([&] { installer->installComponent(component, 0, component.size, report); });
            const double downloaded = extracting ? std::chrono::duration<double>(*extracting - begin).count() : total;
            launcher.push_back(total);
            launcherDownload.push_back(downloaded);
            launcherExtract.push_back(total - downloaded);
            // The used archive is removed off the installer's queue while the next step would run;
            // the service waits for that removal when it goes away.
            launcherDiscard.push_back(seconds([&] { installer.reset(); }));
        }
        QDir(paths.root()).removeRecursively();
    }
    std::printf("installComponent (1 GiB over nginx), median of %d: %.2f s (download and hash %.2f s, extract, check "
                "and swap %.2f s; then %.2f s removing the archive in the background)\n"
                "curl + openssl + unzip by hand, median of %d:      %.2f s (curl %.2f s, openssl %.2f s, unzip %.2f s)\n"
                "ratio of medians: %.3f (goal <= 0.9)\n"
                "load average (1, 5, 15 min) before: %s, after: %s\n",
                runs, median(launcher), median(launcherDownload), median(launcherExtract), median(launcherDiscard), runs, median(byHand),
                median(byHandCurl), median(byHandHash), median(byHandUnzip), median(launcher) / median(byHand),
                qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
