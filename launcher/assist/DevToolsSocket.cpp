#include "DevToolsSocket.h"

#include "LauncherError.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

using namespace std::chrono;

namespace {

RepairError errnoError(int errnum)
{
    return RepairError::system(QString::fromStdString(std::system_category().message(errnum)));
}

RepairError closedError() { return RepairError::system(QStringLiteral("The WebSocket closed.")); }

void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Until `fd` is ready for `events`; throws timeout at the deadline and cancelled when the
// cancellation comes first.
void waitFor(int fd, short events, SocketDeadline deadline, const WaitCancellation *cancellation)
{
    while (true) {
        if (cancellation && cancellation->isCancelled())
            throw RepairError::cancelled();
        const auto now = steady_clock::now();
        if (now >= deadline)
            throw RepairError::timeout();
        // Rounded up, so that the wait never ends before its deadline.
        const auto left = ceil<milliseconds>(deadline - now).count();
        pollfd fds[2] = {{fd, events, 0}, {cancellation ? cancellation->descriptor() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, cancellation ? 2 : 1, int(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno);
        }
        if (cancellation && fds[1].revents != 0)
            throw RepairError::cancelled();
        if (fds[0].revents != 0)
            return;
    }
}

UniqueFd connectTo(const QString &host, quint16 port, SocketDeadline deadline, const WaitCancellation *cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw RepairError::cancelled();
    sockaddr_storage address{};
    socklen_t length = 0;
    const QByteArray literal = host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
        ? QByteArray("127.0.0.1")
        : host.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    if (::inet_pton(AF_INET, literal.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, literal.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        // The endpoint is always reached through a loopback forward; no name is looked up.
        throw RepairError::system(QStringLiteral("Host %1 not found").arg(host));
    }
#ifdef SOCK_CLOEXEC
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
    UniqueFd fd(::socket(address.ss_family, SOCK_STREAM, 0));
    if (fd.isValid())
        setCloseOnExec(fd.get());
#endif
    if (!fd.isValid())
        throw errnoError(errno);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        // An interrupted non-blocking connect goes on by itself, as one in progress does.
        if (errno != EINPROGRESS && errno != EINTR)
            throw errnoError(errno);
        waitFor(fd.get(), POLLOUT, deadline, cancellation);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            throw errnoError(errno);
        if (error != 0)
            throw errnoError(error);
    }
    return fd;
}

void writeAll(int fd, const QByteArray &bytes, SocketDeadline deadline, const WaitCancellation *cancellation)
{
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;
#else
    const int flags = 0;
#endif
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (cancellation && cancellation->isCancelled())
            throw RepairError::cancelled();
        const ssize_t written = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), flags);
        if (written > 0) {
            sent += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(fd, POLLOUT, deadline, cancellation);
        } else {
            throw errnoError(errno);
        }
    }
}

// What the socket has (at least one byte); empty at the end of the stream.
QByteArray readSome(int fd, SocketDeadline deadline, const WaitCancellation *cancellation)
{
    char buffer[64 * 1024];
    while (true) {
        if (cancellation && cancellation->isCancelled())
            throw RepairError::cancelled();
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0)
            return QByteArray(buffer, got);
        if (got == 0)
            return {};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw errnoError(errno);
        waitFor(fd, POLLIN, deadline, cancellation);
    }
}

