/*
 * Serves the launcher's HTTP API: it takes in events and hands out messages, pictures and the
 * launcher update document. A connection passes GuardedTcpServer, which caps their number and
 * attaches a ConnectionGuard, and its requests then reach handleRequest(), which applies the rate
 * limit and routes by path. Storage and file work runs on two queues, one writing and one reading,
 * each with its own database connection, and answers return through deliverTo(). The guard's timer
 * relies on answering() and answered() being called in pairs by handleRequest() and respond().
 * start() must build the writer and reader before it listens.
 */
#include "ApiService.h"

#include "Announcements.h"
#include "EventStore.h"
#include "LauncherUpdate.h"
#include "OperatorError.h"
#include "RequestFramer.h"
#include "WorkQueue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {
constexpr qint64 maximumHeadBytes = 16 * 1024;
// Upper bound for one store call; events beyond it wait for the next flush.
constexpr int maximumBatch = 512;
// How long a refused connection stays open so that the client can still read the answer.
constexpr int lingerMS = 2000;
// Past this much waiting for storage, new events are refused with 503 instead of queued.
constexpr int maximumWaitingEvents = 8192;
// Bounds memory where the count does not: at 262144 bytes each, 256 events reach this limit, long
// before 8192 are waiting.
constexpr qint64 maximumWaitingBytes = 64 * 1024 * 1024;
// A refused client that sends more than this is cut off before the linger time ends.
constexpr qint64 maximumDrainBytes = 2 * 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
    }
}

// The text is cut to 300 characters before it is encoded, so an error that quotes its input stays
// short.
QByteArray errorBody(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message.left(300)}}).toJson(QJsonDocument::Compact);
}

// Also the exact value postEvent() compares the request's media type with, so it must stay lower
// case and without parameters.
const QByteArray json = "application/json";

// Header names are compared without case, as HTTP requires. The first match wins, and a missing
// header gives an empty value.
QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &pair : request.headers())
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

// Milliseconds since the first call. The rate limiter needs elapsed time, which the time of day
// cannot give when the system clock is set back or forward.
qint64 steadyMS()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}

// Bounds one connection: the size of each request, the time it may take to arrive, and
// how long the connection may sit idle. It sees every byte before the HTTP library does.
class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    // The socket is the parent: it deletes the guard with itself, and guardOf() finds the guard
    // among its children.
    ConnectionGuard(QTcpSocket *socket, const ServiceOptions &options)
        : QObject(socket), m_socket(socket), m_framer(maximumHeadBytes, EventSchema::maximumBodyBytes),
          m_requestTimeout(options.requestTimeoutMS), m_idleTimeout(options.idleTimeoutMS)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ConnectionGuard::expired);
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::received);
        // The idle clock starts at once, so a connection that sends nothing is closed too.
        m_timer.start(m_idleTimeout);
    }

    // The HTTP library has the whole request; the answer is being prepared.
    void answering()
    {
        // Time spent on storage must not count against the client, so no deadline runs until
        // answered().
        m_answering = true;
        m_timer.stop();
    }

    void answered()
    {
        m_answering = false;
        // The start of another request may have come in while this one was being answered.
        // received() left the timer alone then, so that request gets its full deadline from here.
        if (m_framer.inRequest())
            m_timer.start(m_requestTimeout);
        else
            m_timer.start(m_idleTimeout);
    }

