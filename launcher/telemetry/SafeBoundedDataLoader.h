#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <optional>

// Why a bounded load produced no usable HTTP answer.
enum class SafeBoundedDataLoaderError {
    invalidResponse,  // no HTTP response was obtained
    responseTooLarge, // the answer exceeded the byte limit
    transport,        // time-out, cancellation, no connection, a cut-off body
};

// The outcome of one bounded load: an HTTP answer (any status, redirects included)
// or the reason there is none.
struct BoundedLoadResult {
    std::optional<SafeBoundedDataLoaderError> error;
    QString errorText; // the transport's own words, for logs
    int status = 0;
    QByteArray contentType; // the Content-Type header as sent
    QByteArray body;

    bool succeeded() const { return !error.has_value(); }
    // The media type without parameters, lower-cased; empty when none was sent.
    QString mimeType() const;
};

// What to send: a GET unless a body is given, which is POSTed.
struct BoundedRequest {
    QNetworkRequest request;
    QByteArray postBody;
    bool isPost = false;

    static BoundedRequest get(const QNetworkRequest &request) { return {request, {}, false}; }
    static BoundedRequest post(const QNetworkRequest &request, const QByteArray &body) { return {request, body, true}; }
};

// One-shot HTTP request with no cache, no cookies and no redirects followed, cut off the
// moment its answer would exceed `maximumBytes` (announced length first, then every piece).
// Time-outs: the request's transfer time-out for inactivity, and a whole-transfer cap of
// the larger of 8 s and that time-out.
class SafeBoundedDataLoader {
public:
    using Completion = std::function<void(const BoundedLoadResult &)>;

    // `completion` runs exactly once, on the loaders' own network thread.
    static void load(const BoundedRequest &request, qint64 maximumBytes, Completion completion);
};

// Whatever sends a bounded request: the loader above, or a test's stand-in.
using BoundedLoader = std::function<void(const BoundedRequest &, qint64, SafeBoundedDataLoader::Completion)>;
