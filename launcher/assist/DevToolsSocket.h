#pragma once

#include "RiotLoginDevTools.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>

// The DevTools endpoint's two transports on blocking sockets: one HTTP GET and a WebSocket
// client (RFC 6455, unencrypted, no extensions). Every wait polls the socket and the
// cancellation until its deadline; failures throw RepairError (timeout, cancelled, or system
// with the error's text).

using SocketDeadline = std::chrono::steady_clock::time_point;

// The body of a 2xx answer to GET `url` (http only), within `total`, with no pause longer
// than `idle`; a body beyond `limit` bytes is invalidResponse.
QByteArray httpGet(const QUrl &url, std::chrono::milliseconds total, std::chrono::milliseconds idle, qint64 limit,
                   const WaitCancellation *cancellation);

struct DevToolsSocket {
    explicit DevToolsSocket(const WaitCancellation *cancellation);
    ~DevToolsSocket();
    DevToolsSocket(const DevToolsSocket &) = delete;
    DevToolsSocket &operator=(const DevToolsSocket &) = delete;

    static SocketDeadline deadlineAfter(std::chrono::milliseconds bound)
    {
        return std::chrono::steady_clock::now() + bound;
    }

    // Connects and completes the opening handshake.
    void open(const QUrl &url, SocketDeadline deadline);
    // One text message.
    void sendText(const QByteArray &utf8, SocketDeadline deadline);
    // The next whole text or binary message (pings are answered on the way); a message
    // beyond `limit` bytes fails.
    QByteArray receive(SocketDeadline deadline, qint64 limit);
    // Sends the normal closure and waits for the peer's close or the end of the stream.
    void close(SocketDeadline deadline);

private:
    struct Frame {
        bool final = true;
        int opcode = 0;
        QByteArray payload;
    };
    Frame readFrame(SocketDeadline deadline, qint64 limit);
    void sendFrame(int opcode, const QByteArray &payload, SocketDeadline deadline);

    const WaitCancellation *m_cancellation;
    UniqueFd m_fd;
    QByteArray m_buffered; // read from the socket, not yet taken
    bool m_closeSent = false;
    bool m_closed = false;
};
