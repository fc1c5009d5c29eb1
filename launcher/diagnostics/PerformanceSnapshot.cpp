/*
 * Accumulates the samples of a game session into a snapshot and converts it to and from JSON. A
 * sample enters through PerformanceSnapshot::record, which updates the session totals, checks the
 * frame-time window and adds it to a segment keyed by scene, stage band and age band. The outcome,
 * "sampled" or a reason for a missing window, goes on to the optional diagnostics, which keep
 * their own counters and step timings. Elapsed and ready times are read here but not advanced, so
 * the caller must set them before recording. The toJson and fromJson pairs share literal key
 * names, so a renamed key has to change on both sides.
 */
#include "PerformanceSnapshot.h"

#include "CompactJson.h"
#include "JsonReader.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace {
// Reads an array that must hold exactly count integers. The code relies on reader.fail not
// returning: the element loop dereferences the optional right after the check, and callers index
// the result without testing its size again.
std::vector<qint64> readIntegers(const JsonReader &reader, const QString &key, size_t count)
{
    const QJsonObject &object = reader.object();
    const QJsonValue value = object.value(key);
    if (!value.isArray() || size_t(value.toArray().size()) != count)
        reader.fail(key, QStringLiteral("an array of %1 integers").arg(count));
    std::vector<qint64> values;
    values.reserve(count);
    for (const QJsonValue &element : value.toArray()) {
        const auto integer = exactInteger(element);
        if (!integer)
            reader.fail(key, QStringLiteral("an array of %1 integers").arg(count));
        values.push_back(*integer);
    }
    return values;
}

// The copy has no bounds check of its own. It fits because readIntegers accepts only arrays of
// exactly N elements.
template <size_t N>
std::array<qint64, N> readArray(const JsonReader &reader, const QString &key)
{
    const auto values = readIntegers(reader, key, N);
    std::array<qint64, N> result{};
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}

// Yields the file's digest, or "unknown" when the file cannot be opened or holds anything but 64
// lowercase hex digits. Trimming lets a trailing newline pass; uppercase digits do not match. The
// read is capped at 4096 bytes, so an unexpectedly large file is not loaded whole.
QString readRuntimeRevision(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QString text = QString::fromUtf8(input.read(4096)).trimmed();
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return digest.match(text).hasMatch() ? text : QStringLiteral("unknown");
}
}

// Describes what the session runs on. The cache state is not set here; PerformanceSnapshot::record
// fills it in from the samples. A release without a version code is stored as 0.
PerformanceRuntime PerformanceRuntime::current(const LauncherPaths &paths, GameEdition edition,
                                               const GameRelease &game, EffectsQuality effects)
{
    PerformanceRuntime runtime;
    runtime.edition = edition.id();
    runtime.gameVersion = game.version;
    runtime.gameVersionCode = game.versionCode.value_or(0);
    runtime.gameSHA256 = game.baseSHA256;
    runtime.runtimeRevision =
        readRuntimeRevision(QDir(paths.bundleResources()).filePath(QStringLiteral("performance-runtime.sha256")));
    // Hashing the profile may throw. Catching it here keeps a missing or unreadable profile from
    // preventing the rest of the description, which then carries "unknown" for this field alone.
    try {
        runtime.profileSHA256 = SystemServices::sha256(profilePath(paths, effects));
    } catch (const std::exception &) {
        runtime.profileSHA256 = QStringLiteral("unknown");
    }
    return runtime;
}

QString PerformanceRuntime::profilePath(const LauncherPaths &paths, EffectsQuality effects)
{
    return QDir(paths.runtimeTemplate())
        .filePath(QStringLiteral("artifacts/tft-18.1-angle-opengl/") + effects.profileFilename());
}

QByteArray PerformanceRuntime::toJson() const
{
    return CompactJson::Object()
        .add("edition", edition)
        .add("game_version", gameVersion)
        .add("game_version_code", gameVersionCode)
        .add("game_sha256", gameSHA256)
        .add("runtime_revision", runtimeRevision)
        .add("profile_sha256", profileSHA256)
        .add("cache_state", cacheState)
        .text();
}