struct HttpHead {
    int status = 0;
    QByteArray statusLine;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers; // names in lower case

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

constexpr qsizetype headLimit = 64 * 1024;

// Reads up to the blank line after the headers; what follows stays in `buffer`.
HttpHead readHead(int fd, QByteArray &buffer, const std::function<SocketDeadline()> &deadline,
                  const WaitCancellation *cancellation, const QString &closedText)
{
    qsizetype end = -1;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        if (buffer.size() > headLimit)
            throw RepairError::invalidResponse();
        const QByteArray more = readSome(fd, deadline(), cancellation);
        if (more.isEmpty())
            throw RepairError::system(closedText);
        buffer += more;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    HttpHead head;
    head.statusLine = lines.value(0).trimmed();
    const QList<QByteArray> words = head.statusLine.split(' ');
    bool ok = false;
    head.status = words.value(1).toInt(&ok);
    if (!head.statusLine.startsWith("HTTP/1.") || !ok)
        throw RepairError::invalidResponse();
    head.reason = head.statusLine.mid(words[0].size() + words[1].size() + 2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        head.headers[name] = head.headers.contains(name) ? head.headers[name] + ", " + value : value;
    }
    return head;
}

QByteArray requestTarget(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray hostHeader(const QUrl &url, quint16 port)
{
    const QString host = url.host(QUrl::FullyEncoded);
    return (host.contains(u':') ? u'[' + host + u']' : host).toLatin1() + ':' + QByteArray::number(port);
}
}

WaitCancellation::WaitCancellation()
{
    int fds[2];
#if defined(__linux__)
    // Close-on-exec from the start: another thread may fork a child at any moment.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
#else
    if (::pipe(fds) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
    setCloseOnExec(fds[0]);
    setCloseOnExec(fds[1]);
#endif
    m_read = UniqueFd(fds[0]);
    m_write = UniqueFd(fds[1]);
}

void WaitCancellation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    const char byte = 1;
    while (::write(m_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

bool WaitCancellation::sleepFor(milliseconds duration) const
{
    const auto deadline = steady_clock::now() + duration;
    while (!isCancelled()) {
        const auto now = steady_clock::now();
        if (now >= deadline)
            return true;
        pollfd ready{m_read.get(), POLLIN, 0};
        ::poll(&ready, 1, int(ceil<milliseconds>(deadline - now).count()));
    }
    return false;
}

QByteArray httpGet(const QUrl &url, milliseconds total, milliseconds idle, qint64 limit,
                   const WaitCancellation *cancellation)
{
    const SocketDeadline end = steady_clock::now() + total;
    const auto next = [&] { return std::min(end, steady_clock::now() + idle); };
    const quint16 port = quint16(url.port(80));
    const UniqueFd fd = connectTo(url.host(), port, next(), cancellation);
    writeAll(fd.get(),
             "GET " + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url, port)
                 + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n",
             next(), cancellation);

    const QString closed = QStringLiteral("Connection closed");
    QByteArray buffer;
    const HttpHead head = readHead(fd.get(), buffer, next, cancellation, closed);
    if (head.status < 200 || head.status > 299)
        throw RepairError::system(QStringLiteral("Error transferring %1 - server replied: %2")
                                      .arg(url.toString(), QString::fromLatin1(head.reason)));
    const auto fill = [&] {
        const QByteArray more = readSome(fd.get(), next(), cancellation);
        if (more.isEmpty())
            throw RepairError::system(closed);
        buffer += more;
    };

    QByteArray body;
    if (head.header("transfer-encoding").toLower().contains("chunked")) {
        while (true) {
            qsizetype lineEnd = -1;
            while ((lineEnd = buffer.indexOf("\r\n")) < 0) {
                if (buffer.size() > headLimit)
                    throw RepairError::invalidResponse();
                fill();
            }
            QByteArray sizeText = buffer.left(lineEnd);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
                sizeText.truncate(semicolon);
            bool ok = false;
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            // The size is the page's word: bounded before any sum is made with it.
            if (!ok || size < 0 || size > limit - body.size())
                throw RepairError::invalidResponse();
            buffer.remove(0, lineEnd + 2);
            if (size == 0)
                break; // trailers, if any, go with the connection
            while (buffer.size() < size + 2)
                fill();
            body += buffer.left(size);
            buffer.remove(0, size + 2);
        }
    } else if (head.headers.contains("content-length")) {
        bool ok = false;
        const qint64 length = head.header("content-length").toLongLong(&ok);
        if (!ok || length < 0 || length > limit)
            throw RepairError::invalidResponse();
        while (buffer.size() < length)
            fill();
        body = buffer.left(length);
    } else {
        // No length given: the body ends with the connection.
        while (true) {
            if (body.size() + buffer.size() > limit)
                throw RepairError::invalidResponse();
            body += buffer;
            buffer = readSome(fd.get(), next(), cancellation);
            if (buffer.isEmpty())
                break;
        }
    }
    return body;
}

DevToolsSocket::DevToolsSocket(const WaitCancellation *cancellation) : m_cancellation(cancellation) {}

// Without a closing handshake the connection is simply dropped, as an abort does.
DevToolsSocket::~DevToolsSocket() = default;

void DevToolsSocket::open(const QUrl &url, SocketDeadline deadline)
{
    if (url.scheme().compare(QStringLiteral("ws"), Qt::CaseInsensitive) != 0)
        throw RepairError::system(QStringLiteral("Unsupported WebSocket URL scheme: ") + url.scheme());
    const quint16 port = quint16(url.port(80));
    m_fd = connectTo(url.host(), port, deadline, m_cancellation);

    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::global()->generate(nonce.begin(), nonce.end());
    const QByteArray key = nonce.toBase64();
    writeAll(m_fd.get(),
             "GET " + requestTarget(url) + " HTTP/1.1\r\nHost: " + hostHeader(url, port)
                 + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                 + "\r\nSec-WebSocket-Version: 13\r\n\r\n",
             deadline, m_cancellation);
    const HttpHead head = readHead(m_fd.get(), m_buffered, [deadline] { return deadline; }, m_cancellation,
                                   QStringLiteral("The WebSocket closed."));
    if (head.status != 101)
        throw RepairError::system(QStringLiteral("The WebSocket handshake was refused: ")
                                  + QString::fromLatin1(head.statusLine));
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    if (head.header("upgrade").toLower() != "websocket" || head.header("sec-websocket-accept") != accept)
        throw RepairError::system(QStringLiteral("The WebSocket handshake is invalid."));
}

void DevToolsSocket::sendFrame(int opcode, const QByteArray &payload, SocketDeadline deadline)
{
    if (!m_fd.isValid() || m_closed)
        throw closedError();
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    frame.append(char(0x80 | opcode));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    }
    // A client masks every frame it sends.
    const quint32 key = QRandomGenerator::global()->generate();
    const char mask[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    writeAll(m_fd.get(), frame, deadline, m_cancellation);
}

void DevToolsSocket::sendText(const QByteArray &utf8, SocketDeadline deadline)
{
    sendFrame(0x1, utf8, deadline);
}

DevToolsSocket::Frame DevToolsSocket::readFrame(SocketDeadline deadline, qint64 limit)
{
    if (!m_fd.isValid() || m_closed)
        throw closedError();
    const auto need = [&](qsizetype count) {
        while (m_buffered.size() < count) {
            const QByteArray more = readSome(m_fd.get(), deadline, m_cancellation);
            if (more.isEmpty()) {
                m_closed = true;
                throw closedError();
            }
            m_buffered += more;
        }
    };
    need(2);
    const auto byte = [&](qsizetype i) { return quint8(m_buffered[i]); };
    Frame frame;
    frame.final = (byte(0) & 0x80) != 0;
    frame.opcode = byte(0) & 0x0F;
    if ((byte(0) & 0x70) != 0)
        throw RepairError::system(QStringLiteral("The WebSocket frame uses an extension that was not agreed."));
    const bool masked = (byte(1) & 0x80) != 0;
    quint64 size = byte(1) & 0x7F;
    qsizetype header = 2;
    if (size == 126) {
        need(4);
        size = (quint64(byte(2)) << 8) | byte(3);
        header = 4;
    } else if (size == 127) {
        need(10);
        size = 0;
        for (qsizetype i = 2; i < 10; ++i)
            size = (size << 8) | byte(i);
        header = 10;
    }
    if (frame.opcode >= 0x8 && (size > 125 || !frame.final))
        throw RepairError::system(QStringLiteral("The WebSocket sent an invalid control frame."));
    if (size > quint64(limit))
        throw RepairError::system(QStringLiteral("The DevTools message is too large."));
    const qsizetype maskAt = header;
    if (masked)
        header += 4;
    need(header + qsizetype(size));
    frame.payload = m_buffered.mid(header, qsizetype(size));
    if (masked) {
        for (qsizetype i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = char(frame.payload[i] ^ m_buffered[maskAt + i % 4]);
    }
    m_buffered.remove(0, header + qsizetype(size));
    return frame;
}

QByteArray DevToolsSocket::receive(SocketDeadline deadline, qint64 limit)
{
    QByteArray message;
    bool inMessage = false;
    while (true) {
        Frame frame = readFrame(deadline, limit);
        switch (frame.opcode) {
        case 0x9: // ping
            sendFrame(0xA, frame.payload, deadline);
            continue;
        case 0xA: // pong
            continue;
        case 0x8: // close: answered, and the connection is over
            if (!m_closeSent) {
                m_closeSent = true;
                try {
                    sendFrame(0x8, frame.payload.left(2), deadline);
                } catch (const RepairError &) {
                }
            }
            m_closed = true;
            throw closedError();
        case 0x1: // text
        case 0x2: // binary
            if (inMessage)
                throw RepairError::system(QStringLiteral("The WebSocket began a message inside another."));
            inMessage = true;
            message = std::move(frame.payload);
            break;
        case 0x0: // continuation
            if (!inMessage)
                throw RepairError::system(QStringLiteral("The WebSocket continued no message."));
            if (message.size() + frame.payload.size() > limit)
                throw RepairError::system(QStringLiteral("The DevTools message is too large."));
            message += frame.payload;
            break;
        default:
            throw RepairError::invalidResponse();
        }
        if (frame.final)
            return message;
    }
}

void DevToolsSocket::close(SocketDeadline deadline)
{
    if (!m_fd.isValid())
        return;
    try {
        if (!m_closed && !m_closeSent) {
            m_closeSent = true;
            sendFrame(0x8, QByteArray("\x03\xE8", 2), deadline);
        }
        while (!m_closed) {
            if (readFrame(deadline, RiotLoginDevTools::messageByteLimit).opcode == 0x8)
                break;
        }
    } catch (const RepairError &) {
        // Gone, late or cancelled: the connection ends here either way.
    }
    m_closed = true;
    m_fd.reset();
}
