/*
 * Runs the launcher's telemetry service against a real API, nginx with TLS and PostgreSQL, then
 * compares what the database holds with what the launcher was told to record. The fixture's
 * start() builds a service whose requests are redirected to the local nginx, settle() waits for
 * the upload attempts to stop, and the helpers read back the events table or the launcher's
 * defaults file. That file outlives a service, so a second start() within a test acts as a
 * launcher restart that picks up pending records. Performance timing comes from the fixture's
 * uptime value, which the tests move by hand.
 */
#include "ApiWorld.h"
#include "Database.h"
#include "GameOptions.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "LauncherTelemetryService.h"
#include "PerformanceCollector.h"
#include "PostgresCluster.h"
#include "RecordKeyOrder.h"
#include "SimulatedGameDevice.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace {
// The quality ID is taken from the EffectsQuality value, so these settings follow the launcher's
// own naming instead of repeating a literal.
LauncherTelemetrySettings someSettings()
{
    LauncherTelemetrySettings settings;
    settings.profileID = QStringLiteral("balanced");
    settings.effectsQualityID = EffectsQuality(EffectsQuality::high).id();
    settings.displayWidth = 1920;
    settings.displayHeight = 1080;
    settings.displayDensity = 320;
    settings.guestMemoryMB = 6144;
    settings.guestCPUCores = 4;
    return settings;
}

// The device test reuses this digest as the base hash of its GameRelease.
PerformanceRuntime someRuntime()
{
    PerformanceRuntime runtime;
    runtime.edition = QStringLiteral("global");
    runtime.gameVersion = QStringLiteral("16.5.1");
    runtime.gameVersionCode = 1650100;
    runtime.gameSHA256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    return runtime;
}

// Two seconds of the game's frames in `scene`: `frames` of them in the 16 ms bucket.
PerformanceSample framesIn(const QString &scene, qint64 frames)
{
    // framesIn(scene, 100) puts 100 in slot 16 and leaves the other 84 slots at zero. Both log
    // observations are failed reads, since no game runs behind these samples.
    PerformanceSample sample;
    sample.durationMS = 2000;
    sample.histogram = std::vector<qint64>(85, 0);
    (*sample.histogram)[16] = frames;
    sample.scene.scene = scene;
    sample.gameLog = sample.logBefore = GameLogObservation::failed(QStringLiteral("game_not_running"));
    return sample;
}