PerformanceRuntime PerformanceRuntime::fromJson(const JsonReader &reader)
{
    PerformanceRuntime runtime;
    runtime.edition = reader.string(QStringLiteral("edition"));
    runtime.gameVersion = reader.string(QStringLiteral("game_version"));
    runtime.gameVersionCode = reader.integer(QStringLiteral("game_version_code"));
    runtime.gameSHA256 = reader.string(QStringLiteral("game_sha256"));
    runtime.runtimeRevision = reader.string(QStringLiteral("runtime_revision"));
    runtime.profileSHA256 = reader.string(QStringLiteral("profile_sha256"));
    runtime.cacheState = reader.string(QStringLiteral("cache_state"));
    return runtime;
}

QByteArray PerformanceSegment::toJson() const
{
    return CompactJson::Object()
        .add("scene", scene)
        .add("stage_band", stageBand)
        .add("age_band", ageBand)
        .add("windows", windows)
        .add("sampled_ms", sampledMS)
        .add("histogram", CompactJson::integers(histogram))
        .text();
}

PerformanceSegment PerformanceSegment::fromJson(const JsonReader &reader)
{
    PerformanceSegment segment;
    segment.scene = reader.string(QStringLiteral("scene"));
    segment.stageBand = reader.string(QStringLiteral("stage_band"));
    segment.ageBand = reader.string(QStringLiteral("age_band"));
    segment.windows = reader.integer(QStringLiteral("windows"));
    segment.sampledMS = reader.integer(QStringLiteral("sampled_ms"));
    // The length of 85 must stay equal to the one PerformanceSnapshot::record demands of a sample,
    // because that method adds the two histograms index by index.
    segment.histogram = readIntegers(reader, QStringLiteral("histogram"), 85);
    return segment;
}

void PerformanceDiagnostics::observe(const QString &name, qint64 milliseconds,
                                     QMap<QString, PerformanceTimings::Histogram> &timings)
{
    PerformanceTimings::observe(timings, name, milliseconds);
}

// Merges one sample into the diagnostics. Timings, context and back-off are taken from background
// samples too, while the measurement counter and the game log are reserved for foreground ones.
// The snapshot therefore may pass a measurement for a background tick, and it is dropped here.
void PerformanceDiagnostics::record(const PerformanceSample &sample, const QString &measurement,
                                    const std::optional<QString> &context)
{
    if (!sample.background)
        incrementCounter(measurements, measurement);
    if (context)
        incrementCounter(contexts, *context);
    // Adds bucket by bucket, so a step seen in several samples ends up with one histogram. Two
    // samples with one observation each in bucket 2 give a count of 2 there. A name seen for the
    // first time starts from zeros.
    for (auto it = sample.timings.cbegin(); it != sample.timings.cend(); ++it) {
        auto target = timings.find(it.key());
        if (target == timings.end())
            target = timings.insert(it.key(), PerformanceTimings::Histogram{});
        for (int i = 0; i < PerformanceTimings::bucketCount; ++i)
            (*target)[i] = checkedSum((*target)[i], it.value()[i]);
    }
    if (sample.backoff)
        backoffWindows = checkedSum(backoffWindows, 1);
    if (!sample.background && gameLog) {
        // The observation made before the window is counted only from version 3 on, and without a
        // context. The context belongs to the second observation, so passing it to both would
        // count it twice for one sample.
        if (version > 2)
            gameLog->record(sample.logBefore, std::nullopt);
        gameLog->record(sample.gameLog, context);
    }
}

QByteArray PerformanceDiagnostics::toJson() const
{
    // The timings object is assembled by hand because its keys are the step names. QMap iterates
    // in key order, so equal timings encode to the same bytes whatever order the steps were
    // observed in.
    QByteArray encodedTimings = "{";
    for (auto it = timings.cbegin(); it != timings.cend(); ++it) {
        if (it != timings.cbegin())
            encodedTimings += ',';
        encodedTimings += CompactJson::string(it.key()) + ':' + CompactJson::integers(it.value());
    }
    encodedTimings += '}';
    CompactJson::Object object;
    object.add("version", qint64(version))
        .add("implementation", implementation)
        .add("language", language)
        .add("measurements", CompactJson::counters(measurements))
        .add("endpoints", CompactJson::counters(endpoints))
        .add("states", CompactJson::counters(states))
        .add("signals", CompactJson::counters(signalCounts))
        .add("dimensions", CompactJson::counters(dimensions))
        .add("contexts", CompactJson::counters(contexts))
        .add("timings", encodedTimings)
        .add("backoff_windows", backoffWindows);
    // The key is left out entirely when there is no game log, and fromJson turns its absence back
    // into an empty optional.
    if (gameLog)
        object.add("game_log", gameLog->toJson());
    return object.text();
}

