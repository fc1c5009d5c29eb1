/*
 * Checks how the sign-in page's DevTools target is found, how the repair script is run over its
 * WebSocket and how the result is read, with failures told apart by the kind or text of a
 * RepairError. A real Chromium shows that the repair changes the page. FakeDevTools serves a
 * target list and replies that the test chooses, and SilentDevTools stops answering at a given
 * depth. What a test sets on FakeDevTools counts from the next request, so the list and the answer
 * are set before the repair is called.
 */
#include "HeadlessChromium.h"
#include "RiotLoginDevTools.h"
#include "SilentDevTools.h"
#include "TestSupport.h"
#include "WorkQueue.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Runs the action and hands back the RepairError it threw, so kind and text can be checked in one
// expression. Other exceptions pass through to the test framework. An action that throws nothing
// fails the test here.
RepairError failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const RepairError &error) {
        return error;
    }
    ADD_FAILURE() << "no RepairError";
    // ADD_FAILURE does not leave the function, so something still has to be returned.
    return RepairError::system(QStringLiteral("none"));
}

// The wrappers' state read back over the protocol, apart from the repair itself.
QJsonObject pageState(quint16 port)
{
    CDPConnection connection;
    connection.start(RiotLoginDevTools::chooseTarget(RiotLoginDevTools::fetchTargets(port)));
    // returnByValue makes Chromium send the object's members; without it the reply holds only a
    // reference to an object in the page.
    const auto reply = connection.call(
        QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"),
          QStringLiteral("(() => { const w = Array.from(document.querySelectorAll('.field__input--animate'));"
                         " return { animations: w.reduce((n, e) => n + e.getAnimations().length, 0),"
                         " opacity: w.map((e) => getComputedStyle(e).opacity).join(','),"
                         " user: document.querySelector('input[name=\"username\"]').value,"
                         " styles: document.querySelectorAll('#tft-stable-login-fields').length }; })()")},
         {QStringLiteral("returnByValue"), true}});
    connection.close();
    // The protocol's result holds the evaluation's result, which holds the value. If a level is
    // missing the object comes out empty and its counts read as 0.
    return reply[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")].toObject();
}

// A DevTools endpoint of the test's own: the target list over HTTP, and a WebSocket whose
// answers the test chooses. It serves on a thread of its own, since the repair blocks the
// thread that calls it.
class FakeDevTools {
public:
    // How serve() answers a list request: with the body that was set, not at all, a byte at a
    // time, or with far more data than a list needs.
    enum class ListMode { body, silent, slow, huge };
    using Answer = std::function<QList<QByteArray>(const QJsonObject &)>;

    // The servers are created on the queue's thread, so their signals are handled there. sync
    // returns when that is done, so both ports are known before the test can ask for them.
    FakeDevTools()
    {
        m_queue.sync([this] {
            m_http = std::make_unique<QTcpServer>();
            m_socketServer = std::make_unique<QWebSocketServer>(QStringLiteral("fake-devtools"), QWebSocketServer::NonSecureMode);
            // No port is given, so the system picks a free one and several endpoints can run side
            // by side.
            EXPECT_TRUE(m_http->listen(QHostAddress::LocalHost));
            EXPECT_TRUE(m_socketServer->listen(QHostAddress::LocalHost));
            m_port = m_http->serverPort();
            m_socketPort = m_socketServer->serverPort();
            QObject::connect(m_http.get(), &QTcpServer::newConnection, [this] {
                // One signal can stand for several waiting connections, so they are taken until
                // none is left.
                while (QTcpSocket *client = m_http->nextPendingConnection())
                    serve(client);
            });
            QObject::connect(m_socketServer.get(), &QWebSocketServer::newConnection, [this] {
                while (QWebSocket *client = m_socketServer->nextPendingConnection()) {
                    QObject::connect(client, &QWebSocket::textMessageReceived, client, [this, client](const QString &text) {
                        const auto request = QJsonDocument::fromJson(text.toUtf8()).object();
                        Answer answer;
                        {
                            // The answer is copied under the lock and called after it. An answer
                            // that calls a setter or requests() would otherwise block on the mutex
                            // its own thread holds.
                            QMutexLocker lock(&m_lock);
                            ++m_requests;
                            answer = m_answer;
                        }
                        // Replies go out in the order of the list; an empty list leaves the
                        // request unanswered.
                        for (const QByteArray &reply : answer(request))
                            client->sendTextMessage(QString::fromUtf8(reply));
                    });
                    // deleteLater, because the socket is still inside its own signal when this
                    // runs.
                    QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
                }
            });
        });
    }
    // The servers belong to the queue's thread, so they are destroyed there, while m_queue still
    // runs.
    ~FakeDevTools()
    {
        m_queue.sync([this] {
            m_http.reset();
            m_socketServer.reset();
        });
    }

