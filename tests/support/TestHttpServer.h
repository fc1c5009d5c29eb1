#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QTcpServer>

#include <functional>

// An HTTP/1.1 server on 127.0.0.1 that answers whatever a test tells it to, with or without
// TLS. One request per connection; runs on the test's event loop.
class TestHttpServer : public QTcpServer {
public:
    struct Reply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool announceLength = true; // Content-Length, or the body ends with the connection
        bool never = false;         // read the request, then say nothing at all
        QByteArray raw;             // sent as it is instead of an HTTP answer
    };
    using Handler = std::function<Reply(const QByteArray &path, const QByteArray &body)>;

    // With a TLS configuration every connection is encrypted with it.
    explicit TestHttpServer(Handler handler, const QSslConfiguration &tls = QSslConfiguration());
    quint16 port() const { return serverPort(); }
    QList<QByteArray> requestedPaths() const { return m_paths; }
    QList<QByteArray> requestHeads() const { return m_heads; }
    QList<QByteArray> requestBodies() const { return m_bodies; }

    static Reply json(const QByteArray &body, int status = 200);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void answer(QIODevice *socket, const QByteArray &head, const QByteArray &body);
    Handler m_handler;
    QSslConfiguration m_tls;
    QList<QByteArray> m_paths;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_bodies;
};

// A throw-away CA-less certificate for localhost and 127.0.0.1, made with the openssl tool;
// installing it makes Qt Network trust it for the rest of the process.
QSslConfiguration localhostTls();
