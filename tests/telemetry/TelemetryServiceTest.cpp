/*
 * Tests the launcher's telemetry service against a local HTTP server that records each body and
 * answers with a status the test chooses. The fixture's start() builds a service on a defaults
 * file in a temporary directory; calling it again acts as a restart over the same stored state.
 * Tests seed that file before start(), trigger events, call settle() until requests and answers
 * stop changing, and then look at the received records or, after destroying the service, at what
 * it left stored. A few tests need no server and check the record helpers and the digest of the
 * built bundle.
 */
#include "LauncherPaths.h"
#include "LauncherTelemetryService.h"
#include "RecordKeyOrder.h"
#include "ReleaseManifest.h"
#include "SystemServices.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// A launcher's telemetry against a local events endpoint that answers with `status`.
class TelemetryService : public ::testing::Test {
protected:
    // The handler asks `statusFor` anew for each request, so a test can change the server's
    // behaviour between two steps. `received` and `bodies` grow together here, though tests clear
    // `received` alone.
    TelemetryService()
        : server([this](const QByteArray &path, const QByteArray &body) {
              EXPECT_EQ(path, "/kestrelyn/api/v1/events");
              const QJsonObject record = QJsonDocument::fromJson(body).object();
              received.append(record);
              bodies.append(body);
              return TestHttpServer::json("{}", statusFor(record));
          })
    {
    }

    void start()
    {
        // The old service must be gone before a new one opens the same defaults file; the
        // assignment below would otherwise build the second while the first still lives.
        service.reset();
        LauncherTelemetryService::Options options;
        options.apiBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/kestrelyn/api/").arg(server.port()));
        options.shortVersion = QStringLiteral("1.4.0");
        options.bundleVersion = QStringLiteral("88");
        options.defaultsFile = defaultsFile();
        options.device = LauncherTelemetryDevice::describe(QStringLiteral("Mac14,2"), QStringLiteral("14.5.0"),
                                                           quint64(16) << 30, 8);
        // Copies the fixture's time at this moment, so a later change to `now` takes effect at the
        // next start() only.
        options.now = [at = now] { return at; };
        service = std::make_unique<LauncherTelemetryService>(options);
        // Counts uploads with any HTTP status, refusals included; status 0 means that no answer
        // came. The service as context ends the connection together with it.
        QObject::connect(service.get(), &LauncherTelemetryService::uploadAttempted, service.get(),
                         [this](const QString &, int status) { answered += status != 0; });
    }

    // Waits until the uploads settle: every request answered and nothing new for a moment.
    void settle()
    {
        // The impossible pair makes the first round never match, so settling takes at least two
        // waits of 400 ms.
        QPair<qsizetype, qsizetype> seen{-1, -1};
        for (int round = 0; round < 50; ++round) {
            waitUntil([] { return false; }, std::chrono::milliseconds(400));
            // Both numbers must stand still: a request seen by the server may still lack its
            // answer in the launcher. With the server closed neither moves, so settle() returns
            // quickly. This `now` hides the fixture's clock.
            const QPair<qsizetype, qsizetype> now{server.requestedPaths().size(), answered};
            if (now == seen)
                return;
            seen = now;
        }
        // After 50 rounds, about 20 seconds, the test is marked as failed but goes on, so its own
        // checks add to the picture.
        ADD_FAILURE() << "uploads never settled: " << server.requestedPaths().size() << " requests, " << answered
                      << " answered";
    }

    QStringList receivedEvents() const
    {
        // Names in order of arrival, which lets tests compare the sequence and not just the set of
        // events.
        QStringList names;
        for (const QJsonObject &record : received)
            names.append(record.value(QStringLiteral("event")).toString());
        return names;
    }