    quint16 port() const { return m_port; }
    QString socketUrl() const { return QStringLiteral("ws://127.0.0.1:%1/devtools/page/1").arg(m_socketPort); }
    // Not used by itself: a test passes it to setListBody() to lead the repair to this endpoint's
    // own WebSocket.
    QByteArray pageList() const
    {
        return QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"%1"}])").arg(socketUrl()).toUtf8();
    }

    void setListMode(ListMode mode)
    {
        QMutexLocker lock(&m_lock);
        m_listMode = mode;
    }
    void setListBody(const QByteArray &body)
    {
        QMutexLocker lock(&m_lock);
        m_listBody = body;
    }
    void setAnswer(Answer answer)
    {
        QMutexLocker lock(&m_lock);
        m_answer = std::move(answer);
    }
    // Counts messages on the WebSocket, not HTTP requests for the list.
    int requests()
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

private:
    void serve(QTcpSocket *client)
    {
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
            // The blank line ends the request's header. The path is not looked at, so any request
            // gets the list.
            if (!client->readAll().contains("\r\n\r\n"))
                return;
            ListMode listMode;
            QByteArray listBody;
            {
                QMutexLocker lock(&m_lock);
                listMode = m_listMode;
                listBody = m_listBody;
            }
            // The connection stays open, so the client sees no disconnect and has to give up by
            // its own time limit.
            if (listMode == ListMode::silent)
                return;
            if (listMode == ListMode::slow) {
                // At one byte every 100 ms the promised 100000 bytes would take 10000 s. Data
                // keeps coming but the body is not complete in time, so a limit that started again
                // with each byte would not end the wait.
                client->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
                // A child of the client, so the timer stops and goes when the connection does.
                auto *drip = new QTimer(client);
                QObject::connect(drip, &QTimer::timeout, client, [client] { client->write("["); });
                drip->start(100);
                return;
            }
            if (listMode == ListMode::huge) {
                // 104857600 is 100 * 1024 * 1024, the amount at which the loop below stops.
                client->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n");
                // Shared, because the connected copy of the lambda and the direct call have to
                // advance the same count, which must also outlive this function.
                auto sent = std::make_shared<qint64>(0);
                auto more = [client, sent] {
                    // A block of 1 MiB is added only while less than 4 MiB waits, so the queue
                    // stays under 5 MiB. If the client stops reading, no more is produced.
                    while (client->bytesToWrite() < 4 * 1024 * 1024 && *sent < 100 * 1024 * 1024) {
                        client->write(QByteArray(1024 * 1024, ' '));
                        *sent += 1024 * 1024;
                    }
                };
                QObject::connect(client, &QTcpSocket::bytesWritten, client, more);
                more();
                return;
            }
            client->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(listBody.size()) + "\r\n\r\n" + listBody);
            // Closes only after the bytes already queued have been sent, so the body is not cut
            // short.
            client->disconnectFromHost();
        });
    }

    // Declared first and so destroyed last, after the members that live on its thread.
    WorkQueue m_queue{QStringLiteral("fake-devtools")};
    std::unique_ptr<QTcpServer> m_http;                 // on m_queue
    std::unique_ptr<QWebSocketServer> m_socketServer;   // on m_queue
    // Both ports are set once in the constructor and only read after that, so they need no lock.
    quint16 m_port = 0;
    quint16 m_socketPort = 0;
    // Guards the members below, which the test's thread and the queue's thread share.
    QMutex m_lock;
    ListMode m_listMode = ListMode::body;
    QByteArray m_listBody;
    // By default no request is answered; WaitsAreBounded relies on this for the reply that never
    // comes.
    Answer m_answer = [](const QJsonObject &) { return QList<QByteArray>(); };
    int m_requests = 0;
};

