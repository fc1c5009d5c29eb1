/*
 * Tests how the text of a SurfaceFlinger timestats dump becomes one layer with an 85-bucket
 * histogram, and how two such layers become the frames presented between them. The helpers build a
 * dump from the inside out: counts fill a histogram, the histogram becomes a line, the line goes
 * into a layer section, and sections follow a global header. A case can therefore damage one level
 * and leave the rest valid. Refused input gives an empty optional, and separate calls on the same
 * input name the reason. The last test applies the same checks to fixture dumps.
 */
#include "SurfaceFlingerTimeStats.h"
#include "TestSupport.h"

#include <QStringList>

#include <numeric>

#include <gtest/gtest.h>

namespace {
const QString game = QStringLiteral("com.riotgames.league.teamfighttactics");
const QString gameLayer = QStringLiteral("SurfaceView[com.riotgames.league.teamfighttactics/com.epicgames.unreal.GameActivity](BLAST)#812");

// A full histogram with at most two buckets filled. Index and milliseconds agree only up to bucket
// 34, so 16 and 33 can be used directly here, while index 35 already stands for 36 ms.
std::vector<qint64> counts(qint64 at16ms, qint64 at33ms = 0)
{
    std::vector<qint64> histogram(85, 0);
    histogram[16] = at16ms;
    histogram[33] = at33ms;
    return histogram;
}

// Takes the bounds from the code under test, so a histogram may have at most as many entries as
// buckets() has. The single spaces between pieces matter: cases below search for text such as "
// 36ms=0 ".
QString histogramLine(const std::vector<qint64> &histogram)
{
    QStringList pieces;
    for (size_t i = 0; i < histogram.size(); ++i)
        pieces << QStringLiteral("%1ms=%2").arg(SurfaceFlingerTimeStats::buckets()[i]).arg(histogram[i]);
    return pieces.join(' ');
}

// The package name is left blank, so the game can only be recognised by its layer name. The short
// post2present histogram at the end must not be taken for the present2present one.
QString section(const QString &layer, const QString &histogram)
{
    // The two-argument arg() below fills both places in one pass, so a percent sign in a layer
    // name would not be read as a placeholder.
    return QStringLiteral("layerName = %1\npackageName = \ntotalFrames = 412\ndroppedFrames = 0\n"
                          "averageFPS = 59.9\npresent2present histogram is as below:\n%2\n"
                          "post2present histogram is as below:\n0ms=1 1ms=2\n")
        .arg(layer, histogram);
}

QString dump(const QStringList &sections)
{
    return QStringLiteral("SurfaceFlinger TimeStats:\nstatsStart = 1738326000\nstatsEnd = 1738326896\n"
                          "totalFrames = 900\nmissedFrames = 3\nclientCompositionFrames = 0\n")
        + sections.join(QString());
}
}

TEST(SurfaceFlingerTimeStats, BucketBoundsAreSurfaceFlingersLayout)
{
    // The values checked sit at the corners where the step changes: 1 ms up to 34, 2 ms up to 50,
    // 4 ms up to 150, then 50 ms up to 1000. For example, 36 at index 35 plus seven steps of 2
    // gives 50 at index 42.
    const auto &b = SurfaceFlingerTimeStats::buckets();
    EXPECT_EQ(b.size(), 85u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[34], 34);
    EXPECT_EQ(b[35], 36);
    EXPECT_EQ(b[42], 50);
    EXPECT_EQ(b[43], 54);
    EXPECT_EQ(b[67], 150);
    EXPECT_EQ(b[68], 200);
    EXPECT_EQ(b[84], 1000);
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
}

