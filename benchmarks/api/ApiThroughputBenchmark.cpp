// Events accepted per second by kestrelyn-api, as launchers reach it (through nginx with
// TLS) and straight to the service beside it, in one interleaved run: for each storage
// (SQLite; PostgreSQL with one service process; PostgreSQL with two behind one nginx)
// and each number of kept-alive clients, both paths in turn, every answer timed.
//
//   api_throughput_benchmark [--events N] [--clients 64,256] [--postgresql-only | --sqlite-only]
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
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {
// Serves as the Host header, the TLS server name, the name checked in the certificate and the name
// nginx is set up with. Client dials loopback directly, so it does not have to resolve.
const char *const host = "api.kestrelyn.test";

// Each client thread fills its own and measure() merges them after the join. latenciesMS gets one
// entry per body, failed ones included. firstFailure keeps the first answer whose status is not
// 201 and stays empty when only the connection failed.
struct ClientResult {
    std::vector<double> latenciesMS;
    int accepted = 0;
    int failed = 0;
    QByteArray firstFailure;
};

// One kept-alive connection posting `bodies` in turn, over TLS to nginx (`caFile` given)
// or in plain HTTP to the service; a new connection only when the server ends one (nginx
// does after 1,000 requests).
class Client {
public:
    // An empty `caFile` leaves m_context null, and that is the switch to plain HTTP: connect()
    // then skips the handshake, and post() and write() use the bare socket.
    Client(int port, const QString &caFile, QByteArray path) : m_port(port), m_path(std::move(path))
    {
        if (caFile.isEmpty())
            return;
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(m_context, caFile.toLocal8Bit().constData(), nullptr);
        // The handshake then fails unless nginx's certificate chain leads to the CA in `caFile`.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    }
    ~Client()
    {
        disconnect();
        if (m_context)
            SSL_CTX_free(m_context);
    }

    // Starts each attempt from a released state. After a failure m_open is false, so post()
    // returns {0, true} without sending; whatever the failed attempt created is released by the
    // next disconnect(), from here or from the destructor.
    bool connect()
    {
        disconnect();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With Nagle's algorithm on, a small write could wait for an earlier acknowledgement, and
        // that wait would be counted as server latency.
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // Bytes left from the previous connection would otherwise be parsed as the start of the
        // next answer.
        m_buffer.clear();
        m_open = true;
        if (!m_context)
            return true;
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, m_fd);
        // Both calls must come before SSL_connect. The first sends the name in the handshake; the
        // second makes verification compare it with the certificate, since SSL_VERIFY_PEER alone
        // checks only the chain.
        SSL_set_tlsext_host_name(m_ssl, host);
        SSL_set1_host(m_ssl, host);
        if (SSL_connect(m_ssl) != 1) {
            ERR_print_errors_fp(stderr);
            return m_open = false;
        }
        return true;
    }

    // Can be called repeatedly, because each handle is reset once released. The SSL object goes
    // first: SSL_shutdown still writes its closing notice to the socket. SSL_free leaves a
    // descriptor set with SSL_set_fd open, so it is closed separately.
    void disconnect()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_open = false;
    }

    // The status of the answer (0 when the connection failed) and whether the server closes.
    std::pair<int, bool> post(const QByteArray &body, QByteArray &failure)
    {
        // Head and body go out as one buffer, so a small request does not become two writes.
        const QByteArray request = "POST " + m_path + " HTTP/1.1\r\nHost: " + host +
                                   "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        if (!m_open || !write(request))
            return {0, true};
        char chunk[16384];
        // A read can end anywhere in an answer, so the buffer is parsed again after each one until
        // the head and the whole body are there.
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                // Header names are case-insensitive; lower-casing the head once lets the length
                // and "connection: close" be found by plain comparison. Without a Content-Length
                // line the body counts as empty.
                const QByteArray head = m_buffer.left(end).toLower();
                qint64 length = 0;
                for (const QByteArray &line : head.split('\n'))
                    if (line.startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                // For example, a head of 150 bytes with Content-Length 40 is complete at 150 + 4 +
                // 40 = 194 bytes.
                if (m_buffer.size() >= end + 4 + length) {
                    // In "HTTP/1.1 201 Created" the status starts at offset 9.
                    const int status = head.mid(9, 3).toInt();
                    if (status != 201 && failure.isEmpty())
                        failure = m_buffer.left(end + 4 + length);
                    // Removes just this answer, so the next post() on the kept-alive connection
                    // starts at its own status line.
                    m_buffer.remove(0, end + 4 + length);
                    return {status, head.contains("connection: close")};
                }
            }
            // Both calls block until data arrives. Zero or less means that the server closed or an
            // error occurred; the request then counts as failed and is not sent again.
            const int n = m_ssl ? SSL_read(m_ssl, chunk, sizeof chunk) : int(::recv(m_fd, chunk, sizeof chunk, 0));
            if (n <= 0)
                return {0, true};
            m_buffer.append(chunk, n);
        }
    }