    QString defaultsFile() const { return dir.filePath(QStringLiteral("defaults.ini")); }
    QVariant stored(const QString &key) const { return QSettings(defaultsFile(), QSettings::IniFormat).value(key); }
    void store(const QString &key, const QVariant &value)
    {
        // The QSettings object is destroyed on return, which writes the value out, so a service
        // started afterwards finds it.
        QSettings settings(defaultsFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    QTemporaryDir dir;
    // Fixed so that dates in the records can be compared literally. The daily test moves it
    // forward between starts.
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC);
    std::function<int(const QJsonObject &)> statusFor = [](const QJsonObject &) { return 201; };
    QList<QJsonObject> received;
    QList<QByteArray> bodies; // as sent
    qsizetype answered = 0; // uploads that got an HTTP answer
    // Declared after everything its handler uses and before the service. Members are destroyed in
    // reverse, so the service ends first, then the server, then the lists the handler fills.
    TestHttpServer server;
    std::unique_ptr<LauncherTelemetryService> service;
};

LauncherTelemetrySettings someSettings()
{
    LauncherTelemetrySettings settings;
    settings.profileID = QStringLiteral("balanced");
    settings.effectsQualityID = QStringLiteral("medium");
    settings.displayWidth = 1920;
    settings.displayHeight = 1080;
    settings.displayDensity = 320;
    settings.guestMemoryMB = 6144;
    settings.guestCPUCores = 4;
    return settings;
}
} // namespace