TEST(SurfaceFlingerTimeStats, ParseCases)
{
    const QString good = histogramLine(counts(120, 3));
    std::vector<qint64> wrongBound = counts(1);
    // Index 35 holds zero in this histogram, so the search text is present and exactly one piece
    // changes its bound.
    QString wrongBoundLine = histogramLine(wrongBound).replace(QStringLiteral(" 36ms=0 "), QStringLiteral(" 37ms=5 "));
    QStringList eightyFour = good.split(' ');
    // Drops the 1000ms piece, which leaves 84 well-formed pieces.
    eightyFour.removeLast();
    const QString other = QStringLiteral("SurfaceView[com.android.systemui/Wallpaper](BLAST)#3");
    // The largest accepted count and the first refused one, both in bucket 0.
    auto maxCount = counts(0);
    maxCount[0] = 10'000'000;
    auto overMax = counts(0);
    overMax[0] = 10'000'001;
    // The name labels a failed check, and one row is also looked up by it further down. Rows 0 and
    // 2 are used by index, so new rows belong after them.
    struct Case {
        const char *name;
        QString output;
        bool parses;
    } cases[] = {
        {"the game layer", dump({section(other, histogramLine(counts(9))), section(gameLayer, good)}), true},
        {"with carriage returns and indentation",
         dump({section(gameLayer, good)}).replace('\n', QStringLiteral("\r\n  ")), true},
        // A block per game mode or frame rate the layer had: they are summed.
        {"the game layer in two blocks", dump({section(gameLayer, good), section(other, good), section(gameLayer, good)}), true},
        {"two game surfaces", dump({section(gameLayer, good), section(gameLayer + "0", good)}), false},
        {"one of the game's blocks malformed", dump({section(gameLayer, good), section(gameLayer, eightyFour.join(' '))}), false},
        {"84 pieces", dump({section(gameLayer, eightyFour.join(' '))}), false},
        {"36th bound reads 37", dump({section(gameLayer, wrongBoundLine)}), false},
        {"count of 10,000,000", dump({section(gameLayer, histogramLine(maxCount))}), true},
        {"count of 10,000,001", dump({section(gameLayer, histogramLine(overMax))}), false},
        {"negative count", dump({section(gameLayer, QString(good).replace("16ms=120", "16ms=-1"))}), false},
        {"signed bound", dump({section(gameLayer, QString(good).replace(" 16ms=", " +16ms="))}), true},
        {"count with a unit", dump({section(gameLayer, QString(good).replace("16ms=120", "16ms=120ms=1"))}), false},
        {"not a number", dump({section(gameLayer, QString(good).replace("16ms=120", "16ms=12x"))}), false},
        {"another layer only", dump({section(other, good)}), false},
        {"no layers", dump({}), false},
        {"empty", QString(), false},
        {"another layer between header and histogram",
         dump({QStringLiteral("layerName = %1\npresent2present histogram is as below:\nlayerName = %2\n%3\n")
                   .arg(gameLayer, other, good)}),
         false},
        // A block whose layer line is lost is nobody's: its histogram is not the game's.
        {"a second block without its layer line",
         dump({section(gameLayer, good), QString(section(gameLayer, good)).replace("layerName = ", "l0 ")}), true},
        {"header under the game layer, another layer's histogram ignored after it",
         dump({QStringLiteral("layerName = %1\npresent2present histogram is as below:\n%2\nlayerName = %3\n"
                              "present2present histogram is as below:\n%4\n")
                   .arg(gameLayer, good, other, eightyFour.join(' '))}),
         true},
    };
    for (const auto &c : cases) {
        const auto layer = SurfaceFlingerTimeStats::parse(c.output, game);
        // Checks only whether a layer comes back; the contents are compared below for selected
        // rows.
        EXPECT_EQ(layer.has_value(), c.parses) << c.name;
    }
    const auto layer = SurfaceFlingerTimeStats::parse(cases[0].output, game);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->name, gameLayer);
    EXPECT_EQ(layer->histogram, counts(120, 3));
    const auto twice = SurfaceFlingerTimeStats::parse(cases[2].output, game);
    ASSERT_TRUE(twice);
    // Both game blocks are added bucket by bucket, 120 + 120 and 3 + 3. The other layer's block
    // between them adds nothing.
    EXPECT_EQ(twice->histogram, counts(240, 6));
    // The text must equal the row's name exactly, since the result is dereferenced without a check
    // for the end of the table.
    const auto lost = std::find_if(std::begin(cases), std::end(cases), [](const Case &c) {
        return QByteArray(c.name) == "a second block without its layer line";
    });
    // The counts stay at 120 and 3: the block without a layer line is not added to the game's
    // block before it.
    EXPECT_EQ(SurfaceFlingerTimeStats::parse(lost->output, game)->histogram, counts(120, 3));
    // Another edition's layer is not this package's.
    EXPECT_FALSE(SurfaceFlingerTimeStats::parse(cases[0].output, "com.riotgames.league.teamfighttacticsvn"));
}