// The launcher's telemetry against the real kestrelyn-api behind the simulator's nginx with
// TLS, storing into PostgreSQL: what the launcher sends, the server keeps and reports.
class TelemetryContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine without a usable PostgreSQL skips the test instead of failing it. GoogleTest
        // still calls TearDown after a skip, where resetting the null pointers does nothing.
        if (const QString reason = PostgresCluster::unavailableReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // The world comes first because the test's own connection takes its location from it. Both
        // then look at the same database.
        world = std::make_unique<ApiWorld>(PostgresCluster::newSharedDatabase());
        database = std::make_unique<Database>(*DatabaseLocation::parse(world->database()), QStringLiteral("test"));
        database->open();
    }

    void TearDown() override
    {
        // The service goes first because its callbacks use the world and this fixture. Left to the
        // destructor, it would also outlive `attempts` and `refusals`, which are declared after it
        // and so destroyed before it. The database connection is closed before the world it points
        // into.
        service.reset();
        database.reset();
        world.reset();
    }

    // A launcher whose requests for the API's host reach the world's nginx, checked against
    // the world's CA under that host name, the way an address mapping would send them.
    void start(const LauncherTelemetryDevice &device = LauncherTelemetryDevice::current())
    {
        // Destroys the old service before the new one is built. The assignment to `service`
        // further down would construct the new one first, and two services would then share one
        // defaults file.
        service.reset();
        LauncherTelemetryService::Options options;
        options.apiBaseURL = QUrl(ApiWorld::base);
        options.shortVersion = QStringLiteral("1.4.0");
        options.bundleVersion = QStringLiteral("88");
        options.defaultsFile = defaults.filePath(QStringLiteral("defaults.ini"));
        options.device = device;
        // Reads the fixture's value on each call, so a running service sees every step a test
        // makes. The unit is seconds: a step of 40 shows up as 40000 ms in the record.
        options.uptime = [this] { return uptime.load(); };
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adding the world's CA to the default configuration lets certificate checking stay on for
        // these requests.
        tls.addCaCertificates(QSslCertificate::fromPath(world->certificateAuthorityFile(), QSsl::Pem));
        // The port is read once per start() and copied into the loader, so after nginx has been
        // restarted a test calls start() again to follow it.
        const int port = world->nginx().port();
        options.loader = [this, tls, port](const BoundedRequest &request, qint64 limit, SafeBoundedDataLoader::Completion done) {
            BoundedRequest mapped = request;
            QUrl url = request.request.url();
            mapped.request.setPeerVerifyName(url.host());
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(port);
            mapped.request.setUrl(url);
            mapped.request.setSslConfiguration(tls);
            SafeBoundedDataLoader::load(mapped, limit, [this, done = std::move(done)](const BoundedLoadResult &result) {
                // Only 4xx bodies are kept, because they say why a record was refused. The lock
                // ends with this block, so done() runs without it.
                if (result.status >= 400 && result.status < 500) {
                    const std::lock_guard lock(refusalsMutex);
                    refusals << QString::fromUtf8(result.body);
                }
                done(result);
            });
        };
        service = std::make_unique<LauncherTelemetryService>(options);
        // With the service as context object the connection ends when the service does, and the
        // slot runs in the service's thread. That is why `attempts` needs no lock while `refusals`
        // does.
        QObject::connect(service.get(), &LauncherTelemetryService::uploadAttempted, service.get(),
                         [this](const QString &event, int status) { attempts.append({event, status}); });
    }

    // Waits until the uploads stop: no new attempt for a second.
    void settle()
    {
        // Starting at -1 forces at least one full round, even when nothing has been attempted yet.
        // The predicate never holds, so each wait lasts its whole second, and 60 rounds bound the
        // total.
        qsizetype seen = -1;
        for (int round = 0; round < 60 && seen != attempts.size(); ++round) {
            seen = attempts.size();
            waitUntil([] { return false; }, std::chrono::milliseconds(1000));
        }
    }

    QVariant stored(const QString &key) const
    {
        // Opens the file anew for each read and gives an invalid QVariant for a missing key, which
        // the tests use to show that nothing is pending.
        return QSettings(defaults.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat).value(key);
    }

    // Event kind → how many the server holds.
    QMap<QString, qint64> storedKinds()
    {
        QMap<QString, qint64> kinds;
        QSqlQuery query = database->run(QStringLiteral("SELECT kind, COUNT(*) FROM events GROUP BY kind"));
        while (query.next())
            kinds.insert(query.value(0).toString(), query.value(1).toLongLong());
        return kinds;
    }

    QByteArray storedRaw(const QString &kind)
    {
        // Takes the first row without an ORDER BY, so it suits kinds that are stored once. The
        // text is returned unparsed because a QJsonObject would lose the order of the members.
        QSqlQuery query = database->run(QStringLiteral("SELECT raw FROM events WHERE kind = ?"), {kind});
        return query.next() ? query.value(0).toString().toUtf8() : QByteArray();
    }

    QJsonObject storedRecord(const QString &kind)
    {
        // Gives an empty object when no such event is stored, so later lookups yield empty strings
        // and zeros and fail in the comparisons.
        QSqlQuery query = database->run(QStringLiteral("SELECT raw FROM events WHERE kind = ?"), {kind});
        return query.next() ? QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object() : QJsonObject();
    }

    bool answered(int status) const
    {
        // Status 0 stands for an attempt that got no HTTP answer, as the test with nginx stopped
        // shows.
        return std::any_of(attempts.begin(), attempts.end(), [status](const auto &attempt) { return attempt.second == status; });
    }

    // The upload attempts, and what the server said when it refused one.
    QString statuses()
    {
        // Used as the failure message of the checks, for example "daily_active=201", with the
        // refusal texts after the attempts.
        QStringList lines;
        for (const auto &[event, status] : attempts)
            lines << event + QLatin1Char('=') + QString::number(status);
        const std::lock_guard lock(refusalsMutex);
        for (const QString &refusal : refusals)
            lines << QStringLiteral("\nrefused: ") + refusal;
        return lines.join(QLatin1Char(' '));
    }

    std::unique_ptr<ApiWorld> world;
    std::unique_ptr<Database> database;
    QTemporaryDir defaults;
    // Only differences matter, so the starting value is arbitrary. It is atomic<double>, hence the
    // tests write `uptime = uptime + 2`.
    std::atomic<double> uptime{1000};
    std::unique_ptr<LauncherTelemetryService> service;
    QList<QPair<QString, int>> attempts;
    std::mutex refusalsMutex; // the loader answers on its own thread
    QStringList refusals;
};
} // namespace