PerformanceDiagnostics PerformanceDiagnostics::fromJson(const JsonReader &reader)
{
    PerformanceDiagnostics diagnostics;
    diagnostics.version = reader.int32(QStringLiteral("version"));
    diagnostics.implementation = reader.string(QStringLiteral("implementation"));
    diagnostics.language = reader.string(QStringLiteral("language"));
    diagnostics.measurements = readCounters(reader, QStringLiteral("measurements"));
    diagnostics.endpoints = readCounters(reader, QStringLiteral("endpoints"));
    diagnostics.states = readCounters(reader, QStringLiteral("states"));
    diagnostics.signalCounts = readCounters(reader, QStringLiteral("signals"));
    diagnostics.dimensions = readCounters(reader, QStringLiteral("dimensions"));
    diagnostics.contexts = readCounters(reader, QStringLiteral("contexts"));
    const JsonReader timings = reader.child(QStringLiteral("timings"));
    for (const QString &name : timings.object().keys())
        diagnostics.timings.insert(name, readArray<PerformanceTimings::bucketCount>(timings, name));
    diagnostics.backoffWindows = reader.integer(QStringLiteral("backoff_windows"));
    // Clears whatever a default-constructed object holds, so a document without a game log does
    // not gain one by being read.
    diagnostics.gameLog.reset();
    if (const auto gameLog = reader.optionalChild(QStringLiteral("game_log")))
        diagnostics.gameLog = GameLogDiagnostics::fromJson(*gameLog);
    return diagnostics;
}

// Folds one sample into the snapshot. The first block runs before the background check, so
// collector time, peak memory, thermal state and cache state also count for ticks without a
// window. After that a foreground sample ends in exactly one place: windowsMissing or the window
// count of one segment. A new early exit must go through missing to keep windowsAttempted equal to
// their sum.
void PerformanceSnapshot::record(const PerformanceSample &sample)
{
    collectorMS = checkedSum(collectorMS, sample.collectorMS);
    peakResidentMB = std::max(peakResidentMB, sample.residentMB);
    // The state is used as an index into four counters, so values outside 0 to 3 are ignored.
    if (sample.thermalState >= 0 && sample.thermalState <= 3)
        thermalSamples[size_t(sample.thermalState)] = checkedSum(thermalSamples[size_t(sample.thermalState)], 1);
    // The first known cache state wins; later samples cannot change it.
    if (runtime.cacheState == QLatin1String("unknown") && sample.cacheState != QLatin1String("unknown"))
        runtime.cacheState = sample.cacheState;

    const auto note = [&](const QString &measurement, const std::optional<QString> &context) {
        if (diagnostics)
            diagnostics->record(sample, measurement, context);
    };
    // A missing window is noted without a context, even if the sample carries a context reason;
    // only accepted windows pass theirs on.
    const auto missing = [&](const QString &measurement) {
        windowsMissing = checkedSum(windowsMissing, 1);
        note(measurement, std::nullopt);
    };

    if (sample.background) {
        backgroundSkipped = checkedSum(backgroundSkipped, 1);
        note(sample.missingReason, std::nullopt);
        return;
    }
    windowsAttempted = checkedSum(windowsAttempted, 1);
    if (!sample.histogram)
        return missing(sample.missingReason);
    if (sample.durationMS < minimumWindowMS || sample.durationMS > maximumWindowMS)
        return missing(QStringLiteral("invalid_duration"));
    const std::vector<qint64> &histogram = *sample.histogram;
    // The loop stops at the first implausible bucket, and a histogram of the wrong size skips it
    // altogether. Since a bucket is added only after it is known to be at most durationMS, the sum
    // stays small. For a 2000 ms window, buckets of 1500 and 600 pass one by one, but their total
    // of 2100 is rejected below.
    bool plausible = histogram.size() == 85;
    qint64 frames = 0;
    for (size_t i = 0; plausible && i < histogram.size(); ++i) {
        // More than one frame per millisecond cannot have been presented.
        plausible = histogram[i] >= 0 && histogram[i] <= sample.durationMS;
        frames += plausible ? histogram[i] : 0;
    }
    if (!plausible || frames < 1 || frames > sample.durationMS)
        return missing(QStringLiteral("invalid_histogram"));

    // Until the game is ready the difference is 0, which counts as warmup. With elapsedMS 100000
    // and readyMS 30000 it is 70000, so the window is "early"; exactly 1200000 is already
    // "sustained".
    const qint64 sinceReady = elapsedMS - readyMS.value_or(elapsedMS);
    const QString ageBand = sinceReady < 60'000 ? QStringLiteral("warmup")
        : sinceReady < 1'200'000                ? QStringLiteral("early")
                                                : QStringLiteral("sustained");
    const QString stageBand = sample.scene.stageBand();
    auto segment = std::find_if(segments.begin(), segments.end(), [&](const PerformanceSegment &candidate) {
        return candidate.scene == sample.scene.scene && candidate.stageBand == stageBand
            && candidate.ageBand == ageBand;
    });
    if (segment == segments.end()) {
        // The limit blocks only new combinations of scene and bands. Windows for existing segments
        // are still accepted when the list is full.
        if (segments.size() >= maximumSegments)
            return missing(QStringLiteral("segment_limit"));
        PerformanceSegment created;
        created.scene = sample.scene.scene;
        created.stageBand = stageBand;
        created.ageBand = ageBand;
        segments.append(created);
        // Appending can reallocate the list and invalidate the iterator from the search, so it is
        // taken anew.
        segment = segments.end() - 1;
    }
    segment->windows = checkedSum(segment->windows, 1);
    segment->sampledMS = checkedSum(segment->sampledMS, sample.durationMS);
    for (size_t i = 0; i < histogram.size(); ++i)
        segment->histogram[i] = checkedSum(segment->histogram[i], histogram[i]);
    note(QStringLiteral("sampled"), sample.contextReason);
}

