/*
 * Checks the rules the event API applies to raw bytes, JSON, records, clients, versions and report
 * figures by calling each unit directly. Several tests are tables whose loop prints the failing
 * row, so one bad row does not hide the others. Good records come from the samples; bad ones are
 * made by changing a copy and encoding it again. Time is passed to the limiter as a number, so no
 * test waits on a clock.
 */
#include "EventSamples.h"

#include "EventSchema.h"
#include "RateLimiter.h"
#include "Report.h"
#include "RequestFramer.h"
#include "StrictJson.h"
#include "Versions.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <limits>

namespace {
// Takes the object by value, so the caller's sample stays intact for the next case. Inserting
// replaces an existing key or adds a new one, which serves both wrong values and unknown keys.
QByteArray with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return samples::encode(object);
}

// Builds a performance record of revision 1 with one "lobby" segment, 50 frames in bucket 16, and
// lets the case alter its snapshot. The snapshot must be inserted again afterwards, because
// toObject() returns a copy.
QByteArray withPerformance(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject event = samples::performance(1, {{"lobby", {{16, 50}}}});
    QJsonObject snapshot = event.value("performance").toObject();
    change(snapshot);
    event.insert("performance", snapshot);
    return samples::encode(event);
}
}

TEST(StrictJson, RefusesWhatQtWouldQuietlyAccept)
{
    struct Case {
        QByteArray text;
        const char *error;
    };
    // Some rows need a word. C0 AF is an overlong encoding of "/", and ED A0 80 is the surrogate
    // U+D800 written as UTF-8; neither is legal. 9223372036854775808 is one more than a signed
    // 64-bit integer holds, and 1e999 exceeds a double. In 01 the number ends after the 0, so the
    // 1 stands where a comma or brace belongs. The tab row is an ordinary literal, so it holds a
    // real tab byte and not an escape.
    const QList<Case> cases = {
        {R"({"a":1,"a":2})", "duplicate key"},
        {QByteArray(10000, '[') + QByteArray(10000, ']'), "nesting too deep"},
        {R"({"a":"\ud800"})", "lone surrogate"},
        {"{\"a\":\"\xC0\xAF\"}", "invalid UTF-8"},
        {"{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8"},
        {R"({"a":9223372036854775808})", "number out of range"},
        {R"({"a":1e999})", "number out of range"},
        {R"({"a":01})", "expected ',' or '}'"},
        {"{\"a\":\"tab\there\"}", "control character"},
        {R"({"a":1} x)", "trailing characters"},
        {"\"" + QByteArray(2000, 'x') + "\"", "string too long"},
        {"", "unexpected character"},
    };
    for (const Case &c : cases) {
        const auto result = StrictJson::parse(c.text);
        // Cut to 40 bytes because the nesting row is 20000 bytes long.
        EXPECT_FALSE(result.value) << c.text.left(40).constData();
        // A substring match, so a message may say more than the expected words.
        EXPECT_TRUE(result.error.contains(QLatin1String(c.error))) << result.error.toStdString();
    }
}

TEST(StrictJson, KeepsIntegersExactAndDecodesEscapes)
{
    // The integer is the largest signed 64-bit value. A double cannot hold it and would round it
    // up to 2^63, so this fails if the parser goes through floating point. The escapes cover a
    // single unit, a surrogate pair that must join into U+1F600, and a line feed.
    const auto result = StrictJson::parse(R"({"big":9223372036854775807,"s":"\u00e9\ud83d\ude00\n","f":1.5})");
    ASSERT_TRUE(result.value) << result.error.toStdString();
    const QJsonObject object = result.value->toObject();
    EXPECT_EQ(object.value("big").toInteger(), Q_INT64_C(9223372036854775807));
    EXPECT_EQ(object.value("s").toString(), QString::fromUtf8("\u00e9\U0001F600\n"));
    EXPECT_EQ(object.value("f").toDouble(), 1.5);
}

TEST(EventSchema, AcceptsEveryRecordKindAndLiftsTheReportColumns)
{
    for (const QJsonObject &sample : samples::oneOfEachKind()) {
        const auto outcome = EventSchema::validate(samples::encode(sample));
        // ASSERT rather than EXPECT, since the next lines dereference the event.
        ASSERT_TRUE(outcome.event) << sample.value("event").toString().toStdString() << ": " << outcome.error.toStdString();
        EXPECT_EQ(outcome.event->kind, sample.value("event").toString());
        EXPECT_EQ(outcome.event->eventID, sample.value("event_id").toString());
    }
    const auto summary = EventSchema::validate(samples::encode(samples::sessionSummary(420)));
    EXPECT_EQ(summary.event->durationSeconds, 420);
    // The pairs are bucket and frame count: 50 frames in bucket 16 and 5 in bucket 33, which is
    // where the 5 is looked for below. The first argument comes back as the revision.
    const auto performance = EventSchema::validate(samples::encode(samples::performance(7, {{"lobby", {{16, 50}, {33, 5}}}})));
    ASSERT_EQ(performance.event->segments.size(), 1);
    EXPECT_EQ(performance.event->revision, 7);
    EXPECT_EQ(performance.event->day, "2026-12-01");
    EXPECT_EQ(performance.event->segments[0].histogram[33], 5);
}

