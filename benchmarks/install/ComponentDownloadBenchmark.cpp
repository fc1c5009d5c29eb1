// Download + verify + extract of a 1 GiB component archive served by nginx on loopback,
// through InstallerService::installComponent, against the same curl, openssl dgst -sha256
// and unzip commands run by hand in sequence, interleaved (A B A B ...) on a warm page cache
// (the served archive stays resident). Prints medians, spreads, each side's phases, the
// ratio (goal <= 0.9) and the load average, which on a shared machine moves these figures
// more than anything else. Usage: component_download_benchmark [rounds]
#include "LoadAverage.h"
#include "PeerComparison.h"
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the installer's work queue runs an event loop
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    std::vector<double> launcherDiscard, launcherDownload, launcherExtract, byHandCurl, byHandHash, byHandUnzip;
    bench::Comparison comparison;
    comparison.figure = "component download + verify + extract, 1 GiB";
    comparison.oursName = "InstallerService::installComponent";
    comparison.peerName = "curl + openssl + unzip by hand";
    comparison.cache = bench::CacheState::warm;
    comparison.rounds = rounds;
    comparison.goalRatio = 0.9;
    comparison.peer = [&] {
        const QString file = dir.filePath("by-hand.zip");
        double curl = 0, hash = 0, unzip = 0;
        const double total = bench::timed([&] {
            curl = bench::timed([&] {
                SystemServices::run(server.curlPath(), {"-fL", "--retry", "3", "--retry-delay", "2", "--continue-at", "-",
                                                        component.url, "-o", file});
            });
            hash = bench::timed([&] { SystemServices::run("/usr/bin/openssl", {"dgst", "-sha256", file}); });
            unzip = bench::timed([&] { SystemServices::run("/usr/bin/unzip", {"-q", file, "-d", dir.filePath("by-hand")}); });
        });
        byHandCurl.push_back(curl);
        byHandHash.push_back(hash);
        byHandUnzip.push_back(unzip);
        QFile::remove(file);
        QDir(dir.filePath("by-hand")).removeRecursively();
        return total;
    };
    comparison.ours = [&] {
        const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
        FileOperations::createDirectory(paths.downloads());
        FileOperations::createDirectory(paths.staging());
        InstallerHost host;
        host.tools = ToolPaths{};
        host.tools.curl = server.curlPath();
        double total = 0;
        {
            auto installer = std::make_unique<InstallerService>(paths, ReleaseManifest{}, host);
            const auto begin = std::chrono::steady_clock::now();
            std::optional<std::chrono::steady_clock::time_point> extracting;
            const InstallerService::Report report{[&](const InstallerProgress &progress) {
                if (progress.phase == InstallerProgress::Phase::extracting && !extracting)
                    extracting = std::chrono::steady_clock::now();
            }};
            total = bench::timed([&] { installer->installComponent(component, 0, component.size, report); });
            const double downloaded = extracting ? std::chrono::duration<double>(*extracting - begin).count() : total;
            launcherDownload.push_back(downloaded);
            launcherExtract.push_back(total - downloaded);
            // The used archive is removed off the installer's queue while the next step would run;
            // the service waits for that removal when it goes away.
            launcherDiscard.push_back(bench::timed([&] { installer.reset(); }));
        }
        QDir(paths.root()).removeRecursively();
        return total;
    };
    bench::compare(comparison);
    const auto median = [](const std::vector<double> &values) { return bench::Spread::of(values).median; };
    std::printf("  phases (medians): ours download and hash %.2f s, extract, check and swap %.2f s, then %.2f s "
                "removing the archive in the background; by hand curl %.2f s, openssl %.2f s, unzip %.2f s\n"
                "  load average (1, 5, 15 min) before: %s, after: %s\n",
                median(launcherDownload), median(launcherExtract), median(launcherDiscard), median(byHandCurl),
                median(byHandHash), median(byHandUnzip), qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