TEST(TelemetryRecords, DurationBucketsAndSanitizedVersions)
{
    // The pairs sit on the edges: 299 is still "under_5m" while 300 is already "5_15m". At the top
    // the limit is inclusive, so 14400 stays in "120_240m" and 14401 is the first "over_240m".
    const struct {
        qint64 seconds;
        const char *bucket;
    } buckets[] = {{1, "under_5m"},     {299, "under_5m"},   {300, "5_15m"},     {899, "5_15m"},
                   {1799, "15_30m"},    {3599, "30_60m"},    {7199, "60_120m"},  {14400, "120_240m"},
                   {14401, "over_240m"}};
    for (const auto &b : buckets)
        EXPECT_EQ(TelemetryRecords::durationBucket(b.seconds), QLatin1String(b.bucket)) << b.seconds;

    // A pre-release suffix is kept, while five number parts or a trailing line break turn the
    // whole version into "0.0.0"; nothing is trimmed or cut to fit.
    EXPECT_EQ(TelemetryRecords::sanitizedVersion(QStringLiteral("1.4.0")), QStringLiteral("1.4.0"));
    EXPECT_EQ(TelemetryRecords::sanitizedVersion(QStringLiteral("1.4.0-beta.2")), QStringLiteral("1.4.0-beta.2"));
    EXPECT_EQ(TelemetryRecords::sanitizedVersion(QStringLiteral("1.4.0.1.2")), QStringLiteral("0.0.0"));
    EXPECT_EQ(TelemetryRecords::sanitizedVersion(QStringLiteral("1.4\n")), QStringLiteral("0.0.0"));
    // A build that is negative or empty is replaced by "local", so the field never goes out with
    // such a value.
    EXPECT_EQ(TelemetryRecords::sanitizedBuild(QStringLiteral("88")), QStringLiteral("88"));
    EXPECT_EQ(TelemetryRecords::sanitizedBuild(QStringLiteral("-88")), QStringLiteral("local"));
    EXPECT_EQ(TelemetryRecords::sanitizedBuild(QString()), QStringLiteral("local"));

    EXPECT_EQ(LauncherTelemetryDevice::describe(QStringLiteral("Mac14,2"), {}, 0, 1).modelIdentifier,
              QStringLiteral("Mac14,2"));
    // The space makes this identifier unacceptable, and it is replaced as a whole instead of being
    // cleaned up.
    EXPECT_EQ(LauncherTelemetryDevice::describe(QStringLiteral("Mac 14"), {}, 0, 1).modelIdentifier,
              QStringLiteral("unknown"));
    // Memory goes in as bytes and comes out in units of 2^20 bytes: 8 · 2^30 / 2^20 = 8192.
    EXPECT_EQ(LauncherTelemetryDevice::describe(QStringLiteral("x"), {}, quint64(8) << 30, 1).physicalMemoryMB, 8192);

    // finish() without a start gives no duration at all, which differs from a short session: 200
    // ms are reported as 1 second. finish() also ends the session, so the following start() counts
    // afresh and yields 301.
    GameSessionTracker tracker;
    const QDateTime start(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    EXPECT_FALSE(tracker.finish(start));
    tracker.start(start);
    tracker.start(start.addSecs(100)); // a second start keeps the first
    EXPECT_EQ(tracker.finish(start.addMSecs(200)), 1);
    tracker.start(start);
    EXPECT_EQ(tracker.finish(start.addSecs(301)), 301);
}

TEST_F(TelemetryService, ConsentFromAnOlderWordingIsAskedAgain)
{
    // Consent given under version 1 no longer counts and returns to "unknown", but a refusal
    // stands and is carried over to version 2. An unknown state loses its version, so the notice
    // appears again.
    const struct {
        const char *state;
        const char *version;
        const char *expectedState;
        bool expectVersion2;
        bool noticeAgain;
    } cases[] = {
        {"granted", "1", "unknown", false, true},
        {"denied", "1", "denied", true, false},
        {"granted", "2", "granted", true, false},
        {"unknown", "2", "unknown", false, true},
    };
    for (const auto &c : cases) {
        QSettings(defaultsFile(), QSettings::IniFormat).clear();
        store(QStringLiteral("telemetry.extendedConsent.state.v1"), QString::fromLatin1(c.state));
        store(QStringLiteral("telemetry.extendedConsent.version.v1"), QString::fromLatin1(c.version));
        // The notice is marked as shown in every case, so when it comes back the reason is the
        // consent state and nothing else.
        store(QStringLiteral("telemetry.noticeShown.v4"), true);
        store(QStringLiteral("telemetry.installationID.v1"), QStringLiteral("old"));
        start();
        EXPECT_EQ(service->shouldShowNotice(), c.noticeAgain) << c.state << c.version;
        EXPECT_EQ(service->isExtendedDiagnosticsEnabled(), QLatin1String(c.expectedState) == QLatin1String("granted"));
        // The service is destroyed first, so the checks below see the state it finally leaves in
        // the file.
        service.reset();
        EXPECT_EQ(stored(QStringLiteral("telemetry.extendedConsent.state.v1")).toString(), QLatin1String(c.expectedState));
        // Compared as text, because the stored version may be a number or a string. A key that is
        // absent reads as empty and so counts as not 2.
        EXPECT_EQ(stored(QStringLiteral("telemetry.extendedConsent.version.v1")).toString() == QLatin1String("2"),
                  c.expectVersion2)
            << c.state << c.version;
        // An installation ID left from earlier state is removed at start, whatever the consent
        // says.
        EXPECT_FALSE(stored(QStringLiteral("telemetry.installationID.v1")).isValid());
    }
}

TEST_F(TelemetryService, AGrantedSessionSendsEveryKindOnceAndNothingIdentifying)
{
    start();
    EXPECT_TRUE(service->shouldShowNotice());
    service->completeNotice(true);
    // Waiting here lets the two events made by the notice arrive before the session's three, which
    // fixes the order compared below.
    settle();
    service->recordGameSession(300, someSettings(), now);
    settle();
    EXPECT_EQ(receivedEvents(), (QStringList{QStringLiteral("activation_snapshot"), QStringLiteral("daily_active"),
                                             QStringLiteral("first_game_session"), QStringLiteral("game_session_summary"),
                                             QStringLiteral("game_session_diagnostics")}));
    EXPECT_EQ(received[0].value(QStringLiteral("diagnostics_consent_state")).toString(), QStringLiteral("granted"));
    EXPECT_EQ(received[1].value(QStringLiteral("occurred_on")).toString(), QStringLiteral("2026-12-14"));
    // The same 300 seconds appear as a bucket in the first-session event and as the exact number
    // in the summary.
    EXPECT_EQ(received[2].value(QStringLiteral("duration_bucket")).toString(), QStringLiteral("5_15m"));
    EXPECT_EQ(received[3].value(QStringLiteral("duration_seconds")).toInt(), 300);
    const QJsonObject diagnostics = received[4];
    EXPECT_EQ(diagnostics.value(QStringLiteral("occurred_at")).toString(), QStringLiteral("2026-12-14T18:00:00Z"));
    EXPECT_EQ(diagnostics.value(QStringLiteral("launcher_settings")).toObject().value(QStringLiteral("guest_memory_mb")).toInt(),
              6144);
    EXPECT_EQ(diagnostics.value(QStringLiteral("device")).toObject().value(QStringLiteral("model_identifier")).toString(),
              QStringLiteral("Mac14,2"));
    QSet<QString> ids;
    for (const QJsonObject &record : received) {
        EXPECT_TRUE(TelemetryRecords::isWellFormed(record)) << QJsonDocument(record).toJson().toStdString();
        EXPECT_EQ(record.value(QStringLiteral("launcher_version")).toString(), QStringLiteral("1.4.0"));
        ids.insert(record.value(QStringLiteral("event_id")).toString());
    }
    // Five records with five different IDs: no ID is shared between events, and none of them was
    // sent twice.
    EXPECT_EQ(ids.size(), received.size());

    // A second session sends only its summary and diagnostics; a restart the same day adds nothing.
    received.clear();
    // A session of 0 seconds is still recorded, with its duration raised to 1.
    service->recordGameSession(0, someSettings(), now);
    settle();
    // Restarted with the same date, so neither the daily event nor the activation snapshot may be
    // made again.
    start();
    settle();
    EXPECT_EQ(receivedEvents(), (QStringList{QStringLiteral("game_session_summary"), QStringLiteral("game_session_diagnostics")}));
    EXPECT_EQ(received[0].value(QStringLiteral("duration_seconds")).toInt(), 1);
}

TEST_F(TelemetryService, DeniedDiagnosticsAreNeverQueued)
{
    start();
    service->completeNotice(false);
    service->recordGameSession(60, someSettings(), now);
    settle();
    EXPECT_FALSE(receivedEvents().contains(QStringLiteral("game_session_diagnostics")));
    // The refusal itself is reported: the first record to arrive carries the denied state.
    EXPECT_EQ(received.first().value(QStringLiteral("diagnostics_consent_state")).toString(), QStringLiteral("denied"));
    service.reset();
    // Checks the file as well as the traffic, since a queued event that had not been sent yet
    // would not show up at the server.
    EXPECT_FALSE(stored(QStringLiteral("telemetry.extended.pendingEvents.v2")).isValid());
}

TEST_F(TelemetryService, ServerAnswersDecideWhatIsKept)
{
    // Answers 503, 429 and 408 are treated as temporary and the event is kept. With 404, 400 and
    // 409 it is given up, and with 201 it is delivered; in both cases nothing is sent after a
    // restart.
    const struct {
        int status;
        bool resentAfterRestart;
    } cases[] = {{503, true}, {429, true}, {408, true}, {404, false}, {400, false}, {409, false}, {201, false}};
    for (const auto &c : cases) {
        QSettings(defaultsFile(), QSettings::IniFormat).clear();
        // Marking the first session and the activation snapshot as done leaves the daily event as
        // the one to follow through both starts.
        store(QStringLiteral("telemetry.firstSession.completed.v2"), true);
        store(QStringLiteral("telemetry.activationSnapshot.completed.v1"), true);
        // Holds a reference to the current case, and is replaced by the plain 201 answer before
        // the loop moves on.
        statusFor = [&c](const QJsonObject &) { return c.status; };
        start();
        service->completeNotice(false);
        settle();
        statusFor = [](const QJsonObject &) { return 201; };
        received.clear();
        // The date has not changed, so the service makes no new daily event. One that arrives now
        // must be the event kept from the first start.
        start();
        settle();
        EXPECT_EQ(receivedEvents().contains(QStringLiteral("daily_active")), c.resentAfterRestart)
            << c.status << receivedEvents().join(QLatin1Char(' ')).toStdString();
        received.clear();
    }
}

TEST_F(TelemetryService, AnUnreachableServerLosesNothing)
{
    start();
    service->completeNotice(true);
    service->recordGameSession(1200, someSettings(), now);
    settle();
    const qsizetype sent = received.size();
    received.clear();
    // From here on the session's two events can only be stored, because connections are refused.
    server.close(); // nobody answers now
    service->recordGameSession(50, someSettings(), now);
    settle();
    EXPECT_TRUE(received.isEmpty());
    // Ending the service before the server returns proves that the events come back from the
    // defaults file and not from a retry in memory.
    service.reset();
    // Must happen before start(), which builds the service's address from the port the server is
    // listening on.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, server.port()));
    start();
    settle();
    EXPECT_EQ(receivedEvents(), (QStringList{QStringLiteral("game_session_summary"), QStringLiteral("game_session_diagnostics")}));
    // Two events from the notice and three from the first session had arrived before the server
    // was closed, so none of those may be sent again.
    EXPECT_EQ(sent, 5);
}

TEST_F(TelemetryService, DailyActivityOncePerDayAndTheNewestEightKept)
{
    // Refusing each upload with a temporary error keeps the daily events in the queue, whose limit
    // is what this test is about.
    statusFor = [](const QJsonObject &) { return 503; };
    // With the notice shown and consent settled beforehand, start() alone makes the daily event
    // and completeNotice() is not needed.
    store(QStringLiteral("telemetry.noticeShown.v4"), true);
    store(QStringLiteral("telemetry.extendedConsent.state.v1"), QStringLiteral("denied"));
    store(QStringLiteral("telemetry.extendedConsent.version.v1"), 2);
    for (int day = 0; day < 9; ++day) {
        start();
        // Starting twice on one day must not add a second event; otherwise the eight kept entries
        // would cover only four days.
        start(); // the same day again
        now = now.addDays(1);
    }
    service.reset();
    const QJsonArray pending =
        QJsonDocument::fromJson(stored(QStringLiteral("telemetry.dailyActive.pendingEvents.v1")).toByteArray()).array();
    ASSERT_EQ(pending.size(), 8);
    // Nine days, 14 to 22 December, produce nine events. The queue holds eight, so the one of the
    // 14th is dropped and the rest stay oldest first.
    EXPECT_EQ(pending.first().toObject().value(QStringLiteral("occurred_on")).toString(), QStringLiteral("2026-12-15"));
    EXPECT_EQ(pending.last().toObject().value(QStringLiteral("occurred_on")).toString(), QStringLiteral("2026-12-22"));
}

TEST_F(TelemetryService, StoredStateOfAnyShapeIsSurvivedAndDiscarded)
{
    const QString keys[] = {
        QStringLiteral("telemetry.firstSession.pending.v2"),     QStringLiteral("telemetry.activationSnapshot.pending.v1"),
        QStringLiteral("telemetry.dailyActive.pendingEvents.v1"), QStringLiteral("telemetry.sessionSummary.pendingEvents.v2"),
        QStringLiteral("telemetry.extended.pendingEvents.v2"),
    };
    // An oversized run of open brackets, a text cut off in the middle, a number instead of bytes,
    // an object lacking the other members of a record, and an array whose elements are not
    // objects.
    const QVariant bad[] = {QByteArray(70000, '['), QByteArray("[{\"schema_version\":2,"), QVariant(17),
                            QByteArray("{\"event\":\"daily_active\"}"), QByteArray("[1,2,3]")};
    for (const QVariant &value : bad) {
        QSettings(defaultsFile(), QSettings::IniFormat).clear();
        store(QStringLiteral("telemetry.noticeShown.v4"), true);
        store(QStringLiteral("telemetry.extendedConsent.state.v1"), QStringLiteral("granted"));
        store(QStringLiteral("telemetry.extendedConsent.version.v1"), 2);
        // Each bad value is put under all five keys at once, so one unreadable queue must not keep
        // the others from being handled.
        for (const QString &key : keys)
            store(key, value);
        received.clear();
        start();
        settle();
        // Only what the start itself made goes out; every bad value is gone.
        EXPECT_EQ(receivedEvents(), (QStringList{QStringLiteral("activation_snapshot"), QStringLiteral("daily_active")}));
        // The keys of the snapshot and the daily event are empty as well, because the events this
        // start made were delivered with 201 and left their queues.
        service.reset();
        for (const QString &key : keys)
            EXPECT_FALSE(stored(key).isValid()) << key.toStdString();
    }
}

namespace {
// Leaves the game's digest unset; the tests that use this runtime make no claim about it.
PerformanceRuntime someRuntime()
{
    PerformanceRuntime runtime;
    runtime.edition = QStringLiteral("global");
    runtime.gameVersion = QStringLiteral("16.5.1");
    runtime.gameVersionCode = 1650100;
    return runtime;
}

QList<QJsonObject> performanceRevisions(const QList<QJsonObject> &received)
{
    // Keeps the order of arrival and only the inner "performance" object, so the event ID has to
    // be read from the full record.
    QList<QJsonObject> revisions;
    for (const QJsonObject &record : received)
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("game_session_performance"))
            revisions.append(record.value(QStringLiteral("performance")).toObject());
    return revisions;
}
} // namespace