TEST(EventSchema, RefusesMalformedRecords)
{
    const QJsonObject daily = samples::dailyActive();
    QJsonObject missing = daily;
    missing.remove("launcher_build");
    // Apart from the body that is not an object, each row changes one thing in a sample record.
    // The loop asks for a refusal with some message, not for a particular one, so the row's name
    // says which rule is meant.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"schema 1", with(daily, "schema_version", 1)},
        {"upper-case id", with(daily, "event_id", samples::newEventID().toUpper())},
        {"unknown event", with(daily, "event", "daily_inactive")},
        {"unknown key", with(daily, "installation_id", "x")},
        {"missing key", samples::encode(missing)},
        {"day as number", with(daily, "occurred_on", 20261201)},
        {"impossible day", with(daily, "occurred_on", "2026-02-30")},
        {"SQL in the version", with(daily, "launcher_version", "1'); DROP TABLE events;--")},
        {"SQL in the build", with(daily, "launcher_build", "x' OR '1'='1")},
        {"zero-second session", with(samples::sessionSummary(1), "duration_seconds", 0)},
        {"fractional seconds", with(samples::sessionSummary(1), "duration_seconds", 1.5)},
        {"session seconds as text", with(samples::sessionSummary(1), "duration_seconds", "60")},
        {"consent version 1", with(samples::activationSnapshot(), "diagnostics_consent_version", 1)},
        {"unknown bucket", with(samples::firstSession(), "duration_bucket", "forever")},
        {"fractional time", with(samples::diagnostics(), "occurred_at", "2026-12-01T20:15:00.5Z")},
        {"not an object", "[1,2,3]"},
        {"histogram of 84", withPerformance([](QJsonObject &s) {
             // Qt's JSON values are copies, so a change deep inside must be put back at each
             // level: histogram into segment, segment into array, array into snapshot. Without one
             // of these inserts the record would stay as the sample made it.
             QJsonArray segments = s.value("segments").toArray();
             QJsonObject first = segments[0].toObject();
             QJsonArray histogram = first.value("histogram").toArray();
             histogram.removeLast();
             first.insert("histogram", histogram);
             segments[0] = first;
             s.insert("segments", segments);
         })},
        {"more frames than milliseconds", withPerformance([](QJsonObject &s) {
             QJsonArray segments = s.value("segments").toArray();
             QJsonObject first = segments[0].toObject();
             QJsonArray histogram = first.value("histogram").toArray();
             // Only the count is raised, to 2001 in bucket 0; the segment's time stays as the
             // sample has it, so the two no longer fit together.
             histogram[0] = 2001;
             first.insert("histogram", histogram);
             segments[0] = first;
             s.insert("segments", segments);
         })},
        {"25 segments", withPerformance([](QJsonObject &s) {
             // Copies of the sample's first segment, named band_0 to band_24 so that no two share
             // a band.
             QJsonArray segments;
             for (int i = 0; i < 25; ++i) {
                 QJsonObject segment = s.value("segments").toArray()[0].toObject();
                 segment.insert("stage_band", QStringLiteral("band_%1").arg(i));
                 segments.append(segment);
             }
             s.insert("segments", segments);
         })},
        {"ready after elapsed", withPerformance([](QJsonObject &s) { s.insert("ready_ms", 600001); })},
        {"revision 0", withPerformance([](QJsonObject &s) { s.insert("revision", 0); })},
        {"negative counter", withPerformance([](QJsonObject &s) { s.insert("collector_ms", -1); })},
        {"unknown status", withPerformance([](QJsonObject &s) { s.insert("status", "totally_made_up"); })},
        {"unknown stage band", withPerformance([](QJsonObject &s) {
             QJsonArray segments = s.value("segments").toArray();
             QJsonObject first = segments[0].toObject();
             first.insert("stage_band", "stage_4");
             segments[0] = first;
             s.insert("segments", segments);
         })},
        {"unknown measurement", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             d.insert("measurements", QJsonObject{{"sampled", 1}, {"made_up", 1}});
             s.insert("diagnostics", d);
         })},
        {"unknown context", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             d.insert("contexts", QJsonObject{{"casino", 1}});
             s.insert("diagnostics", d);
         })},
        {"unknown timing", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             QJsonObject timings = d.value("timings").toObject();
             // Borrows the value of "cycle", so the new entry differs from a known timing only in
             // its name.
             timings.insert("coffee_break", timings.value("cycle"));
             d.insert("timings", timings);
             s.insert("diagnostics", d);
         })},
        {"unknown game log outcome", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             QJsonObject log = d.value("game_log").toObject();
             log.insert("reads", QJsonObject{{"observed", 1}, {"guessed", 1}});
             d.insert("game_log", log);
             s.insert("diagnostics", d);
         })},
        {"unknown phase age", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             QJsonObject log = d.value("game_log").toObject();
             log.insert("phase_age", QJsonObject{{"within_1h", 1}});
             d.insert("game_log", log);
             s.insert("diagnostics", d);
         })},
        {"non-empty endpoints", withPerformance([](QJsonObject &s) {
             QJsonObject d = s.value("diagnostics").toObject();
             // The endpoints map may be present but must hold nothing.
             d.insert("endpoints", QJsonObject{{"a", 1}});
             s.insert("diagnostics", d);
         })},
    };
    for (const auto &[name, body] : cases) {
        const auto outcome = EventSchema::validate(body);
        EXPECT_FALSE(outcome.event) << name;
        EXPECT_FALSE(outcome.error.isEmpty()) << name;
    }
}

