#include "ApiWorld.h"
#include "EventSamples.h"
#include "PostgresCluster.h"

#include "Database.h"
#include "EventSchema.h"
#include "EventStore.h"
#include "Report.h"
#include "FileOperations.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {
enum class Backend { sqlite, postgresql };

// Holds a service and a direct connection to its database, both made anew for each test, so a test
// may count rows from zero and leave its own behind.
class ApiServiceTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::postgresql) {
            const QString reason = PostgresCluster::unavailableReason();
            // Skipping returns from SetUp at once, so both pointers are still null when TearDown
            // runs; resetting a null pointer does nothing.
            if (!reason.isEmpty())
                GTEST_SKIP() << reason.toStdString();
        }
        // Only PostgreSQL needs a database from outside; without one the world falls back to
        // SQLite. The tests compare exact row counts, so the database has to come empty.
        world = std::make_unique<ApiWorld>(GetParam() == Backend::postgresql ? PostgresCluster::newSharedDatabase() : QString());
        // Connects to the database the service itself uses. It is opened but not migrated, unlike
        // those in the storage tests below, so the world must have made the tables by now.
        database = std::make_unique<Database>(*DatabaseLocation::parse(world->database()), QStringLiteral("test"));
        database->open();
    }
    void TearDown() override
    {
        // The connection closes before the world that supplied its database goes away.
        database.reset();
        world.reset();
    }

    // Runs a query whose first column is a number, with the values bound to its "?" marks. A query
    // without rows gives -1, which keeps it apart from a true count of 0.
    qint64 count(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query = database->run(sql, values);
        return query.next() ? query.value(0).toLongLong() : -1;
    }
    qint64 storedEvents() { return count(QStringLiteral("SELECT COUNT(*) FROM events")); }

    // Declared before the connection: members are destroyed in reverse order, so the connection
    // would go first even without TearDown.
    std::unique_ptr<ApiWorld> world;
    std::unique_ptr<Database> database;
};

// Ends the test names with a word instead of an index. GoogleTest accepts only letters, digits and
// underscores here, and the names must differ.
std::string backendName(const testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

// Changes a copy, so the same valid record can be spoilt again for the next case.
QByteArray spoil(const QJsonObject &object, const QString &key, const QJsonValue &value)
{
    QJsonObject copy = object;
    copy.insert(key, value);
    return samples::encode(copy);
}
}

TEST_P(ApiServiceTest, StoresEachRecordKindOnceAndAnswersARepeatWithConflict)
{
    for (const QJsonObject &sample : samples::oneOfEachKind()) {
        const QByteArray body = samples::encode(sample);
        const auto first = world->post("v1/events", body);
        EXPECT_EQ(first.status, 201) << sample.value("event").toString().toStdString() << first.body.constData();
        // The same bytes carry the same event id, which is what makes this a repeat.
        EXPECT_EQ(world->post("v1/events", body).status, 409);
        // Stored as received, byte for byte.
        QSqlQuery raw = database->run(QStringLiteral("SELECT raw, kind FROM events WHERE event_id = ?"), {sample.value("event_id").toString()});
        // Moves to the row as well as checking that there is one; the values below can be read
        // only after that.
        ASSERT_TRUE(raw.next());
        EXPECT_EQ(raw.value(0).toString().toUtf8(), body);
        EXPECT_EQ(raw.value(1).toString(), sample.value("event").toString());
    }
    // One row for each of the six kinds: the repeats above have added none.
    EXPECT_EQ(storedEvents(), 6);
    // No column can hold an address or an installation: the schema has none.
    QSqlQuery columns = database->run(database->isPostgres()
                                          ? QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_name = 'events'")
                                          : QStringLiteral("SELECT name FROM pragma_table_info('events')"));
    QStringList names;
    while (columns.next())
        names << columns.value(0).toString();
    // Sorted so that the order in which either database lists its columns does not matter. A
    // column added to the table has to be added to the expected list too, which makes it a
    // deliberate step.
    names.sort();
    EXPECT_EQ(names.join(','), "day,duration_bucket,duration_seconds,event_id,kind,launcher_version,raw,received_at,revision");
}

