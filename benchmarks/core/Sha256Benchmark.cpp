// Hashing throughput of SystemServices::sha256 against `openssl dgst -sha256` on the
// same warm 1 GiB file. Prints both rates and their ratio (target: at least 0.95).
#include "SystemServices.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace {
// Fills one large file, hashes it once outside the timing, then measures in-process hashing and an
// openssl child process with manually reported times. The benchmark functions find the file
// through benchmarkFile, so main must set the path and write the data before running them. Each
// one keeps its fastest iteration in a global, and main turns those into rates once the runs have
// ended.
constexpr qint64 fileSize = 1LL << 30;
QString benchmarkFile;
// Starts at the largest double so that the first measured time replaces it in std::min.
double bestLauncherSeconds = std::numeric_limits<double>::max();
double bestOpensslSeconds = std::numeric_limits<double>::max();

template <typename F>
double timed(F &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void launcherSha256(benchmark::State &state)
{
    for (auto _ : state) {
        const double seconds = timed([] { benchmark::DoNotOptimize(SystemServices::sha256(benchmarkFile)); });
        bestLauncherSeconds = std::min(bestLauncherSeconds, seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void opensslCommand(benchmark::State &state)
{
    for (auto _ : state) {
        const double seconds = timed([] {
            // The measured time covers the whole call, including starting the openssl process.
            benchmark::DoNotOptimize(SystemServices::run("/usr/bin/openssl", {"dgst", "-sha256", benchmarkFile}));
        });
        bestOpensslSeconds = std::min(bestOpensslSeconds, seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
}

BENCHMARK(launcherSha256)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(opensslCommand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    benchmarkFile = dir.filePath("archive.bin");
    {
        // The inner scope closes the file, flushing QFile's buffer before anything hashes it.
        QFile file(benchmarkFile);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        // 2^30 / 2^20 gives exactly 1024 writes, so the file ends at fileSize.
        for (qint64 written = 0; written < fileSize; written += block.size()) {
            block[0] = char(written >> 20); // no two blocks alike
            file.write(block);
        }
    }
    SystemServices::sha256(benchmarkFile); // warm the page cache

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double gb = double(fileSize) / 1e9;
    // Both hash the same bytes, so openssl's seconds over the launcher's equal the throughput
    // ratio: 0.60 s against 0.50 s prints 1.200.
    std::printf("\nSystemServices::sha256: %.3f GB/s\nopenssl dgst -sha256:   %.3f GB/s\nratio (launcher/openssl): %.3f (target >= 0.95)\n",
                gb / bestLauncherSeconds, gb / bestOpensslSeconds, bestOpensslSeconds / bestLauncherSeconds);
    return 0;
}
