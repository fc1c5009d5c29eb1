#pragma once

#include "WorkQueue.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class QTcpServer;
class QWebSocketServer;

// A DevTools endpoint that accepts and never answers, at one of three depths: the target
// list's connection, the WebSocket's opening handshake, or every protocol call. It serves on
// a thread of its own (the repair blocks the thread that calls it) and counts what reached it.
class SilentDevTools {
public:
    enum class Depth { targetList, handshake, protocolCall };

    explicit SilentDevTools(Depth depth);
    ~SilentDevTools();

    quint16 port() const { return m_port; }
    // Connections to the list's port, WebSocket connections and protocol calls received so far.
    int listConnections();
    int socketConnections();
    int calls();

private:
    Depth m_depth;
    WorkQueue m_queue{QStringLiteral("silent-devtools")};
    std::unique_ptr<QTcpServer> m_http;            // on m_queue
    std::unique_ptr<QTcpServer> m_bareSocket;      // on m_queue: accepts, never upgrades
    std::unique_ptr<QWebSocketServer> m_webSocket; // on m_queue
    quint16 m_port = 0;
    QMutex m_lock;
    int m_listConnections = 0;
    int m_socketConnections = 0;
    int m_calls = 0;
};