private:
    bool write(const QByteArray &bytes)
    {
        // On a blocking socket, and without partial writes enabled, SSL_write succeeds only once
        // the whole buffer is written. A plain send may take just a part, hence the loop below.
        if (m_ssl)
            return SSL_write(m_ssl, bytes.constData(), int(bytes.size())) > 0;
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    int m_port;
    QByteArray m_path;
    SSL_CTX *m_context = nullptr;
    SSL *m_ssl = nullptr;
    int m_fd = -1;
    bool m_open = false;
    QByteArray m_buffer;
};

// Sends one client's share strictly one after another: the next request leaves only when the
// previous answer is in. A failed body is counted and skipped, and a closed connection is reopened
// before the next body.
ClientResult runClient(int port, const QString &caFile, const QByteArray &path, const std::vector<QByteArray> &bodies)
{
    ClientResult result;
    Client client(port, caFile, path);
    bool connected = client.connect();
    for (const QByteArray &body : bodies) {
        if (!connected)
            connected = client.connect();
        // Started after any reconnect, so connection set-up and the TLS handshake stay out of the
        // latencies, though they do count in measure()'s total time.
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

// A launcher's mix: mostly small records, one performance snapshot in ten; fresh event ids.
std::vector<std::vector<QByteArray>> launcherMix(int events, int clients)
{
    // Events are dealt out in turn, so shares differ by at most one: 20,000 events over 64 clients
    // give the first 32 clients 313 and the rest 312.
    std::vector<std::vector<QByteArray>> shares(static_cast<size_t>(clients));
    for (int i = 0; i < events; ++i) {
        QJsonObject event;
        // Of every ten events, one is a performance snapshot, one diagnostics, three session
        // summaries and five daily activity records.
        switch (i % 10) {
        case 0: event = samples::performance(1, {{"match_activity", {{16, 900}, {33, 80}}}, {"lobby", {{16, 500}}}}); break;
        case 1: event = samples::diagnostics(); break;
        case 2: case 3: case 4: event = samples::sessionSummary(60 + i % 5000); break;
        default: event = samples::dailyActive(); break;
        }
        shares[size_t(i % clients)].push_back(samples::encode(event));
    }
    return shares;
}

struct Figures {
    double eventsPerSecond = 0, p50 = 0, p99 = 0, max = 0;
    int accepted = 0, failed = 0;
};

// `clients` connections at once, spread over `ports` in turn.
Figures measure(const QList<int> &ports, const QString &caFile, const QByteArray &path, int events, int clients)
{
    // The bodies are built and encoded before the clock starts, so that work does not lower the
    // measured rate.
    const auto shares = launcherMix(events, clients);
    // Sized up front: each thread writes only its own element and the vector does not grow
    // meanwhile, so no lock is needed.
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // With two ports, even-numbered clients use the first and odd-numbered ones the
            // second.
            results[size_t(c)] = runClient(ports[c % ports.size()], caFile, path, shares[size_t(c)]);
        });
    for (auto &thread : threads)
        thread.join();
    // Runs from before the first thread starts until the slowest client is done.
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::vector<double> latencies;
    Figures figures;
    QByteArray firstFailure;
    for (const auto &r : results) {
        if (firstFailure.isEmpty())
            firstFailure = r.firstFailure;
        latencies.insert(latencies.end(), r.latenciesMS.begin(), r.latenciesMS.end());
        figures.accepted += r.accepted;
        figures.failed += r.failed;
    }
    if (!firstFailure.isEmpty())
        std::printf("  first refusal: %s\n", firstFailure.left(300).constData());
    std::sort(latencies.begin(), latencies.end());
    // Takes the value at the truncated rank, without interpolation: with 20,000 latencies p99 is
    // index 19,799 and p50 index 9,999 of the sorted list.
    const auto at = [&](double p) { return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))]; };
    // Only events answered with 201 count, so fast refusals cannot raise the rate.
    figures.eventsPerSecond = figures.accepted / seconds;
    figures.p50 = at(0.50);
    figures.p99 = at(0.99);
    figures.max = latencies.empty() ? 0.0 : latencies.back();
    return figures;
}

