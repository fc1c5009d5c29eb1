/*
 * Opens plain TCP sockets to a running API service and checks how it treats clients that are slow,
 * silent, oversized, malformed or too many, while ordinary requests still get 201. Each test
 * starts its own service through ApiWorld, one with short time-outs and one with a small
 * connection limit. The helpers work as a chain: connectTo() hands out a descriptor the caller
 * must close, sendAll() writes to it, and readUntilClosed() gathers the answer whose status the
 * tests compare.
 */
#include "ApiWorld.h"
#include "EventSamples.h"

#include "FileOperations.h"

#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Straight to the service's own port, without nginx: these are the service's own bounds.
namespace {
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives up silently once the peer has closed, because a service that refuses early may do so
// before everything is sent, and the reply is what the tests judge. MSG_NOSIGNAL turns the SIGPIPE
// of such a write, which would end the test process, into an error return.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Everything the peer sends until it closes or `timeoutMS` passes.
QByteArray readUntilClosed(int fd, int timeoutMS)
{
    QByteArray received;
    QElapsedTimer clock;
    // Started once, so bytes that trickle in do not renew the time allowed.
    clock.start();
    char buffer[4096];
    while (clock.elapsed() < timeoutMS) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeoutMS - clock.elapsed())) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the peer's close and a negative value an error such as a reset; what arrived
        // before either is still returned.
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