TEST_F(TelemetryContract, AGrantedSessionIsStoredOnceEachAndItsFinalPerformanceIsReported)
{
    // This machine's own description, and one of a machine that can tell nothing about itself.
    QTemporaryDir emptyRoot;
    // The second device reads its description from an empty directory, which checks that a record
    // with nothing known about the machine is accepted too.
    for (const LauncherTelemetryDevice &device : {LauncherTelemetryDevice::current(),
                                                  LauncherTelemetryDevice::fromLinuxSystem(emptyRoot.path())}) {
        SCOPED_TRACE(QJsonDocument(device.toJson()).toJson().toStdString());
        // Both rounds expect the same counts, so the rows, the defaults and the attempts of the
        // first round must not carry over into the second.
        database->execute(QStringLiteral("DELETE FROM performance_segments"));
        database->execute(QStringLiteral("DELETE FROM events"));
        QSettings(defaults.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat).clear();
        attempts.clear();

        start(device);
        service->completeNotice(true);
        service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
        uptime = uptime + 40;
        service->markPerformanceReady();
        uptime = uptime + 2;
        service->recordPerformanceSample(framesIn(QStringLiteral("match_activity"), 100));
        uptime = uptime + 2;
        service->recordPerformanceSample(framesIn(QStringLiteral("match_activity"), 110));
        uptime = uptime + 2;
        service->recordPerformanceSample(framesIn(QStringLiteral("lobby"), 120));
        uptime = uptime + 6;
        service->finishPerformance(QStringLiteral("game_exit"));
        service->recordGameSession(1200, someSettings(), QDateTime::currentDateTimeUtc());
        settle();

        // One event of each kind, although the performance record is uploaded in several
        // revisions: the server keeps those as a single event.
        const QMap<QString, qint64> expected{{"activation_snapshot", 1}, {"daily_active", 1}, {"first_game_session", 1},
                                             {"game_session_summary", 1}, {"game_session_diagnostics", 1},
                                             {"game_session_performance", 1}};
        EXPECT_EQ(storedKinds(), expected) << statuses().toStdString();
        // Both sides pass through QJsonObject and are printed compactly, so this compares content
        // and not member order.
        EXPECT_EQ(QJsonDocument(storedRecord(QStringLiteral("game_session_diagnostics")).value(QStringLiteral("device")).toObject())
                      .toJson(QJsonDocument::Compact),
                  QJsonDocument(device.toJson()).toJson(QJsonDocument::Compact));

        // The stored performance event is the last revision: finished, with both scenes.
        const QJsonObject performance =
            storedRecord(QStringLiteral("game_session_performance")).value(QStringLiteral("performance")).toObject();
        EXPECT_EQ(performance.value(QStringLiteral("status")).toString(), QStringLiteral("game_exit"));
        // Ready comes 40 s after the beginning. The later steps of 2, 2, 2 and 6 s add 12 s, which
        // gives 52000 ms elapsed.
        EXPECT_EQ(performance.value(QStringLiteral("ready_ms")).toInteger(), 40000);
        EXPECT_EQ(performance.value(QStringLiteral("elapsed_ms")).toInteger(), 52000);
        // A lower bound, since how often the service raises the revision is its own matter; begin,
        // ready, three samples and the finish all touch the record.
        EXPECT_GT(performance.value(QStringLiteral("revision")).toInteger(), 4);
        QSqlQuery revision = database->run(QStringLiteral("SELECT revision FROM events WHERE kind = ?"),
                                           {QStringLiteral("game_session_performance")});
        ASSERT_TRUE(revision.next());
        // The revision column and the revision inside the raw text must name the same upload.
        EXPECT_EQ(revision.value(0).toLongLong(), performance.value(QStringLiteral("revision")).toInteger());
        // Nothing is left to send.
        EXPECT_FALSE(stored(QStringLiteral("telemetry.performance.pending.v1")).isValid());

        // The operator's report counts the final revision's frames once: 210 in the match, 120 in the lobby.
        const QString report = world->command({"report"});
        // Finds the line that starts with the scene's name, collapses the column padding and keeps
        // the second and third columns. A missing scene gives a null string, which fails the
        // comparison.
        const auto row = [&](const QString &scene) {
            for (const QString &line : report.split(QLatin1Char('\n')))
                if (line.startsWith(scene + QLatin1Char(' ')))
                    return line.simplified().split(QLatin1Char(' ')).mid(1, 2).join(QLatin1Char(' '));
            return QString();
        };
        // The two match samples hold 100 + 110 = 210 frames. Adding up every revision instead of
        // the last would give more.
        EXPECT_EQ(row(QStringLiteral("match_activity")), QStringLiteral("2 210")) << report.toStdString();
        EXPECT_EQ(row(QStringLiteral("lobby")), QStringLiteral("1 120")) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("Events per day (6 in all)"))) << report.toStdString();
    }
}

