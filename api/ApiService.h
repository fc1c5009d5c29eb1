#pragma once

#include "Database.h"
#include "EventSchema.h"
#include "ImageStore.h"
#include "RateLimiter.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;
class WorkQueue;
class ConnectionGuard;

struct ServiceOptions {
    DatabaseLocation database;
    QString imagesFolder;
    QString publicBaseURL; // "https://host/kestrelyn/api/", where pictures are found
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8480;
    int maximumConnections = 4096;
    int requestTimeoutMS = 10'000; // a started request must arrive whole within this
    int idleTimeoutMS = 30'000;    // a connection without a request is closed after this
    double requestsPerSecond = 5;  // per client; 0 turns limiting off
    double requestBurst = 120;
    int rawRetentionDays = 90;
};

// Commits events in groups: whatever arrives while one transaction commits goes into the
// next, so one fsync serves many requests and none is answered before it is durable.
class EventWriter {
public:
    struct Reply {
        int status;
        QByteArray body;
    };
    EventWriter(const DatabaseLocation &location, int rawRetentionDays);
    ~EventWriter();
    // Thread-safe; `done` runs on the writer's thread. False, and `done` is not called,
    // when so much waits already that storage cannot keep up.
    bool submit(EventSchema::Event event, std::function<void(Reply)> done);

private:
    struct Pending {
        EventSchema::Event event;
        std::function<void(Reply)> done;
    };
    void flush();
    void expire();

    std::unique_ptr<WorkQueue> m_queue;
    std::unique_ptr<Database> m_database;
    int m_retentionDays;
    QMutex m_mutex;
    QList<Pending> m_pending;
    qint64 m_pendingBytes = 0;
    bool m_flushScheduled = false;
    qint64 m_lastExpiry = 0;
};

// Accepts connections, bounding their number and attaching a guard to each before the
// HTTP library sees a byte.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedTcpServer(const ServiceOptions &options, QObject *parent);
    int openConnections() const { return m_open; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const ServiceOptions &m_options;
    int m_open = 0;
};

class ApiService : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ApiService(ServiceOptions options, QObject *parent = nullptr);
    ~ApiService() override;
    // Opens the database, runs migrations and listens. Throws StorageError or OperatorError.
    void start();
    quint16 port() const;

    // Writes one whole response; closes the connection after it when asked to.
    static void respond(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                        bool close = false, const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});
    // Only the bytes of the response, with "Connection: close" when `close`.
    static void writeResponse(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                              bool close, const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void postEvent(const QHttpServerRequest &request, QPointer<QTcpSocket> socket, bool close);
    void getMessage(const QHttpServerRequest &request, QPointer<QTcpSocket> socket, bool close);
    void getImage(const QString &name, QPointer<QTcpSocket> socket, bool close);
    void getLauncherUpdate(QPointer<QTcpSocket> socket, bool close);
    // Runs `work` with the reader's connection; a storage failure answers 503.
    void read(QPointer<QTcpSocket> socket, bool close, std::function<void(Database &, QPointer<QTcpSocket>)> work);
    QByteArray clientKey(const QHttpServerRequest &request, QTcpSocket *socket) const;

    ServiceOptions m_options;
    ImageStore m_images;
    RateLimiter m_limiter;
    std::unique_ptr<EventWriter> m_writer;
    std::unique_ptr<WorkQueue> m_readerQueue;
    std::unique_ptr<Database> m_reader;
    GuardedTcpServer *m_tcp = nullptr;
};
