/*
 * Runs LauncherTelemetryService against a local TLS server, from the request to the finished
 * announcement. A fetch goes from the service through the loader given in options(), which
 * redirects it to the local server, and route() answers with the `message` or `picture` the test
 * has set. Both fields are read anew for each request, so a test can change them between fetches.
 * Server and service share the test's thread, so fetchFrom() has to spin the event loop while it
 * waits.
 */
#include "AnnouncementPictures.h"
#include "LauncherTelemetryService.h"
#include "TestHttpServer.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
const QUrl apiBase(QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));

// The arguments are pasted in without JSON escaping, so they must not contain quotes or
// backslashes. An empty `imageUrl` leaves the key out instead of sending an empty string.
QByteArray messageJson(const char *id, bool showOnce, const QByteArray &imageUrl = QByteArray(),
                       const char *trigger = "launcher_started")
{
    QByteArray json = QByteArray("{\"schema_version\":1,\"id\":\"") + id + "\",\"trigger\":\"" + trigger
        + "\",\"title\":\"Set 18\",\"text\":\"Now live.\",\"show_once\":" + (showOnce ? "true" : "false");
    if (!imageUrl.isEmpty())
        json += ",\"image_url\":\"" + imageUrl + "\"";
    return json + "}";
}

// The web API answered by a local TLS server: requests for api.kestrelyn.test go to it, the
// way an address mapping would send them, so the URLs stay as in production.
class AnnouncementService : public ::testing::Test {
protected:
    AnnouncementService()
        : server([this](const QByteArray &path, const QByteArray &) { return route(path); }, localhostTls()),
          service(options(QStringLiteral("defaults.ini"), &AnnouncementPictures::decode))
    {
    }

    // Pictures decoded by `decodePicture`, as the launcher decodes them.
    LauncherTelemetryService::Options options(const QString &defaultsName, AnnouncementPictureDecoder decodePicture)
    {
        LauncherTelemetryService::Options options{
            apiBase, QStringLiteral("1.2.3"), QStringLiteral("7"), defaults.filePath(defaultsName), LauncherTelemetryDevice(),
            [this](const BoundedRequest &request, qint64 limit, SafeBoundedDataLoader::Completion done) {
                // Works on a copy and changes only the host and port, so path, query and headers
                // reach the server as the service made them. The service itself never sees
                // localhost, and image URLs are still judged against `apiBase`.
                BoundedRequest mapped = request;
                QUrl url = request.request.url();
                url.setHost(QStringLiteral("localhost"));
                url.setPort(server.port());
                mapped.request.setUrl(url);
                SafeBoundedDataLoader::load(mapped, limit, std::move(done));
            }};
        // The decoder may be empty, in which case the service delivers messages without pictures.
        options.decodePicture = std::move(decodePicture);
        return options;
    }

    TestHttpServer::Reply route(const QByteArray &path)
    {
        // Whatever lies outside the image folder gets the message, so a request for an unexpected
        // path is not answered with an error; tests notice it through requestedPaths().
        if (path.startsWith("/kestrelyn/api/v1/images/"))
            return picture;
        return message;
    }

    std::optional<LauncherAnnouncement> fetch(LauncherMessageTrigger trigger = LauncherMessageTrigger::launcherStarted)
    {
        return fetchFrom(service, trigger);
    }

    // Static and given the service, so that a test can also fetch through a service of its own.
    static std::optional<LauncherAnnouncement> fetchFrom(LauncherTelemetryService &service,
                                                         LauncherMessageTrigger trigger = LauncherMessageTrigger::launcherStarted)
    {
        bool done = false;
        std::optional<LauncherAnnouncement> result;
        service.fetchAnnouncement(trigger, [&](const std::optional<LauncherAnnouncement> &announcement) {
            // Fails the test if the completion runs a second time before the wait is over.
            EXPECT_FALSE(done);
            done = true;
            result = announcement;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
        return result;
    }

    // The order of these members matters: they are built from top to bottom, and building
    // `service` calls options(), which already needs `defaults`. The replies come before `server`,
    // whose handler reads them.
    QTemporaryDir defaults;
    TestHttpServer::Reply message = TestHttpServer::json(messageJson("welcome", false));
    TestHttpServer::Reply picture;
    TestHttpServer server;
    LauncherTelemetryService service;
};
} // namespace

TEST_F(AnnouncementService, DeliversAValidMessageAskedForWithTriggerAndVersion)
{
    const auto announcement = fetch();
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->id, QStringLiteral("welcome"));
    EXPECT_EQ(announcement->title, QStringLiteral("Set 18"));
    EXPECT_TRUE(announcement->image.isNull());
    // ASSERT, because first() must not be called on an empty list.
    ASSERT_EQ(server.requestedPaths().size(), 1);
    EXPECT_EQ(server.requestedPaths().first(), "/kestrelyn/api/v1/messages?trigger=launcher_started&version=1.2.3");
    EXPECT_TRUE(server.requestHeads().first().contains("Accept: application/json"));
    EXPECT_TRUE(server.requestHeads().first().startsWith("GET "));
}

