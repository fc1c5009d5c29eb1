/*
 * Runs the launcher model with its telemetry against a local HTTP server and checks which events
 * are uploaded and which announcements are shown. The server's handler records requests in lists
 * that the tests read, and each collector's publish callback is kept so that a test can send
 * samples in its place. Session time comes from a clock the test moves by hand, so a 3000 second
 * session takes no real waiting. Uploads and mode changes arrive later than the calls that cause
 * them, so tests poll with waitUntil before checking. The base URL test at the end stands apart
 * and uses only environment variables.
 */
#include "KestrelynIdentity.h"
#include "ModelFixture.h"
#include "TelemetrySessionMeasurement.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <atomic>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;
using Mode = LauncherModel::Mode;

namespace {
QByteArray messageJson(const QByteArray &id, const QByteArray &trigger)
{
    // The values are pasted in without escaping, so neither may contain quotes or backslashes.
    return "{\"schema_version\":1,\"id\":\"" + id + "\",\"trigger\":\"" + trigger
        + "\",\"title\":\"Set 18\",\"text\":\"Now live.\",\"show_once\":false}";
}

// A sample from a collector, told apart by the resident memory it reports.
PerformanceSample sampleWithResidentMB(qint64 megabytes)
{
    PerformanceSample sample;
    // Shows up again in the uploaded snapshot as background_skipped, which lets a test count the
    // samples that were accepted.
    sample.background = true;
    sample.residentMB = megabytes;
    return sample;
}

// The model with the real telemetry service against a local web API that stores every
// event it receives and answers each message request with a numbered announcement.
class MeasurementTest : public ModelTest {
protected:
    MeasurementTest()
        : api([this](const QByteArray &path, const QByteArray &body) {
              if (path.startsWith("/kestrelyn/api/v1/messages?")) {
                  const QUrlQuery query(QUrl::fromEncoded(path).query());
                  const QByteArray trigger = query.queryItemValue(QStringLiteral("trigger")).toUtf8();
                  // Recorded before the reply is chosen, so requests answered with 204 are counted
                  // too. It also makes the first id m0: the list then holds one entry, and 1 - 1
                  // is 0.
                  messageTriggers << trigger;
                  if (!answerMessages) {
                      TestHttpServer::Reply noContent;
                      noContent.status = 204;
                      return noContent;
                  }
                  return TestHttpServer::json(messageJson("m" + QByteArray::number(messageTriggers.size() - 1), trigger));
              }
              EXPECT_EQ(path, "/kestrelyn/api/v1/events");
              events << QJsonDocument::fromJson(body).object();
              return TestHttpServer::json("{}", 201);
          })
    {
    }

    std::unique_ptr<LauncherModel> makeMeasuredModel()
    {
        LauncherTelemetryService::Options options;
        // The path prefix has to match the one the handler above compares against.
        options.apiBaseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/kestrelyn/api/").arg(api.port()));
        options.shortVersion = QStringLiteral("1.4.0");
        options.bundleVersion = QStringLiteral("88");
        options.defaultsFile = work.filePath(QStringLiteral("telemetry.ini"));
        // The cast comes before the shift because 16 << 30 is 17179869184, too large for a 32-bit
        // int.
        options.device = LauncherTelemetryDevice::describe(QStringLiteral("Mac14,2"), QStringLiteral("14.5.0"),
                                                           quint64(16) << 30, 8);
        // The service and the measurement share this function, so their timestamps agree.
        const auto now = [this] { return QDateTime::fromSecsSinceEpoch(clock.load(), Qt::UTC); };
        options.now = now;
        TelemetrySessionMeasurement::Options measurementOptions;
        measurementOptions.now = now;
        // A real collector that never reaches its first tick; the test publishes for it.
        measurementOptions.makeCollector = [this](const QString &adb, const QString &package, qint32 pid,
                                                  TelemetrySessionMeasurement::Publish publish) {
            // Copied before publish is moved into the collector below. There is one entry per
            // collector made, so the list's size tells a test how many times measuring has
            // started.
            publishers.push_back(publish);
            CollectorCadence idle;
            idle.firstTickMinimum = idle.firstTickMaximum = 3600;
            return std::make_unique<PerformanceCollector>(adb, package, pid, std::move(publish),
                                                          TelemetrySessionMeasurement::collectorHost(DesktopHost::system()), ToolPaths(), idle);
        };
        auto measurement = std::make_unique<TelemetrySessionMeasurement>(
            std::make_unique<LauncherTelemetryService>(options), std::move(measurementOptions));
        // Taken before ownership passes to the model, so the pointer is valid only as long as the
        // model lives.
        this->measurement = measurement.get();
        auto model = makeModel(std::nullopt, std::move(measurement));
        model->windowPresented(); // as the window does once its first frame is on screen
        return model;
    }

