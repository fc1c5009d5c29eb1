/*
 * Serves scripted HTTP replies to the code under test. incomingConnection() gathers bytes until a
 * whole request is there, then answer() records it, asks the test's handler for a reply and writes
 * it. This is driven by socket signals, so nothing is answered unless the event loop runs.
 * localhostTls() makes the certificate for encrypted tests and registers it as trusted for clients
 * in the same process.
 */
#include "TestHttpServer.h"

#include "TestSupport.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TestHttpServer::TestHttpServer(Handler handler, const QSslConfiguration &tls) : m_handler(std::move(handler)), m_tls(tls)
{
    // No port is given, so the system picks a free one, which port() reports.
    if (!listen(QHostAddress::LocalHost))
        ADD_FAILURE() << "test server could not listen";
}

TestHttpServer::Reply TestHttpServer::json(const QByteArray &body, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
}

void TestHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls.isNull()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    } else {
        auto *secure = new QSslSocket(this);
        secure->setSocketDescriptor(descriptor);
        // The certificate and key must be set before startServerEncryption(), which begins the
        // handshake with them.
        secure->setSslConfiguration(m_tls);
        secure->startServerEncryption();
        socket = secure;
    }
    // The buffer must outlive this call, so it is on the heap. It collects head and body together
    // and is freed when the socket disconnects.
    auto *head = new QByteArray;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
        head->append(socket->readAll());
        const qsizetype end = head->indexOf("\r\n\r\n");
        // A request may arrive in several pieces, so this waits for the blank line. The property
        // keeps later bytes from causing a second answer.
        if (end < 0 || socket->property("answered").toBool())
            return;
        // Without a Content-Length header this stays 0 and the request counts as complete right
        // after its head.
        qint64 length = 0;
        for (const QByteArray &line : head->left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // With the blank line at offset 100 and a length of 20, the request is complete at 124
        // bytes: 100, 4 for the line ends, and the body.
        if (head->size() < end + 4 + length)
            return;
        socket->setProperty("answered", true);
        answer(socket, head->left(end + 4), head->mid(end + 4, length));
    });
    connect(socket, &QTcpSocket::disconnected, socket, [socket, head] {
        delete head;
        socket->deleteLater();
    });
}

void TestHttpServer::answer(QIODevice *socket, const QByteArray &head, const QByteArray &body)
{
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    // "GET /feed?x=1 HTTP/1.1" gives "/feed?x=1", so the handler sees the query too. A line
    // without a space gives an empty path.
    const QByteArray path = requestLine.split(' ').value(1);
    // Recorded before the handler runs, so even a request that gets no reply is listed. The three
    // lists share one index per request.
    m_paths.append(path);
    m_heads.append(head);
    m_bodies.append(body);
    const Reply reply = m_handler(path, body);
    // The connection stays open, which leaves the client waiting until its own timeout.
    if (reply.never)
        return;
    auto *tcp = static_cast<QTcpSocket *>(socket);
    if (!reply.raw.isEmpty()) {
        tcp->write(reply.raw);
        // disconnectFromHost() closes only after the pending bytes have been written.
        tcp->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Test\r\nConnection: close\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.announceLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n" + reply.body;
    tcp->write(out);
    tcp->disconnectFromHost();
}

QSslConfiguration localhostTls()
{
    // Static, so key and certificate are made once and later calls reuse them until the process
    // ends.
    static QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem")), cert = dir.filePath(QStringLiteral("cert.pem"));
    if (!QFile::exists(cert)) {
        testsupport::commandOutput(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    }
    const QSslCertificate certificate = QSslCertificate::fromPath(cert).value(0);
    QFile keyFile(key);
    keyFile.open(QIODevice::ReadOnly);
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificate(certificate);
    // The key type must match the elliptic curve key requested from openssl above.
    server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    server.setPeerVerifyMode(QSslSocket::VerifyNone);

    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    // Keeps repeated calls from adding the same certificate to the default configuration again.
    if (!client.caCertificates().contains(certificate)) {
        client.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(client);
    }
    return server;
}