// A host that cannot read a property says "unknown" for text or 0 for a number, and the record
// still counts. The word must match exactly: "Unknown" and an empty string are refused, as is
// another system's kernel version in place of a macOS one.
TEST(EventSchema, DeviceDescriptionsOfHostsThatCannotTellEverything)
{
    const auto withDevice = [](const char *key, const QJsonValue &value) {
        QJsonObject event = samples::diagnostics();
        QJsonObject device = event.value("device").toObject();
        device.insert(key, value);
        event.insert("device", device);
        return samples::encode(event);
    };
    const struct {
        const char *key;
        QJsonValue value;
        bool accepted;
    } cases[] = {
        {"macos_version", "unknown", true},     {"macos_version", "12.0.0", true},
        {"macos_version", "6.1.0-18-amd64", false}, {"macos_version", "Unknown", false},
        {"macos_version", "", false},           {"model_identifier", "unknown", true},
        {"physical_memory_mb", 0, true},        {"physical_memory_mb", -1, false},
        {"logical_cpu_count", 0, true},         {"logical_cpu_count", 4097, false},
    };
    for (const auto &c : cases) {
        const auto outcome = EventSchema::validate(withDevice(c.key, c.value));
        // Compares acceptance with the expected flag, so the same loop covers rows that pass and
        // rows that must not.
        EXPECT_EQ(outcome.event.has_value(), c.accepted) << c.key << " " << c.value.toVariant().toString().toStdString()
                                                         << " " << outcome.error.toStdString();
    }
}