// Completes a reply with the id of its request. The id has to match, as a reply with another one
// is skipped as stale.
QByteArray reply(const QJsonObject &request, const QJsonObject &members)
{
    QJsonObject object = members;
    object[QStringLiteral("id")] = request[QStringLiteral("id")];
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Nests the three counts the way a Runtime.evaluate reply does, result, result, value. The id is
// left out; reply() adds it when the object is sent.
QJsonObject scriptValue(int fields, int wrappers, int remaining)
{
    return {{QStringLiteral("result"),
             QJsonObject{{QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                      {QStringLiteral("value"), QJsonObject{{QStringLiteral("fields"), fields},
                                                                            {QStringLiteral("wrappers"), wrappers},
                                                                            {QStringLiteral("remainingAnimations"), remaining}}}}}}}};
}
}

TEST(LoginDevTools, RealChromiumSignInPageIsRepaired)
{
    QTemporaryDir folder;
    HeadlessChromium chromium(HeadlessChromium::writeSignInPage(folder.path()));
    // The page may still be loading when the endpoint opens.
    QJsonObject before;
    // Up to 50 tries with 100 ms between them, so about 5 s or more for the page to load. Two
    // animations, one for each field wrapper, mean that it is ready. Errors on the way are
    // ignored: the object then keeps its last state, and the assertion after the loop decides.
    for (int attempt = 0; attempt < 50; ++attempt) {
        try {
            before = pageState(chromium.port());
            if (before[QStringLiteral("animations")].toInt() == 2)
                break;
        } catch (const RepairError &) {
        }
        QThread::msleep(100);
    }
    ASSERT_EQ(before[QStringLiteral("animations")].toInt(), 2) << "the page's entry animations never ran";
    EXPECT_EQ(before[QStringLiteral("styles")].toInt(), 0);

    const RepairResult result = RiotLoginDevTools::repairAt(chromium.port());
    // Two fields, two wrappers and no animation remaining.
    EXPECT_EQ(result, (RepairResult{2, 2, 0}));

    const QJsonObject after = pageState(chromium.port());
    EXPECT_EQ(after[QStringLiteral("animations")].toInt(), 0);
    // One value for each wrapper: without its animation a field has to end up fully visible, not
    // stuck at the opacity it started from.
    EXPECT_EQ(after[QStringLiteral("opacity")].toString(), QStringLiteral("1,1"));
    // What was in the user name field is still there after the repair.
    EXPECT_EQ(after[QStringLiteral("user")].toString(), QStringLiteral("summoner"));
    EXPECT_EQ(after[QStringLiteral("styles")].toInt(), 1);

    // A second run finds nothing left to do and adds no second style sheet.
    EXPECT_EQ(RiotLoginDevTools::repairAt(chromium.port()), (RepairResult{2, 2, 0}));
    EXPECT_EQ(pageState(chromium.port())[QStringLiteral("styles")].toInt(), 1);
}