QByteArray PerformanceSnapshot::toJson() const
{
    QByteArray encodedSegments = "[";
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            encodedSegments += ',';
        encodedSegments += segments[i].toJson();
    }
    encodedSegments += ']';
    CompactJson::Object object;
    object.add("revision", revision)
        .add("status", status)
        .add("collector", collector)
        .add("classifier", classifier)
        .add("runtime", runtime.toJson())
        .add("segments", encodedSegments);
    if (diagnostics)
        object.add("diagnostics", diagnostics->toJson());
    object.add("elapsed_ms", elapsedMS);
    // An unset readyMS is omitted rather than written as 0, because 0 would mean ready from the
    // start and give later windows a different age band.
    if (readyMS)
        object.add("ready_ms", *readyMS);
    object.add("windows_attempted", windowsAttempted)
        .add("windows_missing", windowsMissing)
        .add("background_skipped", backgroundSkipped)
        .add("collector_ms", collectorMS)
        .add("peak_resident_mb", peakResidentMB)
        .add("thermal_samples", CompactJson::integers(thermalSamples));
    return object.text();
}

PerformanceSnapshot PerformanceSnapshot::fromJson(const JsonReader &reader)
{
    PerformanceSnapshot snapshot;
    snapshot.revision = reader.integer(QStringLiteral("revision"));
    snapshot.status = reader.string(QStringLiteral("status"));
    snapshot.classifier = reader.string(QStringLiteral("classifier"));
    snapshot.runtime = PerformanceRuntime::fromJson(reader.child(QStringLiteral("runtime")));
    reader.forEachObject(QStringLiteral("segments"), [&](const JsonReader &segment) {
        snapshot.segments.append(PerformanceSegment::fromJson(segment));
    });
    if (const auto diagnostics = reader.optionalChild(QStringLiteral("diagnostics")))
        snapshot.diagnostics = PerformanceDiagnostics::fromJson(*diagnostics);
    snapshot.elapsedMS = reader.integer(QStringLiteral("elapsed_ms"));
    snapshot.readyMS = reader.optionalInteger(QStringLiteral("ready_ms"));
    snapshot.windowsAttempted = reader.integer(QStringLiteral("windows_attempted"));
    snapshot.windowsMissing = reader.integer(QStringLiteral("windows_missing"));
    snapshot.backgroundSkipped = reader.integer(QStringLiteral("background_skipped"));
    snapshot.collectorMS = reader.integer(QStringLiteral("collector_ms"));
    snapshot.peakResidentMB = reader.integer(QStringLiteral("peak_resident_mb"));
    snapshot.thermalSamples = readArray<4>(reader, QStringLiteral("thermal_samples"));
    return snapshot;
}

// Nothing is caught here, so an exception from parsing or from reading a field reaches the caller
// and no partly filled snapshot is returned.
PerformanceSnapshot PerformanceSnapshot::fromJson(const QByteArray &document)
{
    return fromJson(JsonReader::parse(document));
}