TEST(RequestFramer, BoundsHeadsAndBodiesAndRefusesChunking)
{
    using V = RequestFramer::Verdict;
    struct Case {
        QList<QByteArray> pieces;
        V last;
    };
    const QByteArray head = "POST /v1/events HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
    // The pieces are successive reads, and only the verdict after the last one counts. Sizes are
    // judged early: a declared length of 101 is refused before any body arrives, and an overlong
    // head before its closing blank line. Two different Content-Length values are malformed, since
    // the end of the body would be ambiguous. Line ends ahead of the request line are skipped,
    // even a bare line feed.
    const QList<Case> cases = {
        {{head + "hello"}, V::complete},
        {{head, "hel", "lo"}, V::complete},
        {{head + "hello" + "GET / HTTP/1.1\r\n"}, V::incomplete},
        {{head + "hel"}, V::incomplete},
        {{"GET / HTTP/1.1\r\nContent-Length: 101\r\n\r\n"}, V::bodyTooLarge},
        {{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}, V::lengthRequired},
        {{"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"}, V::malformed},
        {{"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, V::malformed},
        {{"GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n"}, V::headTooLarge},
        {{"GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a')}, V::headTooLarge},
        // Line ends without their CR are refused as soon as they arrive, not waited out.
        {{"GET / HTTP/1.1\nHost: x\n\n"}, V::malformed},
        {{"GET / HTTP/1.1\r", "\nHost: x\n"}, V::malformed},
        {{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\nhello"}, V::malformed},
        {{"\n\r\nGET / HTTP/1.1\r\n\r\n"}, V::complete},
        // A body is not a head: its bare line feeds are its own, in one read or in two.
        {{head + "a\nb\nc"}, V::complete},
        {{head, "a\nb\nc"}, V::complete},
    };
    for (const Case &c : cases) {
        // At most 256 bytes of head and 100 of body. Each row gets a new framer, so no bytes left
        // from one row reach the next.
        RequestFramer framer(256, 100);
        V verdict = V::idle;
        for (const QByteArray &piece : c.pieces)
            verdict = framer.feed(piece);
        EXPECT_EQ(int(verdict), int(c.last)) << c.pieces.join("|").left(60).constData();
    }
}

TEST(RateLimiter, RefillsPerClientAndForgetsAddresses)
{
    // Two tokens a second, at most three saved up. The three calls at time 0 empty the bucket, so
    // the fourth is refused.
    RateLimiter limiter(2, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.allow("203.0.113.7", 0));
    EXPECT_FALSE(limiter.allow("203.0.113.7", 0));
    EXPECT_TRUE(limiter.allow("198.51.100.1", 0)) << "another client has its own bucket";
    // After 400 ms only 0.8 of a token is back. This refusal must not use up that fraction, or the
    // call at 500 ms, when it reaches 1.0, would fail too.
    EXPECT_FALSE(limiter.allow("203.0.113.7", 400));
    EXPECT_TRUE(limiter.allow("203.0.113.7", 500)) << "two tokens a second: one more after 500 ms";
    // A rate and burst of zero switch limiting off rather than refusing everyone.
    RateLimiter off(0, 0);
    // ASSERT ends the test at the first refusal instead of reporting up to a thousand.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(off.allow("203.0.113.7", 0));
}

// Both bounds belong to the range, and a missing part counts as zero. "1.5+7" is still 1.5 because
// build metadata does not affect the order, while "1.4.0-beta.2" comes before 1.4.0 and so falls
// below "1.4". An empty bound leaves that side open.
TEST(Versions, RangesHoldTheirBoundsOnTheLaunchersOrder)
{
    EXPECT_TRUE(Versions::inRange("1.4.2", "1.4", "1.5"));
    EXPECT_TRUE(Versions::inRange("1.5+7", "1.4", "1.5"));
    EXPECT_FALSE(Versions::inRange("1.4.0-beta.2", "1.4", "1.5"));
    EXPECT_FALSE(Versions::inRange("1.5.1", "1.4", "1.5"));
    EXPECT_TRUE(Versions::inRange("0.1", "", ""));
}

TEST(Report, PercentilesUseNearestRankOverBucketBounds)
{
    std::array<qint64, EventSchema::histogramBuckets> histogram{};
    // With no frames there is no rank to look up, and the answer is 0.
    EXPECT_EQ(Report::percentile(histogram, 50), 0);
    histogram[16] = 90; // 16 ms
    histogram[33] = 9;  // 33 ms
    histogram[84] = 1;  // 1000 ms
    // With 100 frames the rank equals the percentile. Ranks 1 to 90 lie in bucket 16, 91 to 99 in
    // bucket 33 and 100 in bucket 84, so 90 and 99 test the last rank of a bucket, where an
    // off-by-one error would show.
    EXPECT_EQ(Report::percentile(histogram, 50), 16);
    EXPECT_EQ(Report::percentile(histogram, 90), 16);
    EXPECT_EQ(Report::percentile(histogram, 95), 33);
    EXPECT_EQ(Report::percentile(histogram, 99), 33);
    EXPECT_EQ(Report::percentile(histogram, 100), 1000);
    histogram[40] = 100; // bucket 40 stares at 46 ms
    EXPECT_EQ(EventSchema::bucketLowerBounds()[40], 46);
    // Now there are 200 frames and rank 198 is wanted. The running counts are 90, 99, 199 and 200,
    // so it falls in bucket 40, and the result is that bucket's lower bound in milliseconds, not
    // its index.
    EXPECT_EQ(Report::percentile(histogram, 99), 46);

    // Counts as large as a summed report holds: the rank arithmetic must not wrap.
    const qint64 largest = std::numeric_limits<qint64>::max();
    // The three counts add up to about 11/9 of the largest signed 64-bit value, so the total alone
    // overflows that type, even before it is multiplied by a percentile.
    std::array<qint64, EventSchema::histogramBuckets> huge{};
    huge[16] = largest;
    huge[33] = largest / 9;
    huge[84] = largest / 9;
    EXPECT_EQ(Report::percentile(huge, 50), 16); // 9/11 of the frames
    EXPECT_EQ(Report::percentile(huge, 90), 33); // up to 10/11
    // 95 percent lies beyond the 10/11, about 90.9 percent, that the first two buckets cover, so
    // the rank falls in the last one.
    EXPECT_EQ(Report::percentile(huge, 95), 1000);
    EXPECT_EQ(Report::percentile(huge, 100), 1000);
}