TEST(LoginDevTools, TargetChoiceTable)
{
    using RiotLoginDevTools::chooseTarget;
    using RiotLoginDevTools::decodeTargets;
    // The page wins although the iframe comes first and has a usable address as well.
    EXPECT_EQ(chooseTarget(decodeTargets(R"([{"type":"iframe","webSocketDebuggerUrl":"ws://127.0.0.1:1/a"},
                                             {"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:1/b"}])")),
              QUrl(QStringLiteral("ws://127.0.0.1:1/b")));
    // A page without a socket address is passed over, and a target of another type that has one is
    // taken.
    EXPECT_EQ(chooseTarget(decodeTargets(R"([{"type":"page"},{"type":"worker","webSocketDebuggerUrl":"ws://127.0.0.1:1/w"}])")),
              QUrl(QStringLiteral("ws://127.0.0.1:1/w")));
    EXPECT_EQ(failureOf([] { chooseTarget(decodeTargets("[]")); }).description(),
              QStringLiteral("WebView DevTools target is not ready"));
    EXPECT_EQ(failureOf([] { chooseTarget(decodeTargets(R"([{"type":"page"}])")); }).kind(),
              RepairError::Kind::missingTarget);
    // An address that does not parse counts the same as none.
    EXPECT_EQ(failureOf([] { chooseTarget(decodeTargets(R"([{"type":"page","webSocketDebuggerUrl":"::not a url"}])")); })
                  .kind(),
              RepairError::Kind::missingTarget);
    // A list of the wrong shape, an object instead of an array or a number as the type, fails in
    // decoding and is reported as another kind than a list without a usable target.
    EXPECT_EQ(failureOf([] { decodeTargets(R"({"type":"page"})"); }).kind(), RepairError::Kind::system);
    EXPECT_EQ(failureOf([] { decodeTargets(R"([{"type":5}])"); }).kind(), RepairError::Kind::system);
}

TEST(LoginDevTools, ForwardOutputAndScriptResultTable)
{
    EXPECT_EQ(RiotLoginDevTools::forwardedPort(QStringLiteral("41234\n")), 41234);
    // Only plain digits within the port range pass: 0 and 70000 lie outside it, and "+80" is
    // refused although many number parsers would take it. The message repeats the output
    // unchanged, line feed included.
    for (const char *output : {"", "\n", "error: device offline\n", "0", "70000", "12ab", "-5", "+80"}) {
        const auto error = failureOf([&] { RiotLoginDevTools::forwardedPort(QString::fromUtf8(output)); });
        EXPECT_EQ(error.description(), QStringLiteral("invalid ADB forward: ") + QString::fromUtf8(output)) << output;
    }
    EXPECT_EQ(RiotLoginDevTools::readResult(scriptValue(2, 2, 1)), (RepairResult{2, 2, 1}));
    // An evaluation that returned no value at all is an invalid response, not three zeros.
    QJsonObject missing = scriptValue(2, 2, 0);
    missing[QStringLiteral("result")] = QJsonObject{{QStringLiteral("result"), QJsonObject{}}};
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::readResult(missing); }).kind(), RepairError::Kind::invalidResponse);
    QJsonObject fractional = scriptValue(2, 2, 0);
    // A count of 2.5 is refused and not cut down to 2.
    fractional[QStringLiteral("result")] = QJsonObject{
        {QStringLiteral("result"),
         QJsonObject{{QStringLiteral("value"), QJsonObject{{QStringLiteral("fields"), 2.5},
                                                           {QStringLiteral("wrappers"), 2},
                                                           {QStringLiteral("remainingAnimations"), 0}}}}}};
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::readResult(fractional); }).kind(), RepairError::Kind::invalidResponse);
    // Counts far outside an int are refused, not converted.
    QJsonObject huge = fractional;
    // Converting a double that does not fit the integer type is undefined in C++, so the range has
    // to be checked before the conversion. -1e19 is too large even for 64 bits.
    huge[QStringLiteral("result")] = QJsonObject{
        {QStringLiteral("result"),
         QJsonObject{{QStringLiteral("value"), QJsonObject{{QStringLiteral("fields"), 1e300},
                                                           {QStringLiteral("wrappers"), -1e19},
                                                           {QStringLiteral("remainingAnimations"), 0}}}}}};
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::readResult(huge); }).kind(), RepairError::Kind::invalidResponse);
    EXPECT_EQ(RepairError::incomplete(QStringLiteral("fields=2, wrappers=2, animations=1")).description(),
              QStringLiteral("login fields are not ready (fields=2, wrappers=2, animations=1)"));
}

TEST(LoginDevTools, ListWithoutPageTarget)
{
    FakeDevTools devTools;
    devTools.setListBody(R"([{"type":"page","url":"about:blank"}])");
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairAt(devTools.port()); }).kind(), RepairError::Kind::missingTarget);
    // Without a socket address the repair ends after the list, and no protocol message is sent.
    EXPECT_EQ(devTools.requests(), 0);
}

