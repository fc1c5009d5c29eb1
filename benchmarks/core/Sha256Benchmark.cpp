// Hashing throughput of SystemServices::sha256 against `openssl dgst -sha256` on the same
// file, interleaved: once on a 256 MiB file that stays in the page cache, once on a 1 GiB
// file evicted from it before every run. Goals on the time ratio ours/openssl: <= 1.0 cached
// (at least openssl's throughput), <= 1/0.95 uncached (at least 0.95 of it).
// Usage: sha256_benchmark [rounds]
#include "PeerComparison.h"
#include "SystemServices.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + 7);
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

void compareOn(const QString &path, qint64 size, bench::CacheState cache, double goal, int rounds, const char *figure)
{
    const std::string file = QFile::encodeName(path).toStdString();
    bench::Comparison comparison;
    comparison.figure = figure;
    comparison.oursName = "SystemServices::sha256";
    comparison.peerName = "openssl dgst -sha256";
    comparison.cache = cache;
    comparison.rounds = rounds;
    comparison.goalRatio = goal;
    if (cache == bench::CacheState::cold)
        comparison.prepare = [file] { bench::evictFromPageCache(file); };
    QString ours, theirs;
    comparison.ours = [&] { return bench::timed([&] { ours = SystemServices::sha256(path); }); };
    comparison.peer = [&] {
        return bench::timed([&] { theirs = SystemServices::run("/usr/bin/openssl", {"dgst", "-sha256", path}); });
    };
    const bench::Outcome outcome = bench::compare(comparison);
    const double mb = double(size) / 1e6;
    std::printf("  throughput: ours %.0f MB/s, openssl %.0f MB/s (%.3f x openssl)%s\n\n", mb / outcome.ours.median,
                mb / outcome.peer.median, outcome.peer.median / outcome.ours.median,
                theirs.contains(ours) ? "" : "; THE DIGESTS DIFFER");
}
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QTemporaryDir dir(QStringLiteral("/var/tmp/sha256-benchmark-XXXXXX")); // a disk, not a tmpfs
    const QString cached = dir.filePath("cached.bin"), uncached = dir.filePath("uncached.bin");
    constexpr qint64 cachedSize = 256LL << 20, uncachedSize = 1LL << 30;
    if (!writeFile(cached, cachedSize) || !writeFile(uncached, uncachedSize)) {
        std::fprintf(stderr, "could not write the files to hash in %s\n", qPrintable(dir.path()));
        return 1;
    }
    compareOn(cached, cachedSize, bench::CacheState::warm, 1.0, rounds, "SHA-256, 256 MiB cached (time ratio)");
    compareOn(uncached, uncachedSize, bench::CacheState::cold, 1 / 0.95, std::max(1, rounds / 2),
              "SHA-256, 1 GiB uncached (time ratio)");
    return 0;
}