TEST_F(AnnouncementService, AnyDoubtfulAnswerMeansNoAnnouncement)
{
    // Replaces the whole header list, so the reply carries exactly one Content-Type, which may be
    // empty.
    const auto withType = [](const QByteArray &type) {
        TestHttpServer::Reply reply = TestHttpServer::json(messageJson("welcome", false));
        reply.headers = {{"Content-Type", type}};
        return reply;
    };
    // The 500 and 302 rows carry a perfectly valid message, so only their status can be the reason
    // for refusing them. The "too large" body is 16,385 bytes, one more than 16 x 1024. The first
    // row shows that the content type is compared without regard to case and may have parameters.
    const struct {
        const char *name;
        TestHttpServer::Reply reply;
        bool shown;
    } cases[] = {
        {"json with charset", withType("Application/JSON; charset=utf-8"), true},
        {"plain text", withType("text/plain"), false},
        {"no type", withType(QByteArray()), false},
        {"no content", TestHttpServer::json(QByteArray(), 204), false},
        {"server error", TestHttpServer::json(messageJson("welcome", false), 500), false},
        {"redirect", [] {
             TestHttpServer::Reply reply = TestHttpServer::json(messageJson("welcome", false), 302);
             reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/kestrelyn/api/v1/messages")));
             return reply;
         }(), false},
        {"other trigger", TestHttpServer::json(messageJson("welcome", false, QByteArray(), "game_closed")), false},
        {"too large", TestHttpServer::json(QByteArray(16385, ' ')), false},
        {"not a message", TestHttpServer::json("{\"schema_version\":1}"), false},
    };
    for (const auto &c : cases) {
        // These messages are not show-once, so the id "welcome" can repeat in every row without an
        // earlier delivery hiding a later one.
        message = c.reply;
        EXPECT_EQ(fetch().has_value(), c.shown) << c.name;
    }
}

TEST_F(AnnouncementService, PicturesLoadOnlyFromTheImageFolderAndOnlyWhenSound)
{
    // The URL names the production host, as the real API would; the loader in options() sends the
    // picture request to the local server as well.
    message = TestHttpServer::json(messageJson("art", false, "https://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png"));
    picture.headers = {{"Content-Type", "image/png"}};
    picture.body = TestPictures::png(QSize(300, 200));
    auto announcement = fetch();
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->image.size(), QSize(300, 200));
    EXPECT_EQ(AnnouncementPictures::image(announcement->image).size(), QSize(300, 200));

    // A picture that fails its checks still leaves the message.
    picture.headers = {{"Content-Type", "image/gif"}};
    picture.body = TestPictures::gif();
    announcement = fetch();
    ASSERT_TRUE(announcement);
    EXPECT_TRUE(announcement->image.isNull());

    // A picture outside the folder is never even asked for.
    message = TestHttpServer::json(messageJson("art", false, "https://api.kestrelyn.test/elsewhere/set18.png"));
    // The server's list keeps growing over the whole test, so only the difference counts: exactly
    // one more request, the one for the message.
    const qsizetype before = server.requestedPaths().size();
    announcement = fetch();
    ASSERT_TRUE(announcement);
    EXPECT_TRUE(announcement->image.isNull());
    EXPECT_EQ(server.requestedPaths().size(), before + 1);
}

TEST_F(AnnouncementService, ShowOnceMessagesAreRememberedWhenHandedOver)
{
    message = TestHttpServer::json(messageJson("once", true));
    // The first fetch delivers the message and stores its id, so the second finds the id and
    // delivers nothing, although the server sends the same answer.
    EXPECT_TRUE(fetch());
    EXPECT_FALSE(fetch());
    message = TestHttpServer::json(messageJson("always", false));
    EXPECT_TRUE(fetch());
    EXPECT_TRUE(fetch());
    // Opens the settings file that options() named for the service. The list holds "once" alone: a
    // message without show_once leaves no trace in it.
    const QSettings stored(defaults.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    EXPECT_EQ(stored.value(LauncherTelemetryService::shownMessagesKey).toStringList(), QStringList{QStringLiteral("once")});
}

TEST_F(AnnouncementService, AStoredMemoryOfTheWrongTypeCountsAsEmpty)
{
    {
        // The inner block ends before the first fetch because QSettings writes its changes out
        // when it is destroyed.
        QSettings stored(defaults.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        stored.setValue(LauncherTelemetryService::shownMessagesKey, 42);
    }
    message = TestHttpServer::json(messageJson("once", true));
    // The number must neither block the message nor survive: the second fetch is empty only if a
    // proper list has taken its place.
    EXPECT_TRUE(fetch());
    EXPECT_FALSE(fetch());
}

TEST_F(AnnouncementService, WithoutAPictureDecoderTheMessageComesAloneAndNoPictureIsAskedFor)
{
    // Message and picture are the same as in the picture test above, where they load, so the
    // missing decoder is the only reason for no image here.
    message = TestHttpServer::json(messageJson("art", false, "https://api.kestrelyn.test/kestrelyn/api/v1/images/set18.png"));
    picture.headers = {{"Content-Type", "image/png"}};
    picture.body = TestPictures::png(QSize(300, 200));
    // A settings file of its own keeps this service's memory apart from the fixture's; the server
    // is shared.
    LauncherTelemetryService plain(options(QStringLiteral("plain.ini"), {}));
    const qsizetype before = server.requestedPaths().size();
    const auto announcement = fetchFrom(plain);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->id, QStringLiteral("art"));
    EXPECT_TRUE(announcement->image.isNull());
    ASSERT_EQ(server.requestedPaths().size(), before + 1); // the message only
    EXPECT_TRUE(server.requestedPaths().last().startsWith("/kestrelyn/api/v1/messages?"));
}