TEST(LoginDevTools, ErrorReplyWithoutMessage)
{
    FakeDevTools devTools;
    devTools.setListBody(devTools.pageList());
    devTools.setAnswer([](const QJsonObject &request) {
        // An event and a stale reply first: both are skipped.
        return QList<QByteArray>{R"({"method":"Runtime.executionContextCreated","params":{}})", R"({"id":99,"result":{}})",
                                 reply(request, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32000}}}})};
    });
    // The error has a code but no message, so a general text takes its place.
    const auto error = failureOf([&] { RiotLoginDevTools::repairAt(devTools.port()); });
    EXPECT_EQ(error.kind(), RepairError::Kind::protocolError);
    EXPECT_EQ(error.description(), QStringLiteral("unknown CDP error"));

    // Replaces the answer on the running endpoint; the next repair opens with a request that gets
    // this one.
    devTools.setAnswer([](const QJsonObject &request) {
        return QList<QByteArray>{reply(request, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Cannot find context")}}}})};
    });
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairAt(devTools.port()); }).description(), QStringLiteral("Cannot find context"));
}

TEST(LoginDevTools, ScriptResultIsReadFromTheEvaluateReply)
{
    FakeDevTools devTools;
    devTools.setListBody(devTools.pageList());
    QMutex methodsLock; // the endpoint answers on its own thread
    QStringList methods;
    devTools.setAnswer([&](const QJsonObject &request) {
        QMutexLocker lock(&methodsLock);
        methods << request[QStringLiteral("method")].toString();
        // Only the evaluate request is answered with counts. The reply to Runtime.enable has an
        // empty result, so taking the first reply for the script's would fail.
        if (request[QStringLiteral("method")] == QStringLiteral("Runtime.evaluate"))
            return QList<QByteArray>{reply(request, scriptValue(2, 2, 1))};
        return QList<QByteArray>{reply(request, {{QStringLiteral("result"), QJsonObject{}}})};
    });
    EXPECT_EQ(RiotLoginDevTools::repairAt(devTools.port()), (RepairResult{2, 2, 1}));
    // Held until the end of the test, as the list is shared with the endpoint's thread.
    QMutexLocker lock(&methodsLock);
    // Exactly these two requests in this order, with nothing sent after the evaluation.
    EXPECT_EQ(methods, (QStringList{QStringLiteral("Runtime.enable"), QStringLiteral("Runtime.evaluate")}));
}

TEST(LoginDevTools, WaitsAreBounded)
{
    FakeDevTools devTools;
    devTools.setListBody(devTools.pageList());
    QElapsedTimer clock;

    // A reply that never comes.
    clock.start();
    // No answer has been set yet, so the request is received and left without a reply.
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairAt(devTools.port()); }).kind(), RepairError::Kind::timeout);
    // The lower bound shows that the repair did wait for the reply and did not fail at once; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(clock.elapsed(), 3900);
    EXPECT_LT(clock.elapsed(), 9000);

    // Twenty other messages and still no reply.
    devTools.setAnswer([](const QJsonObject &) {
        // Each request brings 25 events, more than the twenty, and none has the id the repair
        // waits for.
        return QList<QByteArray>(25, QByteArray(R"({"method":"Log.entryAdded","params":{}})"));
    });
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairAt(devTools.port()); }).kind(), RepairError::Kind::timeout);

    // A target list that never answers, or answers a byte at a time.
    for (const auto mode : {FakeDevTools::ListMode::silent, FakeDevTools::ListMode::slow}) {
        devTools.setListMode(mode);
        clock.start();
        EXPECT_EQ(failureOf([&] { RiotLoginDevTools::fetchTargets(devTools.port()); }).kind(), RepairError::Kind::timeout);
        // In slow mode 9 s bring about 90 of the 100000 bytes, so the end must come from the time
        // limit and not from a finished body.
        EXPECT_LT(clock.elapsed(), 9000);
    }

    // A target list of 100 MB is cut off at the limit.
    devTools.setListMode(FakeDevTools::ListMode::huge);
    // Reported as an invalid response and not as a timeout: it is the size that ends the transfer.
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::fetchTargets(devTools.port()); }).kind(), RepairError::Kind::invalidResponse);
}