// The service processes on one database, and nginx with TLS in front of them.
class Deployment {
public:
    // Brings up the service processes first, as nginx needs their ports before it starts. Each
    // process has its own folder (api0, api1), while the database and the images folder are shared
    // by all.
    Deployment(const QString &database, const QString &folder, int processes) : m_nginx(folder + "/nginx", {host})
    {
        QList<int> ports;
        for (int i = 0; i < processes; ++i) {
            auto api = std::make_unique<SimulatedApi>(QStringLiteral(KESTRELYN_API_TOOL), folder + QStringLiteral("/api%1").arg(i),
                                                      database, QStringLiteral("https://api.kestrelyn.test/kestrelyn/api/"));
            api->setExtraArguments({"--rate", "0", "--images", folder + QStringLiteral("/images")});
            api->start();
            ports << api->port();
            m_apis.push_back(std::move(api));
        }
        m_nginx.proxyApiTo(ports);
        m_nginx.start();
        m_ca = folder + "/nginx/tls/ca.pem";
        m_servicePorts = ports;
    }

    Figures throughNginx(int events, int clients)
    {
        return measure({m_nginx.port()}, m_ca, "/kestrelyn/api/v1/events", events, clients);
    }
    // Skips nginx: an empty CA path selects plain HTTP, and the path lacks the public
    // /kestrelyn/api prefix.
    Figures direct(int events, int clients) { return measure(m_servicePorts, QString(), "/v1/events", events, clients); }

private:
    // Members are destroyed in reverse order, so nginx goes away before the services it forwards
    // to.
    std::vector<std::unique_ptr<SimulatedApi>> m_apis;
    SdkServer m_nginx;
    QString m_ca;
    QList<int> m_servicePorts;
};

void print(const QString &storage, const char *path, int clients, const Figures &f)
{
    std::printf("%-22s %-12s %4d clients: %7.0f events/s, p50 %6.2f ms, p99 %7.2f ms, max %7.2f ms, %6d accepted, %d refused or failed\n",
                qPrintable(storage), path, clients, f.eventsPerSecond, f.p50, f.p99, f.max, f.accepted, f.failed);
    std::fflush(stdout);
}

// Measures both paths back to back for each client count, so that a change in the machine's load
// affects the two about equally.
void run(const QString &storage, Deployment &deployment, int events, const QList<int> &clientCounts)
{
    for (int clients : clientCounts) {
        print(storage, "nginx+TLS", clients, deployment.throughNginx(events, clients));
        print(storage, "direct", clients, deployment.direct(events, clients));
    }
}
}

int main(int argc, char **argv)
{
    // A server closing a kept-alive connection must show up as a failed request, not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Returns the word after `name`, or the fallback when the option is absent or is the last
    // argument.
    const auto option = [&](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
    };
    const int events = option("--events", "20000").toInt();
    QList<int> clientCounts;
    for (const QString &count : option("--clients", "64,256").split(QLatin1Char(',')))
        clientCounts << count.toInt();
    std::printf("goals, through nginx with TLS on SQLite: 64 clients >= 3,000 events/s with p99 <= 40 ms; "
                "256 clients >= 4,000 events/s with p99 <= 100 ms and none refused\n");
    if (!arguments.contains("--postgresql-only")) {
        // Declared before the deployment so that it is destroyed after it: the folder must outlive
        // the processes working in it.
        QTemporaryDir folder;
        Deployment sqlite("sqlite:" + folder.path() + "/db/events.db", folder.path(), 1);
        run(QStringLiteral("SQLite"), sqlite, events, clientCounts);
    }
    if (!arguments.contains("--sqlite-only")) {
        // A machine without PostgreSQL still ends with exit code 0, keeping the SQLite figures
        // already printed.
        if (const QString reason = PostgresCluster::unavailableReason(); !reason.isEmpty()) {
            std::printf("PostgreSQL skipped: %s\n", qPrintable(reason));
            return 0;
        }
        // One cluster serves both rounds and outlives each deployment; the folder and the service
        // processes are new for each process count.
        PostgresCluster cluster;
        cluster.start();
        for (int processes : {1, 2}) {
            QTemporaryDir folder;
            Deployment postgres(cluster.url(), folder.path(), processes);
            run(QStringLiteral("PostgreSQL, %1 process%2").arg(processes).arg(processes > 1 ? "es" : ""), postgres, events,
                clientCounts);
        }
    }
    return 0;
}