TEST_F(TelemetryContract, NothingIsLostWhileTheServiceIsDownAndARunningRecordArrivesInterrupted)
{
    world->api().stop(); // nginx answers 502 for the API now
    start();
    service->completeNotice(false);
    service->beginPerformance(someRuntime(), someSettings(), QStringLiteral("en_US"));
    uptime = uptime + 30;
    service->markPerformanceReady();
    service->recordGameSession(600, someSettings(), QDateTime::currentDateTimeUtc());
    settle();
    EXPECT_TRUE(answered(502)) << statuses().toStdString();

    // A 502 is still an HTTP answer; stopping nginx as well covers the case where the connection
    // itself fails.
    world->nginx().stop(); // and now nothing answers at all
    service->recordGameSession(45, someSettings(), QDateTime::currentDateTimeUtc());
    settle();
    EXPECT_TRUE(answered(0)) << "no answer at all: " << statuses().toStdString();
    service.reset(); // the launcher quits while the game's record is still running
    const qint64 lastRevision = QJsonDocument::fromJson(stored(QStringLiteral("telemetry.performance.active.v1")).toByteArray())
                                    .object()
                                    .value(QStringLiteral("performance"))
                                    .toObject()
                                    .value(QStringLiteral("revision"))
                                    .toInteger();
    // A missing or unreadable record would read as revision 0, so this also proves that the
    // running record was saved before the service went away.
    ASSERT_GT(lastRevision, 1);
    EXPECT_TRUE(storedKinds().isEmpty());

    world->api().start();
    // nginx is pointed at the port the API reports after its restart, and it must be running
    // before start() reads nginx's own port.
    world->nginx().proxyApiTo(world->api().port());
    world->nginx().start();
    attempts.clear();
    start();
    settle();
    // Both sessions, of 600 and 45 seconds, arrive as summaries, while the first-session event
    // exists once.
    const QMap<QString, qint64> expected{{"activation_snapshot", 1}, {"daily_active", 1}, {"first_game_session", 1},
                                         {"game_session_summary", 2}, {"game_session_performance", 1}};
    EXPECT_EQ(storedKinds(), expected) << "no diagnostics without consent; " << statuses().toStdString();
    EXPECT_EQ(storedRecord(QStringLiteral("activation_snapshot")).value(QStringLiteral("diagnostics_consent_state")).toString(),
              QStringLiteral("denied"));
    const QJsonObject performance =
        storedRecord(QStringLiteral("game_session_performance")).value(QStringLiteral("performance")).toObject();
    EXPECT_EQ(performance.value(QStringLiteral("status")).toString(), QStringLiteral("interrupted"));
    // The new service closes the record it finds running, and that adds exactly one revision to
    // the last saved one.
    EXPECT_EQ(performance.value(QStringLiteral("revision")).toInteger(), lastRevision + 1);
    // `attempts` was cleared before the restart, so only the deliveries after it are judged here.
    for (const auto &[event, status] : attempts)
        EXPECT_TRUE(status == 201 || status == 200) << "each event once: " << statuses().toStdString();
}