private:
    void received()
    {
        // Peeking leaves the bytes in place for the HTTP library, whose own readyRead handler runs
        // after this one. The framer must see each byte once, so this relies on the library having
        // taken the earlier bytes before the next signal.
        const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
        // Must be read before feed(), which changes it; the pair of values shows whether a request
        // began with these bytes.
        const bool wasInRequest = m_framer.inRequest();
        const RequestFramer::Verdict verdict = m_framer.feed(fresh);
        switch (verdict) {
        case RequestFramer::Verdict::headTooLarge: return refuse(431, QStringLiteral("request head too large"));
        case RequestFramer::Verdict::bodyTooLarge: return refuse(413, QStringLiteral("body larger than 262144 bytes"));
        case RequestFramer::Verdict::lengthRequired: return refuse(411, QStringLiteral("a Content-Length is required"));
        case RequestFramer::Verdict::malformed: return refuse(400, QStringLiteral("malformed request"));
        default: break;
        }
        // While an answer is being prepared the framer still follows the bytes, but the timer
        // belongs to answered().
        if (m_answering)
            return;
        // The deadline runs from a request's first byte, so dribbling bytes does not extend it.
        if (m_framer.inRequest() && !wasInRequest)
            m_timer.start(m_requestTimeout);
        else if (!m_framer.inRequest())
            m_timer.stop();
    }

    // Answers and then reads and drops what the client still sends for a moment before
    // closing: closing at once would reset the connection under a proxy still sending the
    // body, and it would see a broken upstream instead of our answer.
    void refuse(int status, const QString &why)
    {
        // Removes every receiver of the signal, the HTTP library included, so that it cannot go on
        // parsing the refused request and answer it a second time.
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        // Tells expired() that the refusal is already sent and the next timeout only has to close.
        m_draining = true;
        // Drops what is buffered already; the connection made next handles what arrives later.
        drain();
        connect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::drain);
        // Not respond(), which would start closing the socket at once and skip the linger.
        ApiService::writeResponse(m_socket, status, json, errorBody(why), true);
        m_timer.start(lingerMS);
    }

    void drain()
    {
        // The HTTP library reads inside a transaction, which keeps every byte; end it first.
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        // Adds up over calls, because a body arrives in many pieces.
        m_drained += m_socket->skip(m_socket->bytesAvailable());
        if (m_drained > maximumDrainBytes)
            close();
    }

    void close()
    {
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_timer.stop();
        // Unlike abort(), this lets Qt send the bytes still waiting to be written, so the answer
        // gets out.
        m_socket->disconnectFromHost();
    }

    // One timer serves three deadlines, told apart by state: the end of the linger closes, an
    // unfinished request gets 408 and then lingers, and an idle connection is dropped without an
    // answer.
    void expired()
    {
        if (m_draining) {
            close();
            return;
        }
        if (m_framer.inRequest() && !m_answering) {
            refuse(408, QStringLiteral("the request did not arrive in time"));
            return;
        }
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_socket->abort();
        // Deleting the socket is what lowers the server's connection count, through the destroyed
        // signal.
        m_socket->deleteLater();
    }

    QTcpSocket *m_socket;
    RequestFramer m_framer;
    QTimer m_timer;
    int m_requestTimeout;
    int m_idleTimeout;
    bool m_answering = false;
    bool m_draining = false;
    qint64 m_drained = 0;
};

namespace {
// Returns null for a null socket and for one turned away at the connection limit, which has no
// guard.
ConnectionGuard *guardOf(QTcpSocket *socket)
{
    return socket ? socket->findChild<ConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
}

// --- EventWriter ---

EventWriter::EventWriter(const DatabaseLocation &location, int rawRetentionDays)
    : m_queue(std::make_unique<WorkQueue>(QStringLiteral("kestrelyn-api.writer"))), m_retentionDays(rawRetentionDays)
{
    // Qt allows a database connection to be used only in the thread that created it, so it is made
    // on the queue. The capture by reference relies on sync() waiting for the work to finish.
    m_queue->sync([&] { m_database = std::make_unique<Database>(location, QStringLiteral("writer")); });
}

EventWriter::~EventWriter()
{
    // The connection must also be closed and removed on the writer's thread, while the queue still
    // exists.
    m_queue->sync([&] { m_database.reset(); });
}

bool EventWriter::submit(EventSchema::Event event, std::function<void(Reply)> done)
{
    QMutexLocker lock(&m_mutex);
    // Checked before the new event is added, so the byte total may pass the limit by one event.
    if (m_pending.size() >= maximumWaitingEvents || m_pendingBytes >= maximumWaitingBytes)
        return false;
    m_pendingBytes += event.raw.size();
    m_pending.append({std::move(event), std::move(done)});
    // At most one flush is queued at a time; events that arrive before it runs join its batch.
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        m_queue->async([this] { flush(); });
    }
    return true;
}

