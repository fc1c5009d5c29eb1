// Readers of device output meet mangled bytes: every mutation of a valid answer must end
// as an outcome or a refusal, never a crash (run under the sanitizers in CI).
#include "GameLogObservation.h"
#include "AndroidDevice.h"
#include "SurfaceFlingerTimeStats.h"

#include <QDateTime>
#include <QStringList>

#include <random>

#include <gtest/gtest.h>

namespace {
// Applies one to eight random edits to its own copy, so the caller's valid bytes stay intact for
// the next round. The result can equal the input, for example after a cut of length zero.
QByteArray mutate(QByteArray bytes, std::mt19937 &random)
{
    const int edits = 1 + int(random() % 8);
    // A cut or an early end can empty the array; stopping then avoids a remainder by zero in the
    // next line.
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const qsizetype at = qsizetype(random() % quint32(bytes.size()));
        switch (random() % 6) {
        case 0: bytes[at] = char(random()); break;                                   // any byte
        case 1: bytes.remove(at, qsizetype(random() % 64)); break;                   // cut
        case 2: bytes.insert(at, bytes.mid(at, qsizetype(random() % 200))); break;   // repeat
        case 3: bytes.insert(at, "\n"); break;                                       // split a line
        case 4: bytes.insert(at, QByteArray(") (", 3)); break;                       // stat-name trap
        case 5: bytes.truncate(at); break;                                           // early end
        }
    }
    return bytes;
}
}

// Builds one valid snapshot, then decodes 3000 damaged copies of it.
TEST(MalformedInput, GameLogReadsDecodeToAnOutcome)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString stamp = QDateTime::fromSecsSinceEpoch(now - 3, Qt::UTC).toString("[yyyy.MM.dd-HH.mm.ss:zzz]");
    // The twenty-second field, the process start time in clock ticks, is 100000: at 100 ticks a
    // second, 1000 seconds after boot and well before the log lines.
    const QString stat = "4242 (Unreal) S 1 4242 4242 0 -1 4194560 100 0 0 0 10 5 0 0 20 0 30 0 100000 1 2 3";
    // The stat line is repeated unchanged after the log, while "7781 900" becomes "7781 950"; that
    // growth must still decode as observed.
    const QByteArray valid = ("snapshot\n" + QString::number(now) + "\n5000.00 9000.00\n100\n" + stat + "\n7781 900\ncut\n"
                              + stamp + R"( {"gameflowPhase":"LOBBY"} {"phaseName":"MATCHMAKING"})" + "\n" + stamp
                              + " TFTRuntimePerformanceSubsystem: Scheduled phase garbage collection Phase[ETFTPhaseType::DraftDeparture]\n"
                              + "\nKESTRELYN_LOG_END\n7781 950\n" + stat + "\n")
                                 .toUtf8();
    // Without a valid starting point, the loop could pass on refusals alone.
    ASSERT_EQ(GameLogObservation::decode(valid).outcome, "observed");
    // The closed set of outcomes: a new one in decode() has to be added here too.
    const QStringList outcomes = {"observed", "read_failed", "invalid_snapshot", "game_not_running", "log_unavailable", "log_changed"};
    // A fixed seed repeats the same sequence of random numbers on each run.
    std::mt19937 random(20250131);
    QMap<QString, int> seen;
    for (int i = 0; i < 3000; ++i) {
        const auto observation = GameLogObservation::decode(mutate(valid, random));
        ASSERT_TRUE(outcomes.contains(observation.outcome)) << observation.outcome.toStdString();
        ++seen[observation.outcome];
    }
    // The mutations reach the deep checks, not only the first one.
    EXPECT_GT(seen.value("observed"), 0);
    EXPECT_GT(seen.value("invalid_snapshot"), 0);
    EXPECT_GT(seen.value("log_changed"), 0);
}

TEST(MalformedInput, TimeStatsDumpsParseOrAreRefused)
{
    QStringList pieces;
    // Each bucket gets its own index as its count, so the valid histogram has differing values.
    for (int i = 0; i < SurfaceFlingerTimeStats::bucketCount; ++i)
        pieces << QStringLiteral("%1ms=%2").arg(SurfaceFlingerTimeStats::buckets()[i]).arg(i);
    const QString package = "com.riotgames.league.teamfighttactics";
    const QByteArray valid = ("layerName = " + AndroidDevice::gameLayer(package)
                              + "#1\npresent2present histogram is as below:\n" + pieces.join(' ') + "\n")
                                 .toUtf8();
    ASSERT_TRUE(SurfaceFlingerTimeStats::parse(QString::fromUtf8(valid), package));
    std::mt19937 random(7);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        // fromUtf8() turns invalid sequences into replacement characters, so the parser meets
        // those and not the raw bytes.
        const QString dump = QString::fromUtf8(mutate(valid, random));
        if (const auto layer = SurfaceFlingerTimeStats::parse(dump, package)) {
            ++parsed;
            ASSERT_EQ(layer->histogram.size(), 85u);
            // Repeated digits can make a count huge; a parsed histogram must still keep within the
            // limit.
            for (qint64 count : layer->histogram)
                ASSERT_TRUE(count >= 0 && count <= SurfaceFlingerTimeStats::maximumBucketCount);
        } else {
            // A refused dump must also have a reason, asked for with the same text and package.
            const QString reason = SurfaceFlingerTimeStats::parseFailureReason(dump, package);
            ASSERT_TRUE(reason == "invalid_histogram" || reason == "layer_not_found");
        }
    }
    // Together these two limits prove that both branches ran at least once.
    EXPECT_GT(parsed, 0);
    EXPECT_LT(parsed, 3000);
}