TEST_F(TelemetryService, APerformanceRecordGoesOutAsRisingRevisionsOfOneEvent)
{
    // The service reads this local variable by reference, so the service has to be destroyed
    // before the test returns.
    double uptime = 5000;
    start();
    service.reset();
    // Options are filled in by hand because start() sets no uptime, and this test needs exact
    // times.
    LauncherTelemetryService::Options options;
    options.apiBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/kestrelyn/api/").arg(server.port()));
    options.defaultsFile = defaultsFile();
    options.now = [at = now] { return at; };
    options.uptime = [&uptime] { return uptime; };
    service = std::make_unique<LauncherTelemetryService>(options);
    QObject::connect(service.get(), &LauncherTelemetryService::uploadAttempted, service.get(),
                     [this](const QString &, int status) { answered += status != 0; });

    // The notice is never completed in this test, and the records arrive all the same: a
    // performance record does not wait for it.
    service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
    uptime += 42.5;
    service->markPerformanceReady();
    // A background sample counts only as skipped; it adds nothing to the measurements or to the
    // log reads checked below.
    PerformanceSample background;
    background.background = true;
    service->recordPerformanceSample(background);
    PerformanceSample lobby;
    lobby.durationMS = 2000;
    lobby.histogram = std::vector<qint64>(85, 0);
    (*lobby.histogram)[16] = 120;
    lobby.scene.scene = QStringLiteral("lobby");
    lobby.contextReason = QStringLiteral("lobby");
    // Both reads fail for the same reason, and each is counted, which gives the 2 under
    // "log_unavailable".
    lobby.logBefore = lobby.gameLog = GameLogObservation::failed(QStringLiteral("log_unavailable"));
    service->recordPerformanceSample(lobby);
    uptime += 10;
    service->finishPerformance(QStringLiteral("game_exit"));
    settle();

    QSet<QString> ids;
    for (const QJsonObject &record : received)
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("game_session_performance"))
            ids.insert(record.value(QStringLiteral("event_id")).toString());
    EXPECT_EQ(ids.size(), 1);
    const QList<QJsonObject> revisions = performanceRevisions(received);
    // The exact number is left open, but there must be more than one revision for the rising order
    // below to mean anything.
    ASSERT_GE(revisions.size(), 2);
    for (qsizetype i = 1; i < revisions.size(); ++i)
        EXPECT_GT(revisions[i].value(QStringLiteral("revision")).toInteger(),
                  revisions[i - 1].value(QStringLiteral("revision")).toInteger());
    const QJsonObject last = revisions.last();
    EXPECT_EQ(last.value(QStringLiteral("status")).toString(), QStringLiteral("game_exit"));
    // Ready after 42.5 s gives 42500 ms, and the further 10 s before the finish make 52500 ms in
    // total.
    EXPECT_EQ(last.value(QStringLiteral("ready_ms")).toInteger(), 42500);
    EXPECT_EQ(last.value(QStringLiteral("elapsed_ms")).toInteger(), 52500);
    EXPECT_EQ(last.value(QStringLiteral("background_skipped")).toInteger(), 1);
    // Every revision carries the counters, begun with the game's language.
    for (const QJsonObject &revision : revisions)
        EXPECT_EQ(revision.value(QStringLiteral("diagnostics")).toObject().value(QStringLiteral("language")).toString(),
                  QStringLiteral("en_US"));
    const QJsonObject diagnostics = last.value(QStringLiteral("diagnostics")).toObject();
    EXPECT_EQ(diagnostics.value(QStringLiteral("measurements")).toObject(), (QJsonObject{{"sampled", 1}}));
    EXPECT_EQ(diagnostics.value(QStringLiteral("contexts")).toObject(), (QJsonObject{{"lobby", 1}}));
    // The foreground sample's two reads of the game log; the background one reads none.
    EXPECT_EQ(diagnostics.value(QStringLiteral("game_log")).toObject().value(QStringLiteral("reads")).toObject(),
              (QJsonObject{{"log_unavailable", 2}}));
    service.reset();
    // A finished record must leave the active slot, or the next start would report it as
    // interrupted.
    EXPECT_FALSE(stored(QStringLiteral("telemetry.performance.active.v1")).isValid());
}