TEST(LoginDevTools, ForwardIsRemovedAfterEveryAttempt)
{
    FakeDevTools devTools;
    // An empty list can be fetched but has no target, so the attempt fails after its forward has
    // been made.
    devTools.setListBody("[]");
    QList<QStringList> calls;
    // Plays adb: a forward is answered with the endpoint's port and a line feed, a removal with
    // nothing.
    auto adb = [&](const QStringList &arguments) {
        calls << arguments;
        return arguments.contains(QStringLiteral("--remove")) ? QString() : QString::number(devTools.port()) + QLatin1Char('\n');
    };
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairProcess(adb, 4321); }).kind(), RepairError::Kind::missingTarget);
    // An ASSERT, since the next lines index into the list.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("forward"), QStringLiteral("tcp:0"),
                                     QStringLiteral("localabstract:webview_devtools_remote_4321")}));
    EXPECT_EQ(calls[1], (QStringList{QStringLiteral("forward"), QStringLiteral("--remove"),
                                     QStringLiteral("tcp:") + QString::number(devTools.port())}));

    // Nothing to remove when the forward itself gave no port.
    calls.clear();
    auto garbled = [&](const QStringList &arguments) {
        calls << arguments;
        return QStringLiteral("error: closed\n");
    };
    EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairProcess(garbled, 4321); }).description(),
              QStringLiteral("invalid ADB forward: error: closed\n"));
    // The forward is the only call; without a port there is no removal to name.
    EXPECT_EQ(calls.size(), 1);
}

TEST(LoginDevTools, AnEndpointThatAcceptsAndNeverAnswers)
{
    using Depth = SilentDevTools::Depth;
    // Left alone, an unanswered handshake ends with the wait's bound, as an unanswered list
    // or call does (above).
    {
        SilentDevTools endpoint(Depth::handshake);
        EXPECT_EQ(failureOf([&] { RiotLoginDevTools::repairAt(endpoint.port()); }).kind(), RepairError::Kind::timeout);
        // A single connection: the repair does not try the handshake again by itself.
        EXPECT_EQ(endpoint.socketConnections(), 1);
    }
    // Cancelled from another thread while it waits at each depth, the repair ends at once as
    // cancelled, not at its bound as timed out.
    for (const Depth depth : {Depth::targetList, Depth::handshake, Depth::protocolCall}) {
        SilentDevTools endpoint(depth);
        WaitCancellation cancellation;
        // A plain bool is enough: the canceller writes it and the test reads it only after the
        // join.
        bool reached = false;
        // The repair blocks the test's own thread, so another one has to watch the endpoint and
        // cancel.
        std::thread canceller([&] {
            reached = testsupport::waitUntil(
                [&] {
                    // For each depth, the sign that the repair has got there: a connection for the
                    // list, one for the socket, or a received call.
                    switch (depth) {
                    case Depth::targetList:
                        return endpoint.listConnections() > 0;
                    case Depth::handshake:
                        return endpoint.socketConnections() > 0;
                    case Depth::protocolCall:
                        return endpoint.calls() > 0;
                    }
                    return false;
                },
                std::chrono::seconds(3));
            // Cancelled even if the depth was not reached, so the test then fails on the check of
            // reached. The 3 s are shorter than the 3.9 s that WaitsAreBounded expects an
            // unanswered call to last at least, so the cancellation comes before the time limit.
            cancellation.cancel();
        });
        const RepairError error = failureOf([&] { RiotLoginDevTools::repairAt(endpoint.port(), &cancellation); });
        // Joined before reached is read and before the endpoint and the cancellation go out of
        // scope, as the thread uses all three.
        canceller.join();
        EXPECT_TRUE(reached) << int(depth);
        EXPECT_EQ(error.kind(), RepairError::Kind::cancelled) << int(depth);
        // Once cancelled, nothing more is tried.
        EXPECT_EQ(failureOf([&] { RiotLoginDevTools::fetchTargets(endpoint.port(), &cancellation); }).kind(),
                  RepairError::Kind::cancelled);
    }
}