TEST_P(ApiServiceTest, ALaterPerformanceRevisionReplacesTheStoredOne)
{
    // Three revisions of one record under a shared event id, sent in the order 1, 3, 2 and then 3
    // again. Their segments differ, so the rows left at the end show which revision was kept.
    QJsonObject first = samples::performance(1, {{"lobby", {{16, 10}}}});
    const QString id = first.value("event_id").toString();
    QJsonObject third = samples::performance(3, {{"lobby", {{16, 10}}}, {"match_activity", {{33, 40}}}});
    third.insert("event_id", id);
    QJsonObject second = samples::performance(2, {{"lobby", {{20, 99}}}});
    second.insert("event_id", id);

    EXPECT_EQ(world->post("v1/events", samples::encode(first)).status, 201);
    // A replacement is answered with 200; 201 is kept for an event id that is new.
    EXPECT_EQ(world->post("v1/events", samples::encode(third)).status, 200);
    EXPECT_EQ(world->post("v1/events", samples::encode(second)).status, 409) << "an older revision never wins";
    EXPECT_EQ(world->post("v1/events", samples::encode(third)).status, 409) << "the same revision is a repeat";
    EXPECT_EQ(count(QStringLiteral("SELECT revision FROM events WHERE event_id = ?"), {id}), 3);
    // Both belong to revision 3. If replacing had left the segment of revision 1 in place there
    // would be three.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM performance_segments WHERE event_id = ?"), {id}), 2);
    EXPECT_EQ(storedEvents(), 1);
}

