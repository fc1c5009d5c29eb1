#include "SilentDevTools.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

SilentDevTools::SilentDevTools(Depth depth) : m_depth(depth)
{
    m_queue.sync([this] {
        m_http = std::make_unique<QTcpServer>();
        m_bareSocket = std::make_unique<QTcpServer>();
        m_webSocket = std::make_unique<QWebSocketServer>(QStringLiteral("silent-devtools"), QWebSocketServer::NonSecureMode);
        EXPECT_TRUE(m_http->listen(QHostAddress::LocalHost));
        EXPECT_TRUE(m_bareSocket->listen(QHostAddress::LocalHost));
        EXPECT_TRUE(m_webSocket->listen(QHostAddress::LocalHost));
        m_port = m_http->serverPort();
        const quint16 socketPort = m_depth == Depth::handshake ? m_bareSocket->serverPort() : m_webSocket->serverPort();
        const QByteArray list =
            QStringLiteral(R"([{"type":"page","webSocketDebuggerUrl":"ws://127.0.0.1:%1/devtools/page/1"}])")
                .arg(socketPort)
                .toUtf8();
        QObject::connect(m_http.get(), &QTcpServer::newConnection, [this, list] {
            while (QTcpSocket *client = m_http->nextPendingConnection()) {
                {
                    QMutexLocker lock(&m_lock);
                    ++m_listConnections;
                }
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                if (m_depth == Depth::targetList)
                    continue; // read nothing, answer nothing
                QObject::connect(client, &QTcpSocket::readyRead, client, [client, list] {
                    if (!client->readAll().contains("\r\n\r\n"))
                        return;
                    client->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(list.size()) + "\r\n\r\n" + list);
                });
            }
        });
        QObject::connect(m_bareSocket.get(), &QTcpServer::newConnection, [this] {
            while (QTcpSocket *client = m_bareSocket->nextPendingConnection()) {
                QMutexLocker lock(&m_lock);
                ++m_socketConnections;
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        QObject::connect(m_webSocket.get(), &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *client = m_webSocket->nextPendingConnection()) {
                {
                    QMutexLocker lock(&m_lock);
                    ++m_socketConnections;
                }
                QObject::connect(client, &QWebSocket::textMessageReceived, client, [this](const QString &) {
                    QMutexLocker lock(&m_lock);
                    ++m_calls;
                });
                QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    });
}

SilentDevTools::~SilentDevTools()
{
    m_queue.sync([this] {
        m_http.reset();
        m_bareSocket.reset();
        m_webSocket.reset();
    });
}

int SilentDevTools::listConnections()
{
    QMutexLocker lock(&m_lock);
    return m_listConnections;
}

int SilentDevTools::socketConnections()
{
    QMutexLocker lock(&m_lock);
    return m_socketConnections;
}

int SilentDevTools::calls()
{
    QMutexLocker lock(&m_lock);
    return m_calls;
}
