// Events accepted per second by kestrelyn-api behind nginx with TLS: 16 clients on
// kept-alive connections, each posting its share of a fixed number of distinct events
// and timing every answer.
//
//   api_throughput_benchmark [--events N] [--clients N] [--postgresql-only | --sqlite-only]
#include "EventSamples.h"
#include "PostgresCluster.h"
#include "SdkServer.h"
#include "SimulatedApi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
// Starts the API and an nginx TLS proxy in front of it for one database at a time, deals encoded
// events out to client threads, and prints accepted throughput and latency percentiles. The
// measuring function starts the API before nginx, because the proxy is given the API's port. Each
// thread has its own share, connection and result slot, and results are merged after the threads
// are joined. The name below serves as Host header, TLS server name and the name checked in the
// certificate, so all of these must agree.
const char *const host = "api.kestrelyn.test";

struct ClientResult {
    std::vector<double> latenciesMS;
    int accepted = 0;
    int failed = 0;
    QByteArray firstFailure;
};

// Kept-alive TLS connections posting `bodies` in turn; a new connection only when the
// server ends one (nginx does after 1,000 requests).
class TlsClient {
public:
    // Loads the trusted CA and makes the handshake fail for a server whose chain does not verify.
    // No connection is opened here: call connect() before post().
    TlsClient(int port, const QString &caFile) : m_port(port)
    {
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_context, caFile.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    }
    ~TlsClient()
    {
        disconnect();
        SSL_CTX_free(m_context);
    }

    bool connect()
    {
        // Dropping the old session first lets connect() be called again after a failure or a
        // server close without leaking a descriptor or SSL object.
        disconnect();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Turns off Nagle's algorithm, so a small write is not held back for an acknowledgement
        // and that wait does not enter the latencies.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        // The socket goes to the loopback address, so the name has to be given separately: once
        // for the server to choose its certificate, once for the handshake to check it.
        SSL_set_tlsext_host_name(m_ssl, host);
        SSL_set1_host(m_ssl, host);
        if (SSL_connect(m_ssl) != 1) {
            ERR_print_errors_fp(stderr);
            return false;
        }
        // Bytes left from an earlier connection would otherwise be read as the start of the next
        // answer.
        m_buffer.clear();
        return true;
    }