TEST_P(ApiServiceTest, RefusesBadBodiesWithTheirStatusAndStoresNothing)
{
    const QJsonObject daily = samples::dailyActive();
    struct Case {
        const char *name;
        QByteArray body;
        int status;
        QByteArray contentType = "application/json";
    };
    QList<Case> cases = {
        {"not JSON", "daily_active please", 400},
        {"unknown event", spoil(daily, "event", "telemetry_dump"), 400},
        {"duplicate keys", "{\"event\":\"daily_active\"," + samples::encode(daily).mid(1), 400},
        {"nested 10,000 deep", QByteArray(10000, '[') + QByteArray(10000, ']'), 400},
        {"number out of range", spoil(samples::sessionSummary(1), "duration_seconds", 1e300), 400},
        {"integer beyond 64 bits", samples::encode(samples::sessionSummary(1)).replace(R"("duration_seconds":1)", R"("duration_seconds":99999999999999999999)"), 400},
        {"wrong type", spoil(daily, "occurred_on", true), 400},
        {"over 256 KiB", "{\"pad\":\"" + QByteArray(300 * 1024, 'a') + "\"}", 413},
        {"a 10 MB string", "{\"pad\":\"" + QByteArray(10 * 1024 * 1024, 'a') + "\"}", 413},
        {"plain text", samples::encode(daily), 415, "text/plain"},
        {"a status the launcher never sends", [] {
             QJsonObject event = samples::performance(1, {{"lobby", {{16, 10}}}});
             QJsonObject snapshot = event.value("performance").toObject();
             snapshot.insert("status", "totally_made_up");
             event.insert("performance", snapshot);
             return samples::encode(event);
         }(), 400},
    };
    const QString sql = QStringLiteral("x'); DROP TABLE events; --");
    for (const QString &key : daily.keys())
        if (daily.value(key).isString())
            cases.append({"SQL in a string field", spoil(daily, key, sql), 400});
    // The duplicate-key body really repeats a key.
    ASSERT_EQ(cases[2].body.count("\"event\""), 2);
    for (const Case &c : cases) {
        const auto reply = world->post("v1/events", c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.left(200).constData();
    }
    EXPECT_EQ(storedEvents(), 0);
    EXPECT_EQ(world->post("v1/events", samples::encode(daily)).status, 201) << "the service still answers";
}

TEST_P(ApiServiceTest, AnswersMessagesByTriggerAndVersionRange)
{
    // The two ranges do not overlap: 1.2.0 fits only the first message, 1.6 only the second, which
    // has no upper bound, and 0.9 lies below both.
    world->command({"message", "add", "--id", "welcome-1.4", "--trigger", "launcher_started", "--title", "Welcome",
                    "--text", "New in 1.4", "--show-once", "--min-version", "1.0", "--max-version", "1.4.9"});
    world->command({"message", "add", "--id", "welcome-1.5", "--trigger", "launcher_started", "--title", "Hello",
                    "--text", "New in 1.5", "--min-version", "1.5"});
    // A known trigger with no message for it gives 204, not an error.
    EXPECT_EQ(world->get("v1/messages?trigger=game_closed&version=1.2.0").status, 204);

    const auto older = world->get("v1/messages?trigger=launcher_started&version=1.2.0");
    ASSERT_EQ(older.status, 200);
    EXPECT_EQ(older.contentType, "application/json");
    const QJsonObject message = QJsonDocument::fromJson(older.body).object();
    EXPECT_EQ(message.value("schema_version").toInt(), 1);
    EXPECT_EQ(message.value("id").toString(), "welcome-1.4");
    EXPECT_EQ(message.value("trigger").toString(), "launcher_started");
    EXPECT_EQ(message.value("title").toString(), "Welcome");
    EXPECT_EQ(message.value("text").toString(), "New in 1.4");
    EXPECT_TRUE(message.value("show_once").toBool());
    // A message without a picture leaves the key out altogether.
    EXPECT_FALSE(message.contains("image_url"));

    const auto newer = QJsonDocument::fromJson(world->get("v1/messages?trigger=launcher_started&version=1.6").body).object();
    EXPECT_EQ(newer.value("id").toString(), "welcome-1.5");
    EXPECT_FALSE(newer.value("show_once").toBool());
    EXPECT_EQ(world->get("v1/messages?trigger=launcher_started&version=0.9").status, 204);

    world->command({"message", "retire", "--id", "welcome-1.4"});
    // The other message starts at 1.5, so with this one retired nothing is left for 1.2.0.
    EXPECT_EQ(world->get("v1/messages?trigger=launcher_started&version=1.2.0").status, 204);
    // An unknown trigger is a bad request, unlike a known one that merely has no message.
    EXPECT_EQ(world->get("v1/messages?trigger=everything&version=1.2.0").status, 400);
    EXPECT_EQ(world->get("v1/messages?trigger=launcher_started&version=1.2'--").status, 400);
    // The title is 121 characters long. The helper gives "<no failure>" when the call goes
    // through, so being unequal to that text means the command failed.
    EXPECT_NE(testsupport::failureOf([&] {
                  world->command({"message", "add", "--id", "too-long", "--trigger", "game_closed", "--title",
                                  QString(121, QLatin1Char('t')), "--text", "x"});
              }),
              "<no failure>")
        << "a title the launcher would refuse is refused here";
}

TEST_P(ApiServiceTest, ServesPicturesFromTheStoreOnly)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Drawn outside the images folder, so the only way into the store is the image command below.
    const QString png = world->folder() + "/banner.png", jpeg = world->folder() + "/photo.jpg";
    ASSERT_TRUE(image.save(png, "PNG"));
    ASSERT_TRUE(image.save(jpeg, "JPEG"));
    world->command({"image", "add", png, "--images", world->imagesFolder()});
    world->command({"image", "add", jpeg, "--images", world->imagesFolder()});
    // The picture is named as it is in the store, and the command is told the images folder as
    // well.
    world->command({"message", "add", "--id", "season", "--trigger", "game_closed", "--title", "Season", "--text",
                    "A new season", "--image", "banner.png", "--images", world->imagesFolder()});

    const auto message = QJsonDocument::fromJson(world->get("v1/messages?trigger=game_closed&version=1.0").body).object();
    EXPECT_EQ(message.value("image_url").toString(), ApiWorld::base + "v1/images/banner.png");

    const auto picture = world->get("v1/images/banner.png");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.contentType, "image/png");
    // Served byte for byte as it was added, not encoded again.
    EXPECT_EQ(picture.body, testsupport::readFile(png));
    const auto photo = world->get("v1/images/photo.jpg");
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.contentType, "image/jpeg");

    // Things that are in or beside the store folder but are not pictures of the store.
    QFile::link(QStringLiteral("/etc/passwd"), world->imagesFolder() + "/passwd.png");
    // Has the right name and lies in the right folder, but its content is no picture.
    testsupport::writeFile(world->imagesFolder() + "/fake.png", "not a picture");
    // A real picture in the wrong place, so a 404 for it can only come from where it lies.
    testsupport::writeFile(world->folder() + "/secret.png", testsupport::readFile(png));
    // The climb out of the folder is tried with an encoded slash, with encoded dots and as plain
    // text, since these can be decoded at different points on the way to the file.
    for (const QString &path : {QStringLiteral("v1/images/passwd.png"), QStringLiteral("v1/images/fake.png"),
                                QStringLiteral("v1/images/..%2Fsecret.png"), QStringLiteral("v1/images/%2e%2e/secret.png"),
                                QStringLiteral("v1/images/../../../../etc/passwd"), QStringLiteral("v1/images/missing.png")}) {
        const auto reply = world->get(path);
        EXPECT_EQ(reply.status, 404) << path.toStdString();
        // Looks at the body as well as the status: entries in /etc/passwd contain this text, so it
        // would give away a leaked file.
        EXPECT_FALSE(reply.body.contains("root:")) << path.toStdString();
    }
    // Adding a picture checks its content too. The new name fake2.png keeps the refusal from being
    // about a name that the store already has.
    EXPECT_NE(testsupport::failureOf([&] {
                  world->command({"image", "add", world->imagesFolder() + "/fake.png", "--name", "fake2.png", "--images",
                                  world->imagesFolder()});
              }),
              "<no failure>");
}