// Takes up to 512 events, stores them together and then answers them. With 1200 waiting, three
// runs take 512, 512 and 176. What arrives during a commit waits for a later run, which is how
// groups form under load.
void EventWriter::flush()
{
    QList<Pending> batch;
    {
        // Held only while the batch is taken out. Keeping it during the commit would block
        // submit(), and with it the thread that serves requests.
        QMutexLocker lock(&m_mutex);
        const qsizetype take = qMin<qsizetype>(m_pending.size(), maximumBatch);
        batch = m_pending.mid(0, take);
        m_pending.remove(0, take);
        for (const auto &pending : batch)
            m_pendingBytes -= pending.event.raw.size();
        // The flag must change under the same lock as the emptiness check. Otherwise submit()
        // could add an event, see a flush still marked as scheduled, and leave the event waiting
        // with none coming.
        if (m_pending.isEmpty())
            m_flushScheduled = false;
        else
            m_queue->async([this] { flush(); });
    }
    if (batch.isEmpty())
        return;
    // Copied rather than moved, because the replies below still need the ids from the batch.
    QList<EventSchema::Event> events;
    for (const auto &pending : batch)
        events << pending.event;
    try {
        // Reconnects after an earlier failure closed the connection.
        m_database->open();
        const QList<EventStore::Result> results = EventStore::store(*m_database, events, QDateTime::currentMSecsSinceEpoch());
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const QString id = batch[i].event.eventID;
            // Relies on store() returning one result per event in the order given.
            switch (results[i]) {
            case EventStore::Result::created:
                batch[i].done({201, QByteArray(R"({"result":"created","event_id":")") + id.toLatin1() + "\"}"});
                break;
            case EventStore::Result::replaced:
                batch[i].done({200, QByteArray(R"({"result":"replaced","event_id":")") + id.toLatin1() + "\"}"});
                break;
            case EventStore::Result::duplicate:
                batch[i].done({409, errorBody(QStringLiteral("event %1 is stored already").arg(id))});
                break;
            }
        }
    } catch (const StorageError &error) {
        qWarning("kestrelyn-api: storage unavailable: %s", error.what());
        m_database->close(); // reconnect on the next batch
        // open() and store() come before the first reply, so when they fail the whole batch is
        // still unanswered and gets its 503 here.
        for (auto &pending : batch)
            pending.done({503, errorBody(QStringLiteral("storage unavailable"))});
    }
    // Runs after the replies, so clients do not wait for the clean-up.
    expire();
}

void EventWriter::expire()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Zero or fewer days turns expiry off. Otherwise it runs at most once an hour and only after a
    // batch; the initial 0 makes it due after the first one.
    if (m_retentionDays <= 0 || now - m_lastExpiry < 3'600'000)
        return;
    // Set before the attempt, so a failing clean-up is tried again after an hour and not after
    // each batch.
    m_lastExpiry = now;
    try {
        // Widened before multiplying: 90 days are 7,776,000,000 ms, more than a 32-bit int holds.
        EventStore::expireRaw(*m_database, now - qint64(m_retentionDays) * 86'400'000);
    } catch (const StorageError &error) {
        qWarning("kestrelyn-api: expiring raw events failed: %s", error.what());
    }
}

// --- GuardedTcpServer ---

GuardedTcpServer::GuardedTcpServer(const ServiceOptions &options, QObject *parent) : QTcpServer(parent), m_options(options) {}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // A connection over the limit gets its 503 straight from here. It has no guard, never reaches
    // the HTTP library and is not counted in m_open.
    if (m_open >= m_options.maximumConnections) {
        ApiService::writeResponse(socket, 503, json, errorBody(QStringLiteral("too many connections")), true);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Cuts off a peer that does not finish closing within a second. With the socket as
        // context, the call is dropped if the socket is deleted earlier.
        QTimer::singleShot(1000, socket, &QTcpSocket::abort);
        return;
    }
    ++m_open;
    // Counts until the socket is deleted, not just disconnected, so the limit covers the memory
    // and descriptors still held.
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    // Must come before addPendingConnection(): Qt calls slots in the order they were connected,
    // and the guard has to see the bytes before the HTTP library reads them.
    new ConnectionGuard(socket, m_options);
    addPendingConnection(socket);
}

// --- ApiService ---

ApiService::ApiService(ServiceOptions options, QObject *parent)
    : QAbstractHttpServer(parent), m_options(std::move(options)), m_images(m_options.imagesFolder),
      m_limiter(m_options.requestsPerSecond, m_options.requestBurst)
{
}

ApiService::~ApiService()
{
    m_writer.reset();
    // Null when start() was not called or failed early. Otherwise the reader's connection is
    // removed on the thread that created it.
    if (m_readerQueue)
        m_readerQueue->sync([&] { m_reader.reset(); });
}