TEST(SurfaceFlingerTimeStats, ParseFailureReasons)
{
    // The layer is found but has one piece instead of 85, which is reported differently from a
    // dump with no layer at all.
    EXPECT_EQ(SurfaceFlingerTimeStats::parseFailureReason(dump({section(gameLayer, "0ms=1")}), game), "invalid_histogram");
    EXPECT_EQ(SurfaceFlingerTimeStats::parseFailureReason(dump({}), game), "layer_not_found");
}

TEST(SurfaceFlingerTimeStats, DeltaAndReasons)
{
    const SurfaceFlingerTimeStats::Layer before{gameLayer, counts(100, 2)};
    // An empty delta means the pair is refused, and only then is the reason compared.
    struct Case {
        const char *name;
        SurfaceFlingerTimeStats::Layer after;
        std::optional<std::vector<qint64>> delta;
        QString reason;
    } cases[] = {
        {"frames presented", {gameLayer, counts(220, 3)}, counts(120, 1), ""},
        {"identical", before, std::nullopt, "no_frames"},
        {"game restarted", {gameLayer, counts(5, 0)}, std::nullopt, "counter_reset"},
        {"one bucket smaller", {gameLayer, counts(300, 1)}, std::nullopt, "counter_reset"},
        {"other layer", {gameLayer + "2", counts(220, 3)}, std::nullopt, "layer_changed"},
        {"short histogram", {gameLayer, std::vector<qint64>(84, 500)}, std::nullopt, "no_frames"},
    };
    // Accepted counts are subtracted per bucket: 220 - 100 = 120 and 3 - 2 = 1. One shrinking
    // bucket is enough for a refusal: 300 is above 100, but 1 is below 2, so the counter was reset
    // even though the total grew.
    for (const auto &c : cases) {
        EXPECT_EQ(SurfaceFlingerTimeStats::delta(before, c.after), c.delta) << c.name;
        if (!c.delta) {
            EXPECT_EQ(SurfaceFlingerTimeStats::refusalReason(before, c.after), c.reason) << c.name;
        }
    }
}

// The device's own dumps (tests/fixtures/android): the game's layer in two blocks, its other
// histograms in any order, the global "presentToPresent" histogram, the launcher's layer.
TEST(SurfaceFlingerTimeStats, TheDevicesDumps)
{
    const QString dumped = QString::fromUtf8(testsupport::androidFixture("surfaceflinger-timestats-dump.txt"));
    const auto layer = SurfaceFlingerTimeStats::parse(dumped, game);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->name, QStringLiteral("SurfaceView[com.riotgames.league.teamfighttactics/com.epicgames.unreal.GameActivity](BLAST)#813"));
    // Starts from zeros, so the comparison also fails if counts from another histogram or layer
    // slip into any other bucket.
    std::vector<qint64> expected(85, 0);
    // Each sum adds the same bucket from the layer's two blocks, here 2814 frames.
    expected[16] = 2210 + 604;
    expected[17] = 1180 + 311;
    expected[33] = 4 + 1;
    EXPECT_EQ(layer->histogram, expected);

    const QString cleared = QString::fromUtf8(testsupport::androidFixture("surfaceflinger-timestats-cleared.txt"));
    EXPECT_FALSE(SurfaceFlingerTimeStats::parse(cleared, game));
    EXPECT_EQ(SurfaceFlingerTimeStats::parseFailureReason(cleared, game), "layer_not_found");
    EXPECT_FALSE(SurfaceFlingerTimeStats::parse(QString(), game));
}