TEST_P(ApiServiceTest, TheLauncherUpdateDocumentVerifiesWithThePublicKey)
{
    // Before anything is published there is no document, which is 204 and not an error.
    EXPECT_EQ(world->get("v1/launcher/update").status, 204);
    const QString key = world->folder() + "/release.pem", publicKey = world->folder() + "/release.pub.pem";
    // The private key signs the releases; the public half, written by the next command, is all
    // that the verification below gets.
    SystemServices::run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", key});
    SystemServices::run("/usr/bin/openssl", {"pkey", "-in", key, "-pubout", "-out", publicKey});
    world->command({"release", "publish", "--version", "1.4.0", "--download-page", "https://kestrelyn.example/download", "--key", key});
    world->command({"release", "publish", "--version", "1.5.0", "--download-page", "https://kestrelyn.example/download/1.5", "--key", key});
    EXPECT_NE(testsupport::failureOf([&] {
                  world->command({"release", "publish", "--version", "1.4.5", "--download-page", "https://kestrelyn.example/", "--key", key});
              }),
              "<no failure>")
        << "an older version is never published over a newer one";

    const auto reply = world->get("v1/launcher/update");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    const QJsonObject envelope = QJsonDocument::fromJson(reply.body).object();
    EXPECT_EQ(envelope.value("schemaVersion").toInt(), 1);
    // The signature covers exactly these decoded bytes. Parsing the JSON and writing it out again
    // could change them, so the raw payload is what gets verified.
    const QByteArray payload = QByteArray::fromBase64(envelope.value("payload").toString().toLatin1());
    const QByteArray signature = QByteArray::fromBase64(envelope.value("signature").toString().toLatin1());
    const QJsonObject release = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(release.value("version").toString(), "1.5.0");
    EXPECT_EQ(release.value("downloadPage").toString(), "https://kestrelyn.example/download/1.5");
    // UTC in whole seconds, such as 2026-12-01T20:15:00Z, with no fraction and no offset.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(release.value("publishedAt").toString()).hasMatch());

    // Verified by the openssl command line, not by the code that signed it.
    testsupport::writeFile(world->folder() + "/payload", payload);
    testsupport::writeFile(world->folder() + "/signature", signature);
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The list
    // names files, not contents, so it can be run again after the payload has been replaced.
    const QStringList verify{"pkeyutl", "-verify", "-pubin", "-inkey", publicKey, "-rawin", "-in",
                             world->folder() + "/payload", "-sigfile", world->folder() + "/signature"};
    EXPECT_TRUE(SystemServices::run("/usr/bin/openssl", verify).contains("Signature Verified Successfully"));
    // Changes only the version and leaves the signature file alone, so the failure expected next
    // comes from the altered payload. The check above has made sure that 1.5.0 is in there to be
    // replaced.
    testsupport::writeFile(world->folder() + "/payload", QByteArray(payload).replace("1.5.0", "9.9.9"));
    EXPECT_NE(testsupport::failureOf([&] { SystemServices::run("/usr/bin/openssl", verify); }), "<no failure>");
}