TEST_F(TelemetryService, ASessionThatNeverBecameReadyEndsCancelledOrFailed)
{
    // markPerformanceReady() is not called here, so the reason given at the end is translated:
    // "stopped" becomes "cancelled" and "runtime_error" becomes "launch_failed". Once ready,
    // "game_exit" is reported unchanged.
    for (const auto &[reason, status] : {std::pair{"stopped", "cancelled"}, std::pair{"runtime_error", "launch_failed"}}) {
        received.clear();
        start();
        service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
        service->finishPerformance(QString::fromLatin1(reason));
        settle();
        const QList<QJsonObject> revisions = performanceRevisions(received);
        ASSERT_FALSE(revisions.isEmpty());
        EXPECT_EQ(revisions.last().value(QStringLiteral("status")).toString(), QLatin1String(status)) << reason;
    }
}

TEST_F(TelemetryService, ARecordLeftRunningIsSentAsInterruptedAtTheNextStart)
{
    // The temporary error keeps the server from accepting any revision during the first run.
    statusFor = [](const QJsonObject &) { return 503; };
    start();
    service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
    service->markPerformanceReady();
    settle();
    service.reset(); // the launcher ends without finishing the record
    const qint64 lastRevision = QJsonDocument::fromJson(stored(QStringLiteral("telemetry.performance.active.v1")).toByteArray())
                                    .object()
                                    .value(QStringLiteral("performance"))
                                    .toObject()
                                    .value(QStringLiteral("revision"))
                                    .toInteger();
    // Also fails when the saved record is missing, since its revision would then read as 0.
    ASSERT_GT(lastRevision, 1);

    statusFor = [](const QJsonObject &) { return 201; };
    received.clear();
    start();
    settle();
    const QList<QJsonObject> revisions = performanceRevisions(received);
    // A single upload: the revisions refused earlier are not sent one by one, because the closing
    // revision replaces them.
    ASSERT_EQ(revisions.size(), 1);
    EXPECT_EQ(revisions.first().value(QStringLiteral("status")).toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(revisions.first().value(QStringLiteral("revision")).toInteger(), lastRevision + 1);
}

TEST(PerformanceRuntimeRevision, TheBuiltBundleNamesItsRuntimeByTheDigestOfItsScriptsAndTemplate)
{
    const QString resources = buildDir() + QStringLiteral("/Kestrelyn.app/Contents/Resources");
    // The digest of the sha256sum listing of the runtime script and every template file.
    QStringList files{QStringLiteral("launcher-runtime.command")};
    // Hidden files are part of the listing, so a change to a dotfile in the template changes the
    // digest too.
    QDirIterator it(resources + QStringLiteral("/RuntimeTemplate"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(resources).relativeFilePath(it.next());
    // Sorted by UTF-8 bytes, because QString compares UTF-16 units and can order characters
    // outside the basic plane differently, which would change the digest.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    // Guards against a missing or nearly empty template directory, where the digest would cover
    // little more than the script.
    ASSERT_GT(files.size(), 2);
    QByteArray listing;
    // One line per file in sha256sum's form: hex digest, two spaces, path relative to the
    // resources, line feed. Any difference in spacing or path would change the result.
    for (const QString &file : files)
        listing += SystemServices::sha256(resources + QLatin1Char('/') + file).toUtf8() + "  " + file.toUtf8() + '\n';
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(listing, QCryptographicHash::Sha256).toHex());

    QFile written(resources + QStringLiteral("/performance-runtime.sha256"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the build writes it";
    EXPECT_EQ(QString::fromLatin1(written.readAll()).trimmed(), expected);

    QTemporaryDir root;
    const PerformanceRuntime runtime = PerformanceRuntime::current(LauncherPaths::resolve(root.path(), resources),
                                                                   GameEdition::global, GameRelease(), EffectsQuality::high);
    // An empty GameRelease is passed, so the runtime revision depends on the bundle and not on the
    // installed game.
    EXPECT_EQ(runtime.runtimeRevision, expected);
    EXPECT_EQ(runtime.profileSHA256, SystemServices::sha256(PerformanceRuntime::profilePath(
                                         LauncherPaths::resolve(root.path(), resources), EffectsQuality::high)));
}

TEST_F(TelemetryService, EveryRecordGoesOutWithItsMembersInTheirDeclaredOrder)
{
    start();
    service->completeNotice(true);
    service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
    service->markPerformanceReady();
    PerformanceSample lobby;
    lobby.durationMS = 2000;
    lobby.histogram = std::vector<qint64>(85, 0);
    (*lobby.histogram)[16] = 120;
    lobby.scene.scene = QStringLiteral("lobby");
    service->recordPerformanceSample(lobby);
    service->finishPerformance(QStringLiteral("game_exit"));
    service->recordGameSession(300, someSettings(), now);
    settle();

    QSet<QString> kinds, paths;
    // Works on the bytes as sent, since the parsed objects in `received` no longer show the order
    // in which the members were written.
    for (const QByteArray &body : bodies) {
        EXPECT_EQ(RecordKeyOrder::mismatches(body), QString()) << body.toStdString();
        kinds.insert(QJsonDocument::fromJson(body).object().value(QStringLiteral("event")).toString());
        for (const QString &path : RecordKeyOrder::comparedPaths(body))
            paths.insert(path);
    }
    // All six kinds must have been seen, so a kind that was not sent cannot pass unnoticed.
    EXPECT_EQ(kinds.size(), 6) << QStringList(kinds.begin(), kinds.end()).join(QLatin1Char(' ')).toStdString();
    // Counts distinct object paths over all bodies, so the test fails if the comparison silently
    // stops covering a nested object.
    EXPECT_EQ(paths.size(), 8) << QStringList(paths.begin(), paths.end()).join(QLatin1Char(' ')).toStdString();
}
