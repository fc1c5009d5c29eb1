#include "SafeBoundedDataLoader.h"

#include "KestrelynIdentity.h"
#include "WorkQueue.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

QString BoundedLoadResult::mimeType() const
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return QString::fromLatin1(type);
}

namespace {

constexpr int minimumResourceTimeoutMs = 8000;
// Qt reads ahead of us; a small read buffer keeps an over-large answer from piling up.
constexpr qint64 readBufferBytes = 64 * 1024;

// Every loader's callbacks run here, one at a time. Created on first use and kept while the
// application object lives, so a late callback never meets a destroyed thread; it is stopped
// as the application object goes, before Qt's own globals are torn down under a running
// request. Loads asked for after that are dropped.
QMutex networkQueueMutex;
WorkQueue *runningNetworkQueue = nullptr;
bool networkQueueStopped = false;

void stopNetworkQueue()
{
    WorkQueue *queue = nullptr;
    {
        QMutexLocker lock(&networkQueueMutex);
        queue = std::exchange(runningNetworkQueue, nullptr);
        networkQueueStopped = true;
    }
    delete queue; // finishes the callback in progress; loaders still waiting go with it
}

// Called with networkQueueMutex held.
WorkQueue *networkQueue()
{
    if (!runningNetworkQueue && !networkQueueStopped && QCoreApplication::instance()) {
        runningNetworkQueue = new WorkQueue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".network"));
        qAddPostRoutine(stopNetworkQueue);
    }
    return runningNetworkQueue;
}

bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    // Qt reports 4xx/5xx answers as errors (400 as an "invalid operation"); for us they are
    // answers like any other. Network, proxy and framing failures are not.
    return error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolUnknownError
        && error != QNetworkReply::ProtocolFailure;
}

class Loader : public QObject {
public:
    Loader(qint64 maximumBytes, SafeBoundedDataLoader::Completion completion)
        : m_maximumBytes(maximumBytes), m_completion(std::move(completion))
    {
    }

    void start(const BoundedRequest &bounded)
    {
        QNetworkRequest request = bounded.request;
        // A private manager per request: no shared cache, cookie jar or connection state.
        m_session = new QNetworkAccessManager(this);
        m_session->setCookieJar(nullptr);
        m_session->setCache(nullptr);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

        const int requestTimeout = request.transferTimeout();
        const int resourceTimeout = std::max(minimumResourceTimeoutMs, requestTimeout);
        m_reply = bounded.isPost ? m_session->post(request, bounded.postBody) : m_session->get(request);
        m_reply->setReadBufferSize(readBufferBytes);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onHead(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onBody(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        QTimer::singleShot(resourceTimeout, this, [this] {
            if (m_reply && m_reply->isRunning()) {
                m_timedOut = true;
                m_reply->abort();
            }
        });
    }

private:
    void onHead()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            finish(failure(SafeBoundedDataLoaderError::invalidResponse, QStringLiteral("Not an HTTP response")));
            m_reply->abort();
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maximumBytes) {
            m_exceededLimit = true;
            m_reply->abort();
            return;
        }
        m_status = status.toInt();
        m_contentType = m_reply->rawHeader("Content-Type");
        if (length.isValid() && length.toLongLong() > 0)
            m_data.reserve(length.toLongLong());
    }

    void onBody()
    {
        if (m_exceededLimit || !m_completion)
            return;
        const qint64 available = m_reply->bytesAvailable();
        if (available > m_maximumBytes - m_data.size()) {
            m_exceededLimit = true;
            m_reply->abort();
            return;
        }
        m_data.append(m_reply->read(available));
    }

    void onFinished()
    {
        if (!m_exceededLimit && m_completion && m_reply->bytesAvailable() > 0)
            onBody();
        const QNetworkReply::NetworkError error = m_reply->error();
        if (m_exceededLimit) {
            finish(failure(SafeBoundedDataLoaderError::responseTooLarge, QStringLiteral("The answer is too large")));
        } else if (error != QNetworkReply::NoError && !isHttpStatusError(error)) {
            finish(failure(SafeBoundedDataLoaderError::transport,
                           m_timedOut ? QStringLiteral("The request timed out") : m_reply->errorString()));
        } else if (m_status != 0) {
            BoundedLoadResult result;
            result.status = m_status;
            result.contentType = m_contentType;
            result.body = std::move(m_data);
            finish(result);
        } else {
            finish(failure(SafeBoundedDataLoaderError::invalidResponse, QStringLiteral("No HTTP response")));
        }
        m_reply->deleteLater();
        m_reply = nullptr;
        deleteLater();
    }

    static BoundedLoadResult failure(SafeBoundedDataLoaderError error, const QString &text)
    {
        BoundedLoadResult result;
        result.error = error;
        result.errorText = text;
        return result;
    }

    // Only the first finish counts; a later one (the abort's own completion) does nothing.
    void finish(const BoundedLoadResult &result)
    {
        if (!m_completion)
            return;
        SafeBoundedDataLoader::Completion completion = std::move(m_completion);
        m_completion = nullptr;
        completion(result);
    }

    qint64 m_maximumBytes;
    SafeBoundedDataLoader::Completion m_completion;
    QNetworkAccessManager *m_session = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    QByteArray m_contentType;
    int m_status = 0;
    bool m_exceededLimit = false;
    bool m_timedOut = false;
};

} // namespace

void SafeBoundedDataLoader::load(const BoundedRequest &request, qint64 maximumBytes, Completion completion)
{
    QMutexLocker lock(&networkQueueMutex);
    WorkQueue *queue = networkQueue();
    if (!queue)
        return;
    QObject *context = queue->context();
    queue->async([request, maximumBytes, context, completion = std::move(completion)]() mutable {
        // Owned by the queue, so a loader still waiting when it stops is freed with it.
        auto *loader = new Loader(maximumBytes, std::move(completion));
        loader->setParent(context);
        loader->start(request);
    });
}