TEST_F(TelemetryContract, AConsentedSessionOnTheDeviceArrivesWithTheCountersOfItsSamples)
{
    // The stand-ins the collector runs are checked for leaks by the simulator's own suites.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":detect_leaks=0");
    QTemporaryDir folder;
    SimulatedGameDevice device(folder.path());
    device.setGameScene(QStringLiteral("lobby"));
    ASSERT_GT(device.startGame(), 0);
    // The game's log lines count from a second after its start, on a clock of whole seconds;
    // wait until a read of the log observes it, as the collector's reads will.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const QString readLog = *GameLogObservation::command(device.package());
    // A failed shell command is decoded as nullopt, which is not "observed", so the wait simply
    // tries again until its 15 seconds are over.
    ASSERT_TRUE(waitUntil([&] {
        const auto output = device.shell(readLog);
        return GameLogObservation::decode(output.succeeded ? std::optional(output.output) : std::nullopt).outcome
            == QLatin1String("observed");
    }, std::chrono::seconds(15)));

    // What was measured, described from the bundle the build lays out.
    GameRelease game;
    game.version = QStringLiteral("16.5.1");
    game.versionCode = 1650100;
    game.baseSHA256 = someRuntime().gameSHA256;
    QTemporaryDir root;
    // The runtime revision and profile digest checked at the end come from this call, so the test
    // needs the built application bundle.
    const PerformanceRuntime runtime = PerformanceRuntime::current(
        LauncherPaths::resolve(root.path(), buildDir() + QStringLiteral("/Kestrelyn.app/Contents/Resources")),
        GameEdition::global, game, EffectsQuality::high);

    start();
    service->completeNotice(true);
    service->beginPerformance(runtime, someSettings(), QStringLiteral("en_US"));
    uptime = uptime + 30;
    service->markPerformanceReady();

    // One foreground tick of a real collector with the game in front, straight into the service.
    QMutex lock;
    // Guarded by `lock`, since the collector's callback may run on another thread. Both are
    // declared before the collector and so outlive it.
    QList<PerformanceSample> samples;
    // Reports the emulator as the frontmost application with a window on screen, so the collector
    // treats the game as being in the foreground.
    CollectorHost host;
    host.frontmostApplicationPID = [&device]() -> std::optional<qint64> { return device.emulatorPID(); };
    host.onScreenWindows = [&device]() -> std::optional<QList<OnScreenWindow>> {
        return QList<OnScreenWindow>{{device.emulatorPID(), 0}};
    };
    host.thermalState = [] { return ThermalState::nominal; };
    auto collector = std::make_unique<PerformanceCollector>(
        device.adb(), device.package(), qint32(device.emulatorPID()),
        [&](const PerformanceSample &sample) {
            // The service is handed the sample before the list is, so once the wait below sees an
            // entry the sample has already been passed on.
            service->recordPerformanceSample(sample);
            const QMutexLocker locked(&lock);
            samples << sample;
        },
        host, ToolPaths(), CollectorCadence{0, 0, 3600, 3600, 0.1});
    collector->start();
    ASSERT_TRUE(waitUntil([&] {
        const QMutexLocker locked(&lock);
        return !samples.isEmpty();
    }, std::chrono::seconds(60)));
    // The collector is stopped before the record is finished, so no further sample can reach the
    // service and change the counts.
    collector.reset();
    uptime = uptime + 60;
    service->finishPerformance(QStringLiteral("game_exit"));
    service->recordGameSession(90, someSettings(), QDateTime::currentDateTimeUtc());
    settle();

    const QByteArray raw = storedRaw(QStringLiteral("game_session_performance"));
    const QJsonObject performance = QJsonDocument::fromJson(raw).object().value(QStringLiteral("performance")).toObject();
    EXPECT_EQ(performance.value(QStringLiteral("status")).toString(), QStringLiteral("game_exit")) << statuses().toStdString();
    const QJsonObject diagnostics = performance.value(QStringLiteral("diagnostics")).toObject();
    EXPECT_EQ(diagnostics.value(QStringLiteral("language")).toString(), QStringLiteral("en_US")) << raw.toStdString();
    // Sums the counters whatever their names, because the outcome of a real measurement is not
    // fixed, only that there is exactly one.
    const auto total = [](const QJsonObject &counters) {
        qint64 sum = 0;
        for (const QJsonValue &count : counters)
            sum += count.toInteger();
        return sum;
    };
    // The foreground window is counted by its outcome, and both its reads of the game's log.
    EXPECT_EQ(total(diagnostics.value(QStringLiteral("measurements")).toObject()), 1) << raw.toStdString();
    const QJsonObject gameLog = diagnostics.value(QStringLiteral("game_log")).toObject();
    EXPECT_EQ(total(gameLog.value(QStringLiteral("reads")).toObject()), 2) << raw.toStdString();
    // Together with the total of 2 this rules out any other read outcome.
    EXPECT_EQ(gameLog.value(QStringLiteral("reads")).toObject().value(QStringLiteral("observed")).toInteger(), 2)
        << raw.toStdString();
    EXPECT_TRUE(diagnostics.value(QStringLiteral("timings")).toObject().contains(QStringLiteral("game_log")));
    EXPECT_EQ(performance.value(QStringLiteral("windows_attempted")).toInteger(), 1);
    // Each record is stored as it was sent: its members in their declared order.
    QSqlQuery stored = database->run(QStringLiteral("SELECT kind, raw FROM events"));
    int records = 0;
    while (stored.next()) {
        ++records;
        EXPECT_EQ(RecordKeyOrder::mismatches(stored.value(1).toString().toUtf8()), QString()) << stored.value(0).toString().toStdString();
    }
    // Six kinds with one record each. The count also keeps the loop above from passing on an empty
    // table.
    EXPECT_EQ(records, 6);
    const QJsonObject described = performance.value(QStringLiteral("runtime")).toObject();
    for (const char *digest : {"runtime_revision", "profile_sha256"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                        .match(described.value(QLatin1String(digest)).toString())
                        .hasMatch())
            << digest << " " << raw.toStdString();
}
