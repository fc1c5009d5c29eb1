/*
 * Exercises how measured windows are folded into a snapshot, how that snapshot is written to and
 * read back from JSON, and how the runtime identity is collected from files on disk. The helpers
 * build a window that is acceptable as it stands, so a test changes only the field it is about.
 * The record tests feed such windows into a snapshot and check its counters, segments and optional
 * diagnostics together, because one window touches all three. The JSON tests start from snapshots
 * filled the same way, and the runtime test works inside a temporary directory.
 */
#include "JsonReader.h"
#include "LauncherPaths.h"
#include "PerformanceSnapshot.h"
#include "ReleaseManifest.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Builds a histogram of 85 buckets, the length that record accepts; the 84-bucket case below is
// rejected. Only buckets 16 and 33 are filled, so frames(2000, 100) holds 2,100 frames in total.
std::vector<qint64> frames(qint64 at16ms, qint64 at33ms = 0)
{
    std::vector<qint64> histogram(85, 0);
    histogram[16] = at16ms;
    histogram[33] = at33ms;
    return histogram;
}

// The text given to failed() is the outcome that record counts, so this read appears under
// "observed" in the game log reads. The default phase age "none" is the value used by tests that
// don't look at events.
GameLogObservation observedLog(const QString &phaseAge = QStringLiteral("none"))
{
    auto observation = GameLogObservation::failed("observed");
    observation.phaseAge = phaseAge;
    return observation;
}

// Produces a window that record accepts when the duration and histogram are valid. The fixed 120
// ms collector cost and 3000 MB are what the totals test adds up and compares. Both log reads are
// filled in, so one window can count two reads. Passing std::nullopt stands for a window without
// any measurement.
PerformanceSample window(qint64 durationMS, std::optional<std::vector<qint64>> histogram,
                         const QString &scene = QStringLiteral("lobby"))
{
    PerformanceSample sample;
    sample.durationMS = durationMS;
    sample.histogram = std::move(histogram);
    sample.scene.scene = scene;
    sample.contextReason = scene;
    sample.collectorMS = 120;
    sample.residentMB = 3000;
    sample.logBefore = observedLog();
    sample.gameLog = observedLog();
    return sample;
}

// Diagnostics are optional, and the tests dereference them without checking, so they need to be
// set here before any window is recorded.
PerformanceSnapshot freshSnapshot()
{
    PerformanceSnapshot snapshot;
    snapshot.diagnostics = PerformanceDiagnostics{};
    snapshot.diagnostics->language = QStringLiteral("en_US");
    return snapshot;
}
}

TEST(PerformanceSnapshotRecord, AcceptanceRules)
{
    // The duration of 0 would fail the range check too, yet the expected key is "lost_focus": with
    // no histogram, the sample's own reason is reported instead of a duration error.
    auto missingFocus = window(0, std::nullopt);
    missingFocus.missingReason = QStringLiteral("lost_focus");
    // The buckets still add up to 119, well under 2,050, so a check on the total alone would let
    // this through. It proves that single buckets are tested for negative values.
    auto negative = frames(120);
    negative[3] = -1;
    // 2,051 frames in a 2,050 ms window is one more than the limit of one frame per millisecond,
    // while the case with exactly 2,050 frames is accepted.
    auto tooManyInOne = frames(0);
    tooManyInOne[0] = 2051;
    struct Case {
        const char *name;
        PerformanceSample sample;
        QString measurement; // empty: accepted into a segment
    } cases[] = {
        {"2,050 ms with 120 frames", window(2050, frames(120)), "sampled"},
        {"1,000 ms", window(1000, frames(60)), "sampled"},
        {"10,000 ms", window(10000, frames(600)), "sampled"},
        {"one frame per millisecond", window(2050, frames(2050)), "sampled"},
        {"2,100 frames in 2,050 ms", window(2050, frames(2000, 100)), "invalid_histogram"},
        {"one bucket above the duration", window(2050, tooManyInOne), "invalid_histogram"},
        {"negative bucket", window(2050, negative), "invalid_histogram"},
        {"no frames", window(2050, frames(0)), "invalid_histogram"},
        {"84 buckets", window(2050, std::vector<qint64>(84, 1)), "invalid_histogram"},
        {"10,001 ms", window(10001, frames(120)), "invalid_duration"},
        {"999 ms", window(999, frames(50)), "invalid_duration"},
        {"no histogram", missingFocus, "lost_focus"},
    };
    // A new snapshot for each case keeps the counters at exactly one window, so a result can't
    // leak into the next case.
    for (const auto &c : cases) {
        auto snapshot = freshSnapshot();
        snapshot.record(c.sample);
        EXPECT_EQ(snapshot.windowsAttempted, 1) << c.name;
        EXPECT_EQ(snapshot.backgroundSkipped, 0) << c.name;
        // Comparing the whole map, not one key, also proves that no second reason was counted for
        // the same window.
        EXPECT_EQ(snapshot.diagnostics->measurements, (QMap<QString, qint64>{{c.measurement, 1}})) << c.name;
        // "sampled" is the key for an accepted window; the other keys name a rejection, which
        // still counts as attempted but adds a missing window and leaves segments and contexts
        // untouched.
        if (c.measurement == "sampled") {
            EXPECT_EQ(snapshot.windowsMissing, 0) << c.name;
            // The assertion has to stop the test here, since the next lines index the first
            // segment.
            ASSERT_EQ(snapshot.segments.size(), 1) << c.name;
            EXPECT_EQ(snapshot.segments[0].histogram, *c.sample.histogram) << c.name;
            EXPECT_EQ(snapshot.segments[0].sampledMS, c.sample.durationMS) << c.name;
            EXPECT_EQ(snapshot.diagnostics->contexts, (QMap<QString, qint64>{{"lobby", 1}})) << c.name;
        } else {
            EXPECT_EQ(snapshot.windowsMissing, 1) << c.name;
            EXPECT_TRUE(snapshot.segments.isEmpty()) << c.name;
            EXPECT_TRUE(snapshot.diagnostics->contexts.isEmpty()) << c.name;
        }
    }
}