void ApiService::start()
{
    {
        // The inner scope closes this connection before the writer and reader open theirs, so both
        // find the finished schema.
        Database database(m_options.database, QStringLiteral("migrations"));
        database.migrate();
    }
    m_writer = std::make_unique<EventWriter>(m_options.database, m_options.rawRetentionDays);
    m_readerQueue = std::make_unique<WorkQueue>(QStringLiteral("kestrelyn-api.reader"));
    m_readerQueue->sync([&] { m_reader = std::make_unique<Database>(m_options.database, QStringLiteral("reader")); });
    m_tcp = new GuardedTcpServer(m_options, this);
    // A burst of new connections waits in the kernel instead of being dropped and retried a second later.
    m_tcp->setListenBacklogSize(1024);
    // Listening comes after the queues are built, because requests use m_writer and m_readerQueue
    // without checking them.
    if (!m_tcp->listen(m_options.address, m_options.port))
        throw OperatorError(QStringLiteral("Cannot listen on %1:%2: %3")
                                .arg(m_options.address.toString())
                                .arg(m_options.port)
                                .arg(m_tcp->errorString()));
    bind(m_tcp);
}

// Asks the socket rather than the options, so with a configured port of 0 it gives the one the
// system chose. It is 0 before start().
quint16 ApiService::port() const { return m_tcp ? m_tcp->serverPort() : 0; }

void ApiService::respond(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body, bool close,
                         const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    // The client may have left while storage worked; the answer is then dropped.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    writeResponse(socket, status, contentType, body, close, extraHeaders);
    if (close) {
        socket->disconnectFromHost();
    } else if (ConnectionGuard *guard = guardOf(socket)) {
        // Restarts the guard's clock for the next request. A closing connection needs none.
        guard->answered();
    }
}

void ApiService::writeResponse(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                               bool close, const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    // A 204 response has no body in HTTP, so neither a length nor a type is sent.
    if (status != 204) {
        head += "Content-Type: " + contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto &pair : extraHeaders)
        head += pair.first + ": " + pair.second + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (status != 204)
        socket->write(body);
}

QByteArray ApiService::clientKey(const QHttpServerRequest &request, QTcpSocket *socket) const
{
    // Behind the local nginx every peer is loopback; the client is the address it forwards.
    if (socket->peerAddress().isLoopback()) {
        // Only a loopback peer may name the client this way; otherwise a direct caller could pick
        // its own rate limit key.
        const QByteArray forwarded = header(request, "x-real-ip");
        if (!forwarded.isEmpty())
            return forwarded.left(64);
    }
    return socket->peerAddress().toString().toLatin1();
}

// Answers unknown paths itself and returns true in all cases, so the library does not look for
// another handler.
bool ApiService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Must come before the first respond(), whose answered() call ends this state.
    if (ConnectionGuard *guard = guardOf(socket))
        guard->answering();
    const bool close = header(request, "connection").compare("close", Qt::CaseInsensitive) == 0;
    // Comes before routing, so wrong paths and methods use up the client's allowance as well.
    if (!m_limiter.allow(clientKey(request, socket), steadyMS())) {
        respond(socket, 429, json, errorBody(QStringLiteral("too many requests")), close, {{"Retry-After", "1"}});
        return true;
    }
    const QString path = request.url().path();
    const auto method = request.method();
    // Becomes null if the socket is deleted while a queue works; respond() accepts that.
    const QPointer<QTcpSocket> target(socket);
    static const QString imagePrefix = QStringLiteral("/v1/images/");
    if (path == QLatin1String("/v1/events")) {
        if (method != QHttpServerRequest::Method::Post)
            respond(socket, 405, json, errorBody(QStringLiteral("use POST")), close, {{"Allow", "POST"}});
        else
            postEvent(request, target, close);
    } else if (path == QLatin1String("/v1/messages") || path == QLatin1String("/v1/launcher/update") ||
               path.startsWith(imagePrefix)) {
        if (method != QHttpServerRequest::Method::Get)
            respond(socket, 405, json, errorBody(QStringLiteral("use GET")), close, {{"Allow", "GET"}});
        else if (path == QLatin1String("/v1/messages"))
            getMessage(request, target, close);
        else if (path == QLatin1String("/v1/launcher/update"))
            getLauncherUpdate(target, close);
        else
            getImage(path.mid(imagePrefix.size()), target, close);
    } else {
        respond(socket, 404, json, errorBody(QStringLiteral("not found")), close);
    }
    return true;
}

void ApiService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    respond(socket, 404, json, errorBody(QStringLiteral("not found")), true);
}

