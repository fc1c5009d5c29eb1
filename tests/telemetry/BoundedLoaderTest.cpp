/*
 * Checks the loader over plain HTTP on the loopback address: how many bytes it accepts, how it
 * treats HTTP statuses, and how it reports connections that give no usable answer. loadNow() turns
 * the asynchronous completion into a return value and checks that it came exactly once. Each test
 * starts a server whose handler chooses the reply, builds the address with urlOf() and examines
 * the result.
 */
#include "SafeBoundedDataLoader.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {
// The timeout is set on the request itself and must stay well below the 15 seconds waited here, so
// that the loader reports the failure before the wait gives up.
BoundedLoadResult loadNow(const QUrl &url, qint64 maximumBytes, int timeoutMs = 5000)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // The completion shares ownership of both values, so one that arrives after this function has
    // returned still writes to live memory.
    auto result = std::make_shared<std::optional<BoundedLoadResult>>();
    auto calls = std::make_shared<std::atomic_int>(0);
    SafeBoundedDataLoader::load(BoundedRequest::get(request), maximumBytes, [result, calls](const BoundedLoadResult &answer) {
        ++*calls;
        *result = answer;
    });
    EXPECT_TRUE(waitUntil([&] { return calls->load() > 0; }, std::chrono::seconds(15)));
    // A second completion would show up here.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(calls->load(), 1);
    if (*result)
        return **result;
    // Reached only when no result was stored. The caller then gets a failure instead of a default
    // result that could pass for an answer.
    BoundedLoadResult none;
    none.error = SafeBoundedDataLoaderError::transport;
    return none;
}

QUrl urlOf(const TestHttpServer &server, const char *path)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(QString::fromLatin1(path)));
}
} // namespace

TEST(BoundedLoader, ByteLimitHoldsWithAndWithoutAnAnnouncedLength)
{
    // The limit is inclusive: with 16384 allowed, 16384 bytes pass and 16385 fail. Without an
    // announced length only the bytes received can reveal the size. An empty body is a success,
    // not an error.
    const struct {
        qint64 size;
        bool announced;
        bool accepted;
    } cases[] = {{16384, true, true}, {16384, false, true}, {16385, true, false}, {16385, false, false},
                 {2 * 1024 * 1024 + 1, false, false}, {0, true, true}};
    for (const auto &c : cases) {
        // The handler holds c by reference, which works because the server is destroyed at the end
        // of each round, before c moves on.
        TestHttpServer server([&](const QByteArray &, const QByteArray &) {
            TestHttpServer::Reply reply = TestHttpServer::json(QByteArray(c.size, 'x'));
            reply.announceLength = c.announced;
            return reply;
        });
        const BoundedLoadResult result = loadNow(urlOf(server, "/body"), 16384);
        EXPECT_EQ(result.succeeded(), c.accepted) << c.size << (c.announced ? " announced" : " unannounced");
        if (c.accepted)
            EXPECT_EQ(result.body.size(), c.size);
        else
            EXPECT_EQ(result.error, SafeBoundedDataLoaderError::responseTooLarge);
    }
}

TEST(BoundedLoader, EveryHttpStatusIsAnAnswerAndRedirectsAreNotFollowed)
{
    TestHttpServer server([](const QByteArray &path, const QByteArray &) {
        TestHttpServer::Reply reply;
        if (path == "/moved") {
            // A loader that followed this would ask for "/target", get the 500 of the last branch
            // and leave a fourth path in the server's list.
            reply.status = 302;
            reply.headers = {{"Location", "/target"}, {"Set-Cookie", "session=1"}};
        } else if (path == "/empty") {
            reply.status = 204;
        } else {
            reply = TestHttpServer::json("{\"error\":1}", 500);
        }
        return reply;
    });
    const BoundedLoadResult moved = loadNow(urlOf(server, "/moved"), 1024);
    ASSERT_TRUE(moved.succeeded()) << moved.errorText.toStdString();
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(loadNow(urlOf(server, "/empty"), 1024).status, 204);
    const BoundedLoadResult failed = loadNow(urlOf(server, "/broken"), 1024);
    // Success means that an HTTP answer arrived, whatever its status, and the body of a 500 is
    // kept for the caller.
    ASSERT_TRUE(failed.succeeded());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "{\"error\":1}");
    EXPECT_EQ(failed.mimeType(), QStringLiteral("application/json"));
    // Compares the complete list in order, so a repeated or additional request fails as well.
    EXPECT_EQ(server.requestedPaths(), (QList<QByteArray>{"/moved", "/empty", "/broken"}));
    // The cookie the redirect set is never sent back.
    EXPECT_FALSE(server.requestHeads().last().toLower().contains("cookie"));
}

TEST(BoundedLoader, SilenceAndNonsenseEndInFailures)
{
    TestHttpServer server([](const QByteArray &path, const QByteArray &) {
        TestHttpServer::Reply reply;
        if (path == "/silent")
            reply.never = true;
        else
            reply.raw = "SSH-2.0-not-http\r\n\r\n";
        return reply;
    });
    // With 300 ms instead of the default 5000 the transfer timeout ends this load quickly.
    const BoundedLoadResult silent = loadNow(urlOf(server, "/silent"), 1024, 300);
    EXPECT_EQ(silent.error, SafeBoundedDataLoaderError::transport);
    const BoundedLoadResult garbage = loadNow(urlOf(server, "/garbage"), 1024);
    EXPECT_FALSE(garbage.succeeded()) << garbage.status;
    EXPECT_EQ(garbage.error, SafeBoundedDataLoaderError::transport) << garbage.errorText.toStdString();
    // Nothing listens here any more.
    const quint16 closedPort = [] {
        // Listening without a port number lets the system pick a free one. The probe closes when
        // the lambda returns, after its port has been read, so the connection below finds no
        // listener.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }();
    EXPECT_EQ(loadNow(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), 1024).error,
              SafeBoundedDataLoaderError::transport);
}