TEST_P(ApiServiceTest, TheReportGivesTheKnownCountsAndPercentiles)
{
    // Ten events with results that can be worked out by hand. The sessions last 100 s (under 5
    // minutes), 400 s twice (over 6 minutes) and 20000 s (333 minutes), which gives the counts 1,
    // 2 and 1 expected below.
    QList<QJsonObject> events = {samples::dailyActive("2026-12-01"), samples::dailyActive("2026-12-01"),
                                 samples::dailyActive("2026-12-02"), samples::sessionSummary(100),
                                 samples::sessionSummary(400), samples::sessionSummary(400), samples::sessionSummary(20000),
                                 samples::firstSession("2026-12-02", "under_5m"),
                                 samples::performance(1, {{"lobby", {{16, 90}, {33, 10}}}}, "2026-12-02T10:00:00Z"),
                                 samples::performance(2, {{"match_activity", {{16, 50}, {40, 50}}}}, "2026-12-02T11:00:00Z")};
    for (const QJsonObject &event : events)
        ASSERT_EQ(world->post("v1/events", samples::encode(event)).status, 201);

    const QString report = world->command({"report"});
    // Finds the first line that begins with the given text and squeezes its runs of spaces, so
    // column widths do not matter. A line that is missing gives an empty string and fails the
    // comparison.
    const auto line = [&](const QString &start) {
        for (const QString &l : report.split('\n'))
            if (l.startsWith(start))
                return l.simplified();
        return QString();
    };
    EXPECT_TRUE(report.contains("Events per day (10 in all)")) << report.toStdString();
    // Columns: first session, activation, summary, daily, diagnostics, performance.
    EXPECT_EQ(line("2026-12-01"), "2026-12-01 0 0 0 2 0 0");
    // The summary column is 0 on both days: the four session summaries count among the ten but
    // belong to neither of these rows.
    EXPECT_EQ(line("2026-12-02"), "2026-12-02 1 0 0 1 0 2");
    EXPECT_EQ(line("under_5m"), "under_5m 1");
    EXPECT_EQ(line("5_15m"), "5_15m 2");
    EXPECT_EQ(line("over_240m"), "over_240m 1");
    // One record with 100 frames, 90 of them at 16 ms, so the median is 16 and the ranks above 90
    // fall at 33.
    EXPECT_EQ(line("lobby"), "lobby 1 100 16 33 33");
    // Half of the 100 frames lie in bucket 16, so rank 50 is still 16 ms; the higher percentiles
    // reach bucket 40, which starts at 46 ms.
    EXPECT_EQ(line("match_activity"), "match_activity 1 100 16 46 46");

    if (GetParam() != Backend::sqlite)
        return; // one look at the page is enough
    const QString page = world->folder() + "/report.html";
    world->command({"report", "--html", page});
    const QString artifacts = testsupport::buildDir() + "/test-artifacts";
    QDir().mkpath(artifacts);
    // Kept in the build directory and not in the world's folder, for looking at after the run.
    const QString screenshot = artifacts + "/api-report.png";
    // A picture left by an earlier run would otherwise pass the checks below even if the browser
    // wrote none.
    QFile::remove(screenshot);
    const QString profile = world->folder() + "/chromium-profile";
    // The browser gets two minutes before it is stopped, and a profile of its own so that it
    // shares no state with another one on the machine.
    SystemServices::run("/usr/bin/timeout",
                        {"120", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile, "--hide-scrollbars", "--window-size=1400,1800",
                         "--screenshot=" + screenshot, "file://" + page});
    QImage shot(screenshot);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << screenshot.toStdString();
    // The bars are drawn in one colour no text uses; count the pixels that have it.
    qint64 barPixels = 0, markerPixels = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // Each channel may be off by up to 11 steps. The marker colour below has a far higher
            // red value, so no pixel counts for both.
            if (qAbs(qRed(p) - 0x2f) < 12 && qAbs(qGreen(p) - 0x6f) < 12 && qAbs(qBlue(p) - 0xde) < 12)
                ++barPixels;
            if (qAbs(qRed(p) - 0xd9) < 16 && qAbs(qGreen(p) - 0x48) < 16 && qAbs(qBlue(p) - 0x0f) < 16)
                ++markerPixels;
        }
    std::printf("report screenshot: %s (%lld bar pixels)\n", qPrintable(screenshot), barPixels);
    // Only a lower bound, as the exact number of pixels depends on how the browser draws the page.
    EXPECT_GT(barPixels, 5000) << "the charts' bars are not on the page";
    EXPECT_GT(markerPixels, 50) << "the percentile markers are not on the page";
}