void ApiService::postEvent(const QHttpServerRequest &request, QPointer<QTcpSocket> socket, bool close)
{
    // Drops parameters and case: "Application/JSON; charset=utf-8" becomes "application/json".
    const QByteArray type = header(request, "content-type").split(';').first().trimmed().toLower();
    if (type != json) {
        respond(socket, 415, json, errorBody(QStringLiteral("send application/json")), close);
        return;
    }
    EventSchema::Outcome outcome = EventSchema::validate(request.body());
    if (!outcome.event) {
        // The status depends on the exact error text; if the wording changes in the validator, an
        // oversized body turns into a 400.
        respond(socket, outcome.error == QLatin1String("body too large") ? 413 : 400, json, errorBody(outcome.error), close);
        return;
    }
    QPointer<ApiService> self(this);
    // The callback runs on the writer's thread, but a Qt socket may be used only in its own, so
    // the reply goes through deliverTo().
    const bool queued = m_writer->submit(std::move(*outcome.event), [self, socket, close](EventWriter::Reply reply) {
        deliverTo(self.data(), [socket, close, reply] { respond(socket, reply.status, json, reply.body, close); });
    });
    // A refused event's callback is not called, so this is its only answer.
    if (!queued)
        respond(socket, 503, json, errorBody(QStringLiteral("storage is behind; try again later")), close, {{"Retry-After", "5"}});
}

void ApiService::read(QPointer<QTcpSocket> socket, bool close, std::function<void(Database &, QPointer<QTcpSocket>)> work)
{
    QPointer<ApiService> self(this);
    m_readerQueue->async([this, self, socket, close, work = std::move(work)] {
        try {
            m_reader->open();
            // The work delivers its own answer when it succeeds; only a StorageError is answered
            // here.
            work(*m_reader, socket);
        } catch (const StorageError &error) {
            qWarning("kestrelyn-api: storage unavailable: %s", error.what());
            // A closed connection makes the next read open a new one.
            m_reader->close();
            deliverTo(self.data(), [socket, close] {
                respond(socket, 503, json, errorBody(QStringLiteral("storage unavailable")), close);
            });
        }
    });
}

void ApiService::getMessage(const QHttpServerRequest &request, QPointer<QTcpSocket> socket, bool close)
{
    const QUrlQuery query = request.query();
    const QString trigger = query.queryItemValue(QStringLiteral("trigger"), QUrl::FullyDecoded);
    const QString version = query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded);
    // Exactly two query items are allowed, so a repeated or extra parameter is refused, not
    // ignored.
    if (!Announcements::isTrigger(trigger) || !EventSchema::isLauncherVersion(version) ||
        query.queryItems().size() != 2) {
        respond(socket, 400, json, errorBody(QStringLiteral("expected trigger and version")), close);
        return;
    }
    // Copied here so that the reader's thread does not touch the service's options.
    const QString base = m_options.publicBaseURL;
    QPointer<ApiService> self(this);
    read(socket, close, [self, trigger, version, base, close](Database &database, QPointer<QTcpSocket> target) {
        const auto found = Announcements::find(database, trigger, version);
        // An empty body stands for "nothing to show" and becomes 204 below. A real response is a
        // JSON object and so cannot be empty.
        const QByteArray body = found ? Announcements::response(*found, base) : QByteArray();
        deliverTo(self.data(), [target, body, close] {
            if (body.isEmpty())
                respond(target, 204, {}, {}, close);
            else
                respond(target, 200, json, body, close);
        });
    });
}

void ApiService::getImage(const QString &name, QPointer<QTcpSocket> socket, bool close)
{
    // Checked before any file is looked up. A malformed name gets the same 404 as a picture that
    // does not exist.
    if (!ImageStore::isValidName(name)) {
        respond(socket, 404, json, errorBody(QStringLiteral("not found")), close);
        return;
    }
    const ImageStore images = m_images;
    QPointer<ApiService> self(this);
    // Bypasses read(), because pictures need no database and must still be served when it is down.
    // The queue keeps file access off the thread that serves requests.
    m_readerQueue->async([self, images, name, socket, close] {
        const auto picture = images.read(name);
        deliverTo(self.data(), [picture, socket, close] {
            if (picture)
                respond(socket, 200, picture->contentType, picture->bytes, close);
            else
                respond(socket, 404, json, errorBody(QStringLiteral("not found")), close);
        });
    });
}

void ApiService::getLauncherUpdate(QPointer<QTcpSocket> socket, bool close)
{
    QPointer<ApiService> self(this);
    read(socket, close, [self, close](Database &database, QPointer<QTcpSocket> target) {
        // The stored document is sent as it is, without being parsed or rebuilt.
        const auto document = LauncherUpdate::newest(database);
        deliverTo(self.data(), [target, document, close] {
            if (document)
                respond(target, 200, json, *document, close);
            else
                respond(target, 204, {}, {}, close);
        });
    });
}

#include "ApiService.moc"