    void disconnect()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        // SSL_set_fd does not hand over ownership of the descriptor, so SSL_free leaves it open
        // and it is closed here.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The status of the answer (0 when the connection failed) and whether the server closes.
    std::pair<int, bool> post(const QByteArray &body, QByteArray &failure)
    {
        // Headers and body go out in one write. HTTP/1.1 keeps connections open by default, so no
        // Connection header is needed.
        const QByteArray request = QByteArray("POST /kestrelyn/api/v1/events HTTP/1.1\r\nHost: ") + host +
                                   "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // Also covers a connect() that failed before a session existed. Returning true as the
        // second value makes the caller reconnect.
        if (!m_ssl || SSL_write(m_ssl, request.constData(), int(request.size())) <= 0)
            return {0, true};
        char chunk[16384];
        for (;;) {
            // The buffer is checked before reading and searched again after each read, because the
            // blank line ending the headers may be split over two reads.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_buffer.left(end).toLower();
                qint64 length = 0;
                // The head is lower-cased, so header names match in whatever case they arrive. For
                // "content-length: 27\r", mid(15) skips the name and colon, and trimmed() removes
                // the space and the carriage return left by the split, giving 27.
                for (const QByteArray &line : head.split('\n'))
                    if (line.startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                // With the blank line at offset 120 and a length of 27, the answer is whole at 151
                // bytes; the 4 counts the two line ends.
                if (m_buffer.size() >= end + 4 + length) {
                    // In "http/1.1 201 created" the status starts at offset 9.
                    const int status = head.mid(9, 3).toInt();
                    // Only the first refusal is kept, taken from the buffer rather than the
                    // lower-cased head, so it prints as received.
                    if (status != 201 && failure.isEmpty())
                        failure = m_buffer.left(end + 4 + length);
                    m_buffer.remove(0, end + 4 + length);
                    return {status, head.contains("connection: close")};
                }
            }
            const int n = SSL_read(m_ssl, chunk, sizeof chunk);
            if (n <= 0)
                return {0, true};
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_port;
    SSL_CTX *m_context = nullptr;
    SSL *m_ssl = nullptr;
    // -1 marks no socket, since 0 is a valid descriptor.
    int m_fd = -1;
    // Received bytes not yet consumed; they persist between calls to post().
    QByteArray m_buffer;
};

// Posts each body once and does not retry, so accepted plus failed equals the number of bodies.
// Failed posts add a latency too.
ClientResult runClient(int port, const QString &caFile, const std::vector<QByteArray> &bodies)
{
    ClientResult result;
    TlsClient client(port, caFile);
    bool connected = client.connect();
    for (const QByteArray &body : bodies) {
        // Reconnecting before the clock starts keeps the TLS handshake out of the event's latency,
        // though it still counts towards the total time.
        if (!connected)
            connected = client.connect();
        QElapsedTimer clock;
        clock.start();
        const auto [status, closing] = client.post(body, result.firstFailure);
        result.latenciesMS.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (status == 201)
            ++result.accepted;
        else
            ++result.failed;
        if (closing)
            connected = false;
    }
    return result;
}

void measure(const QString &label, const QString &database, const QString &folder, int events, int clients)
{
    SimulatedApi api(QStringLiteral(KESTRELYN_API_TOOL), folder + QStringLiteral("/api"), database,
                     QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));
    api.setExtraArguments({"--rate", "0", "--images", folder + QStringLiteral("/images")});
    api.start();
    SdkServer nginx(folder + QStringLiteral("/nginx"), {host});
    nginx.proxyApiTo(api.port());
    nginx.start();

    // A launcher's mix: mostly small records, one performance snapshot in ten.
    std::vector<std::vector<QByteArray>> shares(static_cast<size_t>(clients));
    for (int i = 0; i < events; ++i) {
        QJsonObject event;
        // Out of every ten events, one is a performance snapshot, one diagnostics, three session
        // summaries and five daily records.
        switch (i % 10) {
        case 0: event = samples::performance(1, {{"match_activity", {{16, 900}, {33, 80}}}, {"lobby", {{16, 500}}}}); break;
        case 1: event = samples::diagnostics(); break;
        case 2: case 3: case 4: event = samples::sessionSummary(60 + i % 5000); break;
        default: event = samples::dailyActive(); break;
        }
        // Dealt in turn: with 16 clients, event 17 goes to share 1, and shares differ by at most
        // one event. Encoding happens before the clock starts.
        shares[size_t(i % clients)].push_back(samples::encode(event));
    }
    // Sized up front so the vector does not move while threads write to their own slots.
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    // The index is captured by value because the loop goes on changing it while threads run.
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] { results[size_t(c)] = runClient(nginx.port(), folder + "/nginx/tls/ca.pem", shares[size_t(c)]); });
    for (auto &thread : threads)
        thread.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::vector<double> latencies;
    int accepted = 0, failed = 0;
    for (const auto &r : results) {
        if (!r.firstFailure.isEmpty())
            std::printf("refused: %s\n", r.firstFailure.constData());
        latencies.insert(latencies.end(), r.latenciesMS.begin(), r.latenciesMS.end());
        accepted += r.accepted;
        failed += r.failed;
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the element at the truncated rank: for 20,000 latencies, 0.99 * 19,999 = 19,799.01, so
    // index 19,799 of the sorted list.
    const auto at = [&](double p) { return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))]; };
    std::printf("%-10s %6d events, %2d clients: %7.0f events/s accepted, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %d refused\n",
                qPrintable(label), accepted, clients, accepted / seconds, at(0.50), at(0.99), latencies.empty() ? 0.0 : latencies.back(),
                failed);
    std::fflush(stdout);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Returns the number following the option's name, or the fallback when the name is absent or
    // is the last argument.
    const auto option = [&](const QString &name, int fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
    };
    const int events = option("--events", 20000);
    const int clients = option("--clients", 16);
    if (!arguments.contains("--postgresql-only")) {
        // Removed at the end of this block, after measure() has destroyed the API and nginx
        // objects that use it.
        QTemporaryDir folder;
        measure("SQLite", "sqlite:" + folder.path() + "/db/events.db", folder.path(), events, clients);
    }
    if (!arguments.contains("--sqlite-only")) {
        // A machine that cannot run PostgreSQL still exits with 0; the SQLite figures stand by
        // themselves.
        if (const QString reason = PostgresCluster::unavailableReason(); !reason.isEmpty()) {
            std::printf("PostgreSQL skipped: %s\n", qPrintable(reason));
            return 0;
        }
        PostgresCluster cluster;
        cluster.start();
        QTemporaryDir folder;
        measure("PostgreSQL", cluster.url(), folder.path(), events, clients);
    }
    return 0;
}