// Runs every TEST_P above once per backend; the last argument supplies the endings of their names.
INSTANTIATE_TEST_SUITE_P(Storage, ApiServiceTest, testing::Values(Backend::sqlite, Backend::postgresql), backendName);

TEST(ApiServicePostgres, AnswersUnavailableWhileTheDatabaseIsDownAndRecovers)
{
    if (const QString reason = PostgresCluster::unavailableReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    PostgresCluster cluster; // its own, so stopping it disturbs no other test
    cluster.start();
    ApiWorld world(cluster.url());
    EXPECT_EQ(world.post("v1/events", samples::encode(samples::dailyActive())).status, 201);
    cluster.stop();
    // Kept in a variable so that the same event, id included, can be sent again later. The 201 at
    // the end then also shows that the refused attempt stored nothing, or it would be a 409.
    const QByteArray pending = samples::encode(samples::dailyActive());
    EXPECT_EQ(world.post("v1/events", pending).status, 503);
    // Reading fails openly too: a 204 here would tell the launcher that there is no message.
    EXPECT_EQ(world.get("v1/messages?trigger=launcher_started&version=1.0").status, 503);
    // Only the database is started again. The world stays as it is, so the service has to find its
    // way back by itself.
    cluster.start();
    EXPECT_EQ(world.post("v1/events", pending).status, 201) << "the refused event is accepted once storage is back";
}

TEST(ApiServiceLimits, RefusesAClientThatSendsTooFast)
{
    // One request a second with three saved up, so the fourth in a row is refused. All four have
    // to be sent within about a second, before another token has come back.
    ApiWorld world(QString(), {"--rate", "1", "--burst", "3"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(world.post("v1/events", samples::encode(samples::dailyActive())).status, 201);
    const auto refused = world.post("v1/events", samples::encode(samples::dailyActive()));
    EXPECT_EQ(refused.status, 429);
    EXPECT_TRUE(refused.headers.contains("Retry-After: 1"));
}

TEST(ApiStorage, ExpiringDropsOldRawBodiesAndKeepsTheReportColumns)
{
    // Declared before the database, so the connection is closed before the folder is removed.
    QTemporaryDir folder;
    Database database(*DatabaseLocation::parse("sqlite:" + folder.path() + "/events.db"), QStringLiteral("expiry"));
    database.migrate();
    // Times of receipt are in milliseconds; this is one day of them.
    const qint64 day = 86'400'000;
    const auto old = EventSchema::validate(samples::encode(samples::sessionSummary(400)));
    const auto fresh = EventSchema::validate(samples::encode(samples::sessionSummary(500)));
    ASSERT_TRUE(old.event && fresh.event);
    // The last argument is the time of receipt: day 100 for the old event and day 200 for the
    // recent one. The limit at day 150 falls between them, so exactly one body is dropped.
    EventStore::store(database, {*old.event}, 100 * day);
    EventStore::store(database, {*fresh.event}, 200 * day);
    EXPECT_EQ(EventStore::expireRaw(database, 150 * day), 1);
    // Ordered by duration so that the old event, with 400 s, is certain to come first.
    QSqlQuery rows = database.run(QStringLiteral("SELECT duration_seconds, raw IS NULL FROM events ORDER BY duration_seconds"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toLongLong(), 400);
    EXPECT_TRUE(rows.value(1).toBool()) << "the old body is gone";
    ASSERT_TRUE(rows.next());
    EXPECT_FALSE(rows.value(1).toBool()) << "the recent body stays";
    // Both 400 s and 500 s belong to the second length group, 5 to 15 minutes. The count comes
    // from columns that outlive the raw body.
    EXPECT_EQ(Report::collect(database).sessionLengths.at(1).second, 2) << "both still count in the report";
}

TEST(ApiStorage, OneGroupSortsOutRepeatsAndRevisionsOfTheSameEvent)
{
    QTemporaryDir folder;
    Database database(*DatabaseLocation::parse("sqlite:" + folder.path() + "/events.db"), QStringLiteral("group"));
    database.migrate();
    // Dereferences the outcome without a check, so it is meant for valid samples only.
    const auto event = [](const QJsonObject &object) { return *EventSchema::validate(samples::encode(object)).event; };
    QJsonObject stored = samples::performance(5, {{"lobby", {{16, 10}}}});
    // Stored in a call of its own, so the group below meets a record already in the table at
    // revision 5.
    EventStore::store(database, {event(stored)}, 1000);

    QJsonObject first = samples::performance(1, {{"lobby", {{16, 10}}}});
    QJsonObject later = samples::performance(3, {{"lobby", {{16, 10}}}, {"matchmaking", {{20, 5}}}});
    // Takes over the first record's id, which makes it revision 3 of the same event inside one
    // group.
    later.insert("event_id", first.value("event_id"));
    QJsonObject older = samples::performance(2, {{"lobby", {{16, 10}}}});
    older.insert("event_id", stored.value("event_id"));
    // Made once and passed twice below, so both copies have the same event id.
    const QJsonObject daily = samples::dailyActive();
    using R = EventStore::Result;
    // Events are judged in the order given, and each must see those before it in the same group.
    // Revision 3 replaces revision 1, the second daily record repeats the first, and revision 2
    // loses to the stored revision 5. The results come back in the same order.
    const QList<R> results =
        EventStore::store(database, {event(first), event(later), event(daily), event(daily), event(older)}, 2000);
    EXPECT_EQ(results, (QList<R>{R::created, R::replaced, R::created, R::duplicate, R::duplicate}));
    QSqlQuery segments = database.run(QStringLiteral("SELECT COUNT(*) FROM performance_segments WHERE event_id = ?"),
                                      {first.value("event_id").toString()});
    ASSERT_TRUE(segments.next());
    // Revision 1 brought one segment and revision 3 brought two, so three would mean that the
    // first one had been left behind.
    EXPECT_EQ(segments.value(0).toInt(), 2) << "the later revision's segments, once";
}

TEST(ApiStorage, TheReportKeepsItsPercentilesAtTheLargestCountsTheSchemaAccepts)
{
    QTemporaryDir folder;
    Database database(*DatabaseLocation::parse("sqlite:" + folder.path() + "/events.db"), QStringLiteral("largest"));
    database.migrate();
    // Each event alone is accepted; together they hold more frames than 2^63 / 100.
    QList<EventSchema::Event> events;
    for (int i = 0; i < 4; ++i) {
        const auto outcome = EventSchema::validate(samples::encode(samples::largestPerformance("match_activity")));
        ASSERT_TRUE(outcome.event) << outcome.error.toStdString();
        events << *outcome.event;
    }
    const auto small = EventSchema::validate(samples::encode(samples::performance(1, {{"lobby", {{20, 90}, {40, 10}}}})));
    ASSERT_TRUE(small.event);
    events << *small.event;
    EventStore::store(database, events, 1000);

    const Report::Data data = Report::collect(database);
    ASSERT_EQ(data.scenes.size(), 2);
    const Report::SceneFrames &match = data.scenes[1];
    ASSERT_EQ(match.scene, "match_activity");
    EXPECT_EQ(match.frames, 12 * ((qint64(1) << 53) / 10000 * 10000));
    EXPECT_EQ(match.p50, 16);
    EXPECT_EQ(match.p95, 33);
    EXPECT_EQ(match.p99, 33);
    EXPECT_EQ(data.scenes[0].p95, EventSchema::bucketLowerBounds()[40]) << "the other scene is untouched";
    EXPECT_TRUE(Report::text(data).contains(QStringLiteral("match_activity"))) << Report::text(data).toStdString();
}