    // Publishes from another thread, as a collector does.
    static void publishFromElsewhere(const TelemetrySessionMeasurement::Publish &publish, qint64 residentMB)
    {
        // Joining first keeps the captured references valid, but the sample's effect on the
        // uploads may still come later.
        std::thread([&] { publish(sampleWithResidentMB(residentMB)); }).join();
    }

    QList<QJsonObject> eventsNamed(const QString &name) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &event : events)
            if (event.value(QStringLiteral("event")).toString() == name)
                found << event;
        return found;
    }

    // The newest uploaded revision of the performance event, as one object.
    QJsonObject lastPerformance() const
    {
        const QList<QJsonObject> revisions = eventsNamed(QStringLiteral("game_session_performance"));
        return revisions.isEmpty() ? QJsonObject() : revisions.last();
    }
    static QJsonObject snapshotOf(const QJsonObject &event)
    {
        // Finds the snapshot by its segments member, whatever key it sits under. Without one the
        // result is an empty object, whose values read as 0, so a polling condition simply stays
        // false.
        for (auto it = event.begin(); it != event.end(); ++it)
            if (it->isObject() && it->toObject().contains(QStringLiteral("segments")))
                return it->toObject();
        return {};
    }

    std::atomic<qint64> clock{QDateTime(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC).toSecsSinceEpoch()};
    bool answerMessages = true;
    QList<QByteArray> messageTriggers;
    QList<QJsonObject> events;
    std::vector<TelemetrySessionMeasurement::Publish> publishers;
    // Declared after the flag and lists its handler uses: members are built in this order and
    // destroyed in reverse, so that state outlasts the server.
    TestHttpServer api;
    TelemetrySessionMeasurement *measurement = nullptr;
};

TEST_F(MeasurementTest, AMeasuredSessionKeepsItsFirstStartAndFirstEndReasonAndDropsAStaleSample)
{
    // Has to be set before the model is made, since makeMeasuredModel already triggers the first
    // message request.
    answerMessages = false;
    writeRuntimeScript();
    auto model = makeMeasuredModel();
    model->windowPresented(); // the start-up announcement is asked for once only
    ASSERT_NO_FATAL_FAILURE(installAndWait(*model));
    ASSERT_TRUE(model->shouldShowTelemetryNotice());
    model->completeTelemetryNotice(true);
    EXPECT_TRUE(model->extendedDiagnosticsEnabled());
    EXPECT_FALSE(model->shouldShowTelemetryNotice());

    const QString end = work.filePath(QStringLiteral("session-end"));
    // Both variables must be in place before play() starts the runtime script.
    qputenv("MODEL_SESSION", "ready-twice");
    qputenv("MODEL_SESSION_END", end.toUtf8());
    const qint64 start = clock.load();
    model->play();
    ASSERT_TRUE(waitUntil([&] { return publishers.size() == 1; }, 20s)) << model->status().toStdString();
    EXPECT_EQ(model->mode(), Mode::playing);

    // The game reports ready again later: a second collector replaces the first.
    clock += 1000;
    // The clock is now 1000 seconds past the first ready, so a session counted from this one would
    // end up at 2000 seconds instead of 3000.
    writeFile(end + ".ready", {});
    ASSERT_TRUE(waitUntil([&] { return publishers.size() == 2; }, 20s));
    // The late sample is the larger one on purpose: if it were accepted, the peak would become 900
    // and background_skipped 2.
    publishFromElsewhere(publishers[1], 700);
    publishFromElsewhere(publishers[0], 900); // the stopped collector's sample arrives late
    ASSERT_TRUE(waitUntil([&] { return snapshotOf(lastPerformance()).value("peak_resident_mb").toInt() == 700; }, 10s))
        << QJsonDocument(lastPerformance()).toJson().toStdString();

    // The game closes; the stop that follows must not change the reason.
    clock = start + 3000;
    // Written only after the clock has moved, so the end of the session falls at start + 3000.
    writeFile(end, {});
    ASSERT_TRUE(waitUntil([&] { return model->mode() == Mode::ready && !model->isGameRunning(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return !eventsNamed("game_session_diagnostics").isEmpty()
                                        && snapshotOf(lastPerformance()).value("status") == "game_exit"; }, 10s))
        << QJsonDocument(lastPerformance()).toJson().toStdString();
    // The condition never holds, so this just lets 500 ms pass for a duplicate event or a changed
    // reason to arrive before the exact counts below.
    waitUntil([] { return false; }, 500ms);
    qunsetenv("MODEL_SESSION_END");

    const QJsonObject snapshot = snapshotOf(lastPerformance());
    EXPECT_EQ(snapshot.value("status").toString(), "game_exit");
    EXPECT_EQ(snapshot.value("peak_resident_mb").toInt(), 700);
    EXPECT_EQ(snapshot.value("background_skipped").toInt(), 1);
    const QList<QJsonObject> summaries = eventsNamed("game_session_summary");
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].value("duration_seconds").toInteger(), 3000); // from the first ready
    EXPECT_EQ(eventsNamed("first_game_session").size(), 1);
    EXPECT_EQ(eventsNamed("game_session_diagnostics").size(), 1);
    EXPECT_EQ(messageTriggers, (QList<QByteArray>{"launcher_started", "game_closed"}));
    EXPECT_FALSE(model->announcement().has_value());
}