// One request on its own connection; the status code of the answer, or 0.
int statusOf(int port, const QByteArray &body)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    // Connection: close makes the service hang up after its answer, so the read below ends then
    // and not after ten seconds.
    sendAll(fd, "POST /v1/events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray reply = readUntilClosed(fd, 10000);
    ::close(fd);
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 201 Created" gives 201.
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// Takes the number from the VmRSS line: of "VmRSS:   5120 kB" the six-character label and the
// padding go, and the first word, 5120, is the result. Without such a line it is -1.
qint64 residentKB(pid_t pid)
{
    const QByteArray status = FileOperations::readAll(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
}

TEST(ApiServiceConnections, BoundsSlowIdleAndOversizedClientsWhileAnsweringOthers)
{
    ApiWorld world(QString(), {"--rate", "0", "--request-timeout", "2", "--idle-timeout", "3"});
    const int port = world.api().port();
    const pid_t pid = world.api().pid();
    ASSERT_EQ(statusOf(port, samples::encode(samples::dailyActive())), 201);
    // Taken after one answered request, so what the service sets up for its first request counts
    // as "before".
    const qint64 before = residentKB(pid);

    // A client sending one byte a second is cut off with 408 when its time is up.
    const int slow = connectTo(port);
    const QByteArray slowRequest = "POST /v1/events HTTP/1.1\r\nHost: x\r\n";
    // 1,000 connections that never send anything.
    QList<int> idle;
    // All 1,000 descriptors stay open at once in this process too; if its open-file limit is
    // lower, connectTo() returns -1 and the assertion names the connection that failed.
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle << fd;
    }
    QElapsedTimer clock;
    clock.start();
    int others = 0;
    for (int i = 0; i < 3; ++i) {
        sendAll(slow, slowRequest.mid(i, 1));
        EXPECT_EQ(statusOf(port, samples::encode(samples::dailyActive())), 201) << "others are answered meanwhile";
        ++others;
        // Sleeps to a mark counted from the start, not for a fixed second: if the request above
        // took 40 ms in the first turn, 960 ms remain. The lower bound of 0 covers a request that
        // ran past its mark.
        QThread::msleep(std::max<qint64>(0, (i + 1) * 1000 - clock.elapsed()));
    }
    const QByteArray slowReply = readUntilClosed(slow, 5000);
    EXPECT_TRUE(slowReply.startsWith("HTTP/1.1 408")) << slowReply.constData();
    ::close(slow);

    // A body announced as 10 MB is refused before any of it is read; a chunked one needs a length.
    const int large = connectTo(port);
    sendAll(large, "POST /v1/events HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10485760\r\n\r\n");
    sendAll(large, "{\"pad\":\"" + QByteArray(64 * 1024, 'a'));
    EXPECT_TRUE(readUntilClosed(large, 5000).startsWith("HTTP/1.1 413"));
    ::close(large);
    const int chunked = connectTo(port);
    // The chunk size is hexadecimal, so 4,096 bytes are announced and none follow; the answer must
    // come from the head alone.
    sendAll(chunked, "POST /v1/events HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n");
    EXPECT_TRUE(readUntilClosed(chunked, 5000).startsWith("HTTP/1.1 411"));
    ::close(chunked);
    const int head = connectTo(port);
    sendAll(head, "GET /v1/messages HTTP/1.1\r\nX-Padding: " + QByteArray(32 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(readUntilClosed(head, 5000).startsWith("HTTP/1.1 431"));
    ::close(head);
    // A head whose lines end without CR is answered at once, long before the request time-out.
    const int bare = connectTo(port);
    QElapsedTimer bareClock;
    bareClock.start();
    sendAll(bare, "GET /v1/launcher/update HTTP/1.1\nHost: x\n\n");
    const QByteArray bareReply = readUntilClosed(bare, 5000);
    EXPECT_TRUE(bareReply.startsWith("HTTP/1.1 400")) << bareReply.constData();
    std::printf("bare-LF head answered after %lld ms (request time-out 2000 ms)\n", qint64(bareClock.elapsed()));
    ::close(bare);

    // The idle connections are closed by the service once their idle time is over.
    int closedByService = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        // The first connection may need the full wait. The others were opened at nearly the same
        // time, so once one is found closed 200 ms is enough for each.
        if (::poll(&p, 1, closedByService == 0 ? 5000 : 200) > 0) {
            char byte;
            // Only an orderly close reads as 0; received data or an error does not count.
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
                ++closedByService;
        }
        ::close(fd);
    }
    EXPECT_EQ(closedByService, 1000);
    const qint64 after = residentKB(pid);
    std::printf("service resident memory: %lld KiB before, %lld KiB after\n", before, after);
    // Spread over the 1,000 idle connections, this allows about 65 KiB each.
    EXPECT_LT(after - before, 64 * 1024) << "memory grew by more than 64 MiB";
    EXPECT_EQ(statusOf(port, samples::encode(samples::dailyActive())), 201);
    EXPECT_EQ(others, 3);
}

TEST(ApiServiceConnections, RefusesConnectionsBeyondItsLimitAndAnswersUnknownRequests)
{
    ApiWorld world(QString(), {"--rate", "0", "--max-connections", "4"});
    const int port = world.api().port();
    QList<int> held;
    for (int i = 0; i < 4; ++i)
        held << connectTo(port);
    // Sends nothing, so the 503 has to come from the connection itself and not from a request.
    const int extra = connectTo(port);
    EXPECT_TRUE(readUntilClosed(extra, 5000).startsWith("HTTP/1.1 503")) << "a fifth connection is turned away";
    ::close(extra);
    // Two slots free again, so one request closing while the next arrives still fits.
    ::close(held.takeLast());
    ::close(held.takeLast());
    // Lets the service notice both closes; until then the next connection would still count as the
    // fifth.
    QThread::msleep(200);
    const auto status = [&](const QByteArray &request) {
        const int fd = connectTo(port);
        sendAll(fd, request);
        const QByteArray reply = readUntilClosed(fd, 5000);
        ::close(fd);
        return reply.mid(9, 3).toInt();
    };
    EXPECT_EQ(status("GET /v1/events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 405);
    EXPECT_EQ(status("GET /v1/everything HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 404);
    EXPECT_EQ(status("DELETE /v1/images/a.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), 405);
    for (int fd : held)
        ::close(fd);
}