// A background sample skips the window counters, measurements and game log reads, but its thermal
// state, collector time, backoff and timings are still added. Thermal state 2 therefore lands in
// the third slot of the array.
TEST(PerformanceSnapshotRecord, BackgroundSamplesCountOnlyAsBackground)
{
    auto snapshot = freshSnapshot();
    PerformanceSample background;
    background.background = true;
    background.collectorMS = 7;
    background.thermalState = 2;
    background.backoff = true;
    PerformanceTimings::observe(background.timings, "cycle", 7);
    snapshot.record(background);
    EXPECT_EQ(snapshot.backgroundSkipped, 1);
    EXPECT_EQ(snapshot.windowsAttempted, 0);
    EXPECT_EQ(snapshot.windowsMissing, 0);
    EXPECT_EQ(snapshot.thermalSamples, (std::array<qint64, 4>{0, 0, 1, 0}));
    EXPECT_EQ(snapshot.collectorMS, 7);
    EXPECT_TRUE(snapshot.diagnostics->measurements.isEmpty());
    EXPECT_EQ(snapshot.diagnostics->backoffWindows, 1);
    EXPECT_EQ(snapshot.diagnostics->timings.value("cycle")[0], 1);
    EXPECT_TRUE(snapshot.diagnostics->gameLog->reads.isEmpty());
}

// The three windows share scene and age, so they merge into one segment: 120 + 118 + 119 = 357
// frames and 3 × 2050 = 6150 ms. Collector time is summed to 360, while memory keeps the highest
// value. An "unknown" cache state doesn't count as known, and once "enabled" is stored the later
// "disabled" doesn't replace it.
TEST(PerformanceSnapshotRecord, TotalsPeaksThermalAndFirstKnownCacheState)
{
    auto snapshot = freshSnapshot();
    auto first = window(2050, frames(120));
    first.cacheState = "unknown";
    first.thermalState = 1;
    auto second = window(2050, frames(118));
    second.cacheState = "enabled";
    second.residentMB = 4100;
    second.thermalState = 7; // not a state: not counted
    // The thermal state is left at its default, which is counted in slot 0. Together with the
    // first window's state 1 this gives {1, 1, 0, 0}.
    auto third = window(2050, frames(119));
    third.cacheState = "disabled";
    for (const auto &sample : {first, second, third})
        snapshot.record(sample);
    EXPECT_EQ(snapshot.runtime.cacheState, "enabled");
    EXPECT_EQ(snapshot.peakResidentMB, 4100);
    EXPECT_EQ(snapshot.collectorMS, 360);
    EXPECT_EQ(snapshot.thermalSamples, (std::array<qint64, 4>{1, 1, 0, 0}));
    ASSERT_EQ(snapshot.segments.size(), 1);
    EXPECT_EQ(snapshot.segments[0].windows, 3);
    EXPECT_EQ(snapshot.segments[0].histogram[16], 357);
    EXPECT_EQ(snapshot.segments[0].sampledMS, 6150);
}