TEST_F(MeasurementTest, FourAnnouncementsWaitBehindTheOneShownAndTheFifthIsDropped)
{
    auto model = makeMeasuredModel();
    ASSERT_TRUE(waitUntil([&] { return model->announcement().has_value(); }, 10s));
    EXPECT_EQ(model->announcement()->id, "m0");
    EXPECT_EQ(model->announcementValue().toMap().value("title").toString(), "Set 18");

    for (int i = 1; i <= 5; ++i) {
        // The start-up request is already in the list, so request i makes i + 1 triggers: for i =
        // 2, three triggers and two waiting. The fifth cannot lengthen the queue, so only its
        // request is awaited.
        measurement->requestAnnouncement(LauncherMessageTrigger::gameClosed);
        // One at a time, so they arrive in the order asked.
        ASSERT_TRUE(waitUntil([&] { return messageTriggers.size() == i + 1 && (i == 5 || model->pendingAnnouncements().size() == i); }, 10s));
    }
    // Gives the reply carrying m5 time to arrive; checking at once could pass before it was
    // handled.
    waitUntil([] { return false; }, 500ms);
    ASSERT_EQ(model->pendingAnnouncements().size(), 4);
    EXPECT_EQ(model->announcement()->id, "m0");

    QStringList shown;
    // Each dismissal brings up the next waiting announcement, so the loop ends once the queue is
    // used up.
    while (model->announcement()) {
        shown << model->announcement()->id;
        model->dismissAnnouncement();
    }
    EXPECT_EQ(shown, (QStringList{"m0", "m1", "m2", "m3", "m4"}));
    EXPECT_TRUE(model->pendingAnnouncements().isEmpty());
}
} // namespace

TEST(LauncherWebApi, TheBaseURLIsTheWebsitesUnlessADevelopmentBuildIsPointedElsewhere)
{
    qunsetenv("KESTRELYN_API_BASE_URL");
    EXPECT_EQ(KestrelynIdentity::apiBaseURL(),
              QUrl("https://" + KestrelynIdentity::websiteHost() + "/kestrelyn/api/"));
    qputenv("KESTRELYN_API_BASE_URL", "https://127.0.0.1:8443/kestrelyn/api/");
    const QUrl overridden = KestrelynIdentity::apiBaseURL();
    // Cleared before the comparison, so that the else branch reads the default address again.
    // Builds other than development ones are expected to ignore the variable.
    qunsetenv("KESTRELYN_API_BASE_URL");
    if (KestrelynIdentity::isDevelopmentBuild())
        EXPECT_EQ(overridden, QUrl("https://127.0.0.1:8443/kestrelyn/api/"));
    else
        EXPECT_EQ(overridden, KestrelynIdentity::apiBaseURL());
}
