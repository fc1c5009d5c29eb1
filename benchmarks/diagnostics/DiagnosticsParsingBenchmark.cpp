// Cost of the pure steps of one tick: decoding a full 68 KiB game log read, parsing a
// timestats dump with 31 layers, and folding a sample into a snapshot and encoding it.
#include "AndroidDevice.h"
#include "GameLogObservation.h"
#include "PerformanceSnapshot.h"
#include "SurfaceFlingerTimeStats.h"

#include <QDateTime>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

// Builds one read in the order the decoder takes it: header, log tail, end marker, trailer. The
// stat line is the same on both sides of the tail, while the second number of the 7781 pair grows
// from 900000 to 900100.
QByteArray gameLogRead()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Stamped in UTC, five seconds before the time written in the header.
    const QString stamp = QDateTime::fromSecsSinceEpoch(now - 5, Qt::UTC).toString("[yyyy.MM.dd-HH.mm.ss:zzz]");
    const QString stat = "4242 (UnrealMain) S 1 4242 4242 0 -1 4194560 100 0 0 0 10 5 0 0 20 0 30 0 100000 1 2 3";
    QByteArray tail;
    for (int i = 0; tail.size() < 65536 - 200; ++i)
        tail += (stamp + (i % 7 == 0 ? R"([ 12]LogLobby: Display: {"gameflowPhase":"LOBBY","phaseName":"MATCHMAKING"})"
                                     : QStringLiteral("[%1]LogTFT: TFTRuntimePerformanceSubsystem: Scheduled phase garbage "
                                                      "collection for Phase[ETFTPhaseType::CombatDeparture]").arg(i)))
                    .toUtf8()
            + '\n';
    return "snapshot\n" + QByteArray::number(now) + "\n5000.00 9000.00\n100\n" + stat.toUtf8() + "\n7781 900000\n" + tail
        + "\nKESTRELYN_LOG_END\n7781 900100\n" + stat.toUtf8() + "\n";
}

QString timeStatsDump()
{
    QStringList pieces;
    // Bucket i counts i * 13 frames: 0 in the first, 26 in the third.
    for (int i = 0; i < SurfaceFlingerTimeStats::bucketCount; ++i)
        pieces << QStringLiteral("%1ms=%2").arg(SurfaceFlingerTimeStats::buckets()[i]).arg(i * 13);
    QString text = "SurfaceFlinger TimeStats:\n";
    // These 30 layers come before the game's, so reading from the top meets the wanted one last.
    for (int layer = 0; layer < 30; ++layer)
        text += QStringLiteral("layerName = SurfaceView[other/Layer%1](BLAST)#%1\ntotalFrames = 4\n"
                               "present2present histogram is as below:\n%2\n").arg(layer).arg(pieces.join(' '));
    return text + "layerName = " + AndroidDevice::gameLayer(package)
        + "#812\npresent2present histogram is as below:\n" + pieces.join(' ') + "\n";
}

void gameLogDecode(benchmark::State &state)
{
    // Built once, outside the timed loop, so only decoding is measured.
    const QByteArray read = gameLogRead();
    for (auto _ : state) {
        auto observation = GameLogObservation::decode(read);
        benchmark::DoNotOptimize(observation);
    }
    state.SetBytesProcessed(state.iterations() * read.size());
}
BENCHMARK(gameLogDecode)->Unit(benchmark::kMicrosecond);

void timeStatsParse(benchmark::State &state)
{
    const QString dump = timeStatsDump();
    for (auto _ : state) {
        auto layer = SurfaceFlingerTimeStats::parse(dump, package);
        benchmark::DoNotOptimize(layer);
    }
    // QString holds UTF-16, two bytes per unit: 10,000 units count as 20,000 bytes.
    state.SetBytesProcessed(state.iterations() * dump.size() * 2);
}
BENCHMARK(timeStatsParse)->Unit(benchmark::kMicrosecond);

void snapshotRecordAndEncode(benchmark::State &state)
{
    // Shared by all iterations, so each record folds into what earlier ones left, not into a fresh
    // snapshot.
    PerformanceSnapshot snapshot;
    snapshot.diagnostics = PerformanceDiagnostics{};
    PerformanceSample sample;
    sample.durationMS = 2050;
    sample.histogram = std::vector<qint64>(85, 1);
    sample.scene.scene = "lobby";
    sample.contextReason = "lobby";
    PerformanceTimings::observe(sample.timings, "cycle", 2300);
    for (auto _ : state) {
        snapshot.record(sample);
        auto text = snapshot.toJson();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(snapshotRecordAndEncode)->Unit(benchmark::kMicrosecond);
}

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