// The age is elapsed time minus ready time, and a band starts exactly at its limit. With ready at
// 1000, elapsed 60,999 gives 59,999 and stays "warmup", while 61,000 gives 60,000 and is "early";
// 1,201,000 gives 1,200,000 and is "sustained". Without a ready time the band stays "warmup"
// however long the run is, whereas a ready time of 0 is a real value.
TEST(PerformanceSnapshotRecord, AgeBandsFollowTheTimeSinceReady)
{
    struct Case {
        std::optional<qint64> readyMS;
        qint64 elapsedMS;
        QString ageBand;
    } cases[] = {
        {std::nullopt, 5'000'000, "warmup"}, {1000, 60'999, "warmup"},   {1000, 61'000, "early"},
        {1000, 1'200'999, "early"},          {1000, 1'201'000, "sustained"}, {0, 20 * 60'000, "sustained"},
    };
    for (const auto &c : cases) {
        auto snapshot = freshSnapshot();
        snapshot.readyMS = c.readyMS;
        snapshot.elapsedMS = c.elapsedMS;
        snapshot.record(window(2050, frames(120)));
        ASSERT_EQ(snapshot.segments.size(), 1);
        EXPECT_EQ(snapshot.segments[0].ageBand, c.ageBand) << c.elapsedMS;
        EXPECT_EQ(snapshot.segments[0].stageBand, "unknown");
    }
}

// A snapshot holds at most 24 segments. A window that would need a 25th is counted as missing
// under "segment_limit" and changes no existing segment.
TEST(PerformanceSnapshotRecord, SegmentLimit)
{
    auto snapshot = freshSnapshot();
    for (int i = 0; i < 24; ++i)
        snapshot.record(window(2050, frames(100), QStringLiteral("scene%1").arg(i)));
    ASSERT_EQ(snapshot.segments.size(), 24);
    const auto before = snapshot.segments;
    snapshot.record(window(2050, frames(100), "matchmaking"));
    EXPECT_EQ(snapshot.segments, before);
    EXPECT_EQ(snapshot.windowsMissing, 1);
    EXPECT_EQ(snapshot.diagnostics->measurements.value("segment_limit"), 1);
    // An existing combination still takes windows.
    snapshot.record(window(2050, frames(100), "scene3"));
    // Segments keep the order in which they were created, so "scene3" sits at index 3. The sampled
    // total is 24 + 1, without the refused window.
    EXPECT_EQ(snapshot.segments[3].windows, 2);
    EXPECT_EQ(snapshot.diagnostics->measurements.value("sampled"), 25);
}

TEST(PerformanceSnapshotRecord, GameLogReadsAreCountedBothSidesFromVersionThree)
{
    auto snapshot = freshSnapshot();
    auto sample = window(2050, frames(120), "match_activity");
    sample.logBefore = observedLog("within_10s");
    sample.gameLog = observedLog("within_10s");
    snapshot.record(sample);
    const auto &gameLog = *snapshot.diagnostics->gameLog;
    EXPECT_EQ(gameLog.reads.value("observed"), 2);
    // Only the read after the window carries the scene.
    EXPECT_EQ(gameLog.contextsNearEvent, (QMap<QString, qint64>{{"match_activity", 1}}));

    // At version 2 only one of the two reads is counted, so the same sample raises the total from
    // 2 to 3 rather than 4.
    snapshot.diagnostics->version = 2;
    snapshot.record(sample);
    EXPECT_EQ(snapshot.diagnostics->gameLog->reads.value("observed"), 3);

    // Without diagnostics the window must still reach a segment; only the extra counts are
    // dropped.
    PerformanceSnapshot withoutDiagnostics;
    withoutDiagnostics.record(sample);
    EXPECT_EQ(withoutDiagnostics.segments.size(), 1);
}

TEST(PerformanceSnapshotJson, KeysInOrderAndExactForm)
{
    PerformanceSnapshot snapshot;
    // The values are assigned by position, so reordering the runtime fields would silently shift
    // them. Neither ready_ms nor diagnostics appears in the expected text, because unset optionals
    // are left out rather than written as null.
    snapshot.runtime = {"global", "15.4.1", 1540100, "ab", "unknown", "unknown", "unknown"};
    EXPECT_EQ(snapshot.toJson(),
              R"({"revision":1,"status":"starting","collector":"sf-timestats-sampled-v1","classifier":"game-log-bracket-v1",)"
              R"("runtime":{"edition":"global","game_version":"15.4.1","game_version_code":1540100,"game_sha256":"ab",)"
              R"("runtime_revision":"unknown","profile_sha256":"unknown","cache_state":"unknown"},"segments":[],)"
              R"("elapsed_ms":0,"windows_attempted":0,"windows_missing":0,"background_skipped":0,"collector_ms":0,)"
              R"("peak_resident_mb":0,"thermal_samples":[0,0,0,0]})");
    EXPECT_FALSE(snapshot.terminal());
    snapshot.status = "running";
    EXPECT_FALSE(snapshot.terminal());
    snapshot.status = "finished";
    EXPECT_TRUE(snapshot.terminal());

    auto full = freshSnapshot();
    full.readyMS = 5;
    full.record(window(2050, frames(120)));
    const QByteArray text = full.toJson();
    // Starting at -1 makes the first search begin at offset 0. Later searches begin after the
    // previous match, so a key that is absent or out of order yields -1 and fails the comparison.
    qsizetype at = -1;
    for (const char *key : {"revision", "status", "collector", "classifier", "runtime", "segments", "diagnostics", "elapsed_ms",
                            "ready_ms", "windows_attempted", "windows_missing", "background_skipped", "collector_ms",
                            "peak_resident_mb", "thermal_samples"}) {
        // The quotes and colon are part of the search text, so "runtime" can't match inside
        // "runtime_revision".
        const qsizetype next = text.indexOf(QByteArray("\"") + key + "\":", at + 1);
        EXPECT_GT(next, at) << key;
        at = next;
    }
    EXPECT_TRUE(text.contains(
        R"("diagnostics":{"version":3,"implementation":"game-log-context-v1","language":"en_US","measurements":{"sampled":1},)"
        R"("endpoints":{},"states":{},"signals":{},"dimensions":{},"contexts":{"lobby":1},"timings":{},"backoff_windows":0,)"
        R"("game_log":{"reads":{"observed":2},)"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(R"({"scene":"lobby","stage_band":"unknown","age_band":"warmup","windows":1,"sampled_ms":2050,"histogram":[0,)"));
}

TEST(PerformanceSnapshotJson, RoundTripOfAFullSnapshot)
{
    auto snapshot = freshSnapshot();
    snapshot.revision = 7;
    snapshot.status = "running";
    snapshot.runtime = {"taiwan", "15.4.1", 0, QString(64, 'a'), QString(64, 'b'), QString(64, 'c'), "unknown"};
    snapshot.elapsedMS = 2'000'000;
    snapshot.readyMS = 30'000;
    for (int i = 0; i < 5; ++i) {
        // Even steps use "match_activity" and odd ones "lobby", giving two segments with different
        // contents. Durations, buckets and thermal states vary as well, so swapped or dropped
        // fields would show up after decoding.
        auto sample = window(2000 + i, frames(100 + i, i), i % 2 ? "lobby" : "match_activity");
        sample.cacheState = "disabled";
        sample.backoff = i == 3;
        sample.thermalState = i % 4;
        PerformanceTimings::observe(sample.timings, "cycle", 2200 + i);
        PerformanceTimings::observe(sample.timings, "game_log", 40);
        sample.logBefore = observedLog("within_10s");
        snapshot.record(sample);
    }
    PerformanceSample background;
    background.background = true;
    snapshot.record(background);
    // The quotes and the newline inside a map key check that keys, not just values, are escaped on
    // writing and restored on reading.
    snapshot.diagnostics->endpoints.insert("x \"quoted\"\n", 1);

    const auto decoded = PerformanceSnapshot::fromJson(snapshot.toJson());
    EXPECT_EQ(decoded, snapshot);
    // Comparing the text as well catches differences in form that equality of the two objects
    // might not cover.
    EXPECT_EQ(decoded.toJson(), snapshot.toJson());

    PerformanceSnapshot bare;
    bare.readyMS.reset();
    EXPECT_EQ(PerformanceSnapshot::fromJson(bare.toJson()), bare);
}

TEST(PerformanceSnapshotJson, DecodingRequiresEveryKeyButTheOptionalOnes)
{
    auto snapshot = freshSnapshot();
    snapshot.record(window(2050, frames(120)));
    const QByteArray text = snapshot.toJson();
    EXPECT_EQ(failureOf([&] { PerformanceSnapshot::fromJson(QByteArray(text).replace("\"windows_missing\"", "\"windows_lost\"")); }),
              "Missing value for key windows_missing");
    // Cutting the leading 0 leaves 84 buckets, and the next check turns four thermal counts into
    // five. Both lengths are fixed, so decoding must fail rather than pad or truncate.
    EXPECT_NE(failureOf([&] { PerformanceSnapshot::fromJson(QByteArray(text).replace("\"histogram\":[0,", "\"histogram\":[")); }),
              "<no failure>");
    EXPECT_NE(failureOf([&] { PerformanceSnapshot::fromJson(QByteArray(text).replace("\"thermal_samples\":[", "\"thermal_samples\":[9,")); }),
              "<no failure>");
    // The collector name is a constant and is not read back.
    EXPECT_EQ(PerformanceSnapshot::fromJson(QByteArray(text).replace("sf-timestats-sampled-v1", "other")), snapshot);
    // Unlike the renamed key above, the game log part may be absent, and decoding then leaves it
    // unset.
    auto withoutGameLog = snapshot;
    withoutGameLog.diagnostics->gameLog.reset();
    EXPECT_EQ(PerformanceSnapshot::fromJson(withoutGameLog.toJson()), withoutGameLog);
}

TEST(PerformanceRuntime, CurrentReadsRevisionAndHashesTheEffectsProfile)
{
    QTemporaryDir dir;
    const QString resources = dir.filePath("Resources");
    QDir().mkpath(resources);
    const auto paths = LauncherPaths::resolve(dir.filePath("data"), resources);
    GameRelease release;
    release.version = "15.4.1";
    release.baseSHA256 = QString(64, 'e');

    // Neither the revision file nor the profile exists yet, so both values fall back to "unknown"
    // instead of failing, and a release without a version code reports 0.
    auto runtime = PerformanceRuntime::current(paths, GameEdition::vietnam, release, EffectsQuality::high);
    EXPECT_EQ(runtime.edition, "vietnam");
    EXPECT_EQ(runtime.gameVersion, "15.4.1");
    EXPECT_EQ(runtime.gameVersionCode, 0);
    EXPECT_EQ(runtime.gameSHA256, QString(64, 'e'));
    EXPECT_EQ(runtime.runtimeRevision, "unknown");
    EXPECT_EQ(runtime.profileSHA256, "unknown");
    EXPECT_EQ(runtime.cacheState, "unknown");

    // The revision has 64 characters, 63 zeros and a lowercase f. The file adds a space and a
    // newline around it, which must be trimmed before the value is checked.
    const QString revision = QString(63, '0') + "f";
    const QByteArray profile = "[/Script/Engine.RendererSettings]\nr.MobileHDR=False\n";
    writeFile(resources + "/performance-runtime.sha256", (" " + revision + "\n").toUtf8());
    writeFile(PerformanceRuntime::profilePath(paths, EffectsQuality::high), profile);
    EXPECT_TRUE(PerformanceRuntime::profilePath(paths, EffectsQuality::high)
                    .endsWith("/Resources/RuntimeTemplate/artifacts/tft-18.1-angle-opengl/Android_Codex.DeviceProfiles.effects-high.ini"));
    release.versionCode = 1540100;
    runtime = PerformanceRuntime::current(paths, GameEdition::vietnam, release, EffectsQuality::high);
    EXPECT_EQ(runtime.gameVersionCode, 1540100);
    EXPECT_EQ(runtime.runtimeRevision, revision);
    // The hash covers the profile's exact bytes, so any edit to that file, even to whitespace,
    // changes the reported value.
    EXPECT_EQ(runtime.profileSHA256, QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex());
    // The other quality's profile is missing.
    EXPECT_EQ(PerformanceRuntime::current(paths, GameEdition::vietnam, release, EffectsQuality::maximum).profileSHA256, "unknown");

    // The variants fail in different ways: an uppercase F, 65 characters instead of 64, a prefix
    // before the digits, and an empty file. Malformed content is reported as "unknown" and never
    // passed through.
    for (const QString &malformed : {revision.toUpper(), revision + "0", "sha256:" + revision, QString()}) {
        writeFile(resources + "/performance-runtime.sha256", malformed.toUtf8());
        EXPECT_EQ(PerformanceRuntime::current(paths, GameEdition::global, release, EffectsQuality::high).runtimeRevision,
                  "unknown")
            << malformed.toStdString();
    }
}
