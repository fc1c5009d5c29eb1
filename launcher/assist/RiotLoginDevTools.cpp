/*
 * Finishes the sign-in fields' animation by running a script in the game's WebView over the
 * DevTools protocol. A repair forwards a local port to the process's DevTools socket, reads the
 * target list over HTTP, picks a target, evaluates the script over a WebSocket and decodes the
 * counts it returns; the forward is removed on success and on failure alike. Problems found here
 * are thrown as RepairError, whose kind lets the caller tell a cancellation from a page that is
 * not ready. The cancellation pointer is handed down to each blocking step and must outlive the
 * repair.
 */
#include "RiotLoginDevTools.h"

#include "AndroidDevice.h"
#include "DevToolsSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <climits>

QString RepairError::description() const
{
    switch (m_kind) {
    case Kind::invalidForward:
        return QStringLiteral("invalid ADB forward: ") + m_text;
    case Kind::incomplete:
        return QStringLiteral("login fields are not ready (") + m_text + QLatin1Char(')');
    case Kind::protocolError:
    case Kind::system:
        return m_text;
    case Kind::missingTarget:
        return QStringLiteral("WebView DevTools target is not ready");
    case Kind::invalidResponse:
        return QStringLiteral("invalid WebView DevTools response");
    case Kind::timeout:
        return QStringLiteral("WebView DevTools request timed out");
    case Kind::cancelled:
        return QStringLiteral("the repair was cancelled");
    }
    // Reached only for a value outside the enumeration. The switch has no default, so compilers
    // that check enumerations can point out a new kind left unhandled.
    return m_text;
}

namespace {

// An absent member and a null one both give nullopt, but a member of another type throws, and with
// it the whole target list is rejected.
std::optional<QString> stringMember(const QJsonObject &object, const char *key)
{
    const auto value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw RepairError::system(QStringLiteral("The target list's \"%1\" is not text.").arg(QLatin1String(key)));
    return value.toString();
}

// JSON numbers arrive as doubles: 2.0 gives 2, while 2.5, text or an absent member gives nullopt.
// The range test is written negated so that NaN, which fails every comparison, is refused as well.
std::optional<int> integerMember(const QJsonObject &object, const char *key)
{
    const auto value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // In range first: converting a number outside int (1e300, NaN) is undefined.
    if (!(number >= INT_MIN && number <= INT_MAX) || std::trunc(number) != number)
        return std::nullopt;
    return int(number);
}
}

namespace RiotLoginDevTools {

QList<DevToolsTarget> decodeTargets(const QByteArray &body)
{
    QJsonParseError parseError;
    // A list at the top level, which JsonReader does not read.
    const auto document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw RepairError::system(QStringLiteral("The target list is not valid JSON: ") + parseError.errorString());
    if (!document.isArray())
        throw RepairError::system(QStringLiteral("The target list is not a JSON array."));
    // One entry that is not an object fails the whole list. An empty array is valid here and
    // becomes missingTarget in chooseTarget.
    QList<DevToolsTarget> targets;
    for (const auto &entry : document.array()) {
        if (!entry.isObject())
            throw RepairError::system(QStringLiteral("A target in the list is not a JSON object."));
        const auto object = entry.toObject();
        targets.append({stringMember(object, "type"), stringMember(object, "webSocketDebuggerUrl")});
    }
    return targets;
}

// Two passes keep the preference order: with a worker listed before a page, both having URLs, the
// page is chosen; the worker is taken only when no page has a URL.
QUrl chooseTarget(const QList<DevToolsTarget> &targets)
{
    const DevToolsTarget *chosen = nullptr;
    for (const auto &target : targets) {
        if (target.type == QStringLiteral("page") && target.webSocketDebuggerUrl) {
            chosen = &target;
            break;
        }
    }
    if (!chosen) {
        for (const auto &target : targets) {
            if (target.webSocketDebuggerUrl) {
                chosen = &target;
                break;
            }
        }
    }
    if (!chosen)
        throw RepairError::missingTarget();
    // A chosen target whose URL does not parse ends the search; the other targets are not tried
    // instead.
    const QUrl url(*chosen->webSocketDebuggerUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw RepairError::missingTarget();
    return url;
}

// Three levels are unwrapped: the reply's result, the evaluation's result inside it, and the value
// that holds the script's object. Counts of 2, 2 and 0 come back as {2, 2, 0}; a missing level or
// a count that is not a whole number throws.
RepairResult readResult(const QJsonObject &reply)
{
    const auto outer = reply.value(QLatin1String("result"));
    if (!outer.isObject())
        throw RepairError::invalidResponse();
    const auto inner = outer.toObject().value(QLatin1String("result"));
    if (!inner.isObject())
        throw RepairError::invalidResponse();
    const auto value = inner.toObject().value(QLatin1String("value"));
    if (!value.isObject())
        throw RepairError::invalidResponse();
    const auto object = value.toObject();
    const auto fields = integerMember(object, "fields");
    const auto wrappers = integerMember(object, "wrappers");
    const auto remaining = integerMember(object, "remainingAnimations");
    if (!fields || !wrappers || !remaining)
        throw RepairError::invalidResponse();
    return {*fields, *wrappers, *remaining};
}

quint16 forwardedPort(const QString &output)
{
    const std::optional<quint16> port = Adb::forwardedPort(output);
    if (!port)
        throw RepairError::invalidForward(output);
    return *port;
}

// Safe to evaluate repeatedly: the style element is added only if its id is absent, and the inline
// styles are simply set again. The key names in the returned object must match those readResult
// looks up.
QString repairScript()
{
    // Wrappers go through a Set, so two fields sharing one wrapper count as one and the page is
    // left untouched. That early return gives -1 for the animations, which cannot be mistaken for
    // a finished repair. The style rule also covers wrappers the page creates later, and the
    // layout read before counting makes the new styles take effect, so an animation they started
    // would be counted.
    return QStringLiteral(R"js((() => {
  const fields = Array.from(document.querySelectorAll('input[name="username"], input[name="password"]'));
  const wrappers = Array.from(new Set(fields
    .map((field) => field.closest('.field__input.field__input--animate'))
    .filter((wrapper) => wrapper !== null)));
  if (fields.length !== 2 || wrappers.length !== 2) {
    return { fields: fields.length, wrappers: wrappers.length, remainingAnimations: -1 };
  }
  if (!document.getElementById('tft-stable-login-fields')) {
    const style = document.createElement('style');
    style.id = 'tft-stable-login-fields';
    style.textContent = '.field__input--animate {animation: none !important;opacity: 1 !important;transform: none !important;}';
    document.head.appendChild(style);
  }
  for (const wrapper of wrappers) {
    for (const animation of wrapper.getAnimations()) {
      animation.cancel();
    }
    wrapper.style.animation = 'none';
    wrapper.style.opacity = '1';
    wrapper.style.transform = 'none';
  }
  document.documentElement.getBoundingClientRect();
  const remainingAnimations = wrappers.reduce((total, wrapper) => total + wrapper.getAnimations().length, 0);
  return { fields: fields.length, wrappers: wrappers.length, remainingAnimations };
})())js");
}

QList<DevToolsTarget> fetchTargets(quint16 port, const WaitCancellation *cancellation)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(QStringLiteral("/json/list"));
    if (!url.isValid())
        throw RepairError::invalidForward(QStringLiteral("tcp:") + QString::number(port));
    // The answer within the wait bound, and no three seconds without a byte of it.
    const QByteArray body = httpGet(url, std::chrono::milliseconds(waitMilliseconds), std::chrono::milliseconds(3000),
                                    targetListByteLimit, cancellation);
    // Checked before decoding, so an empty answer is reported as an invalid response and not as a
    // JSON syntax error.
    if (body.isEmpty())
        throw RepairError::invalidResponse();
    return decodeTargets(body);
}

// The target list is fetched anew for each attempt, since the WebView's targets can change between
// two of them. An exception on the way skips the closing handshake and leaves the connection to
// its destructor.
RepairResult repairAt(quint16 port, const WaitCancellation *cancellation)
{
    const QUrl target = chooseTarget(fetchTargets(port, cancellation));
    CDPConnection connection(cancellation);
    connection.start(target);
    // Enabling the domain makes the peer send events as well as replies; the receive loop in
    // CDPConnection::call skips them.
    connection.call(QStringLiteral("Runtime.enable"), {});
    // Without returnByValue the reply would carry a handle to the object instead of its fields,
    // and readResult would throw.
    const QJsonObject reply = connection.call(QStringLiteral("Runtime.evaluate"),
                                              {{QStringLiteral("expression"), repairScript()},
                                               {QStringLiteral("returnByValue"), true},
                                               {QStringLiteral("awaitPromise"), true}});
    const RepairResult result = readResult(reply);
    connection.close();
    return result;
}

RepairResult repairProcess(const AdbCall &adb, qint64 pid, const WaitCancellation *cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw RepairError::cancelled();
    // Process 4312, for example, is reached at the abstract socket webview_devtools_remote_4312;
    // adb picks the local port and prints it.
    const QString output =
        adb(Adb::forwardAnyPort(QStringLiteral("localabstract:webview_devtools_remote_") + QString::number(pid)));
    const quint16 port = forwardedPort(output);
    // Set up as soon as the port is known, so that the forward is removed whether repairAt returns
    // or throws.
    const auto removeForward = qScopeGuard([&] {
        // Nothing may escape from here: the guard runs in a destructor, and an exception leaving
        // it would end the program.
        try {
            adb(Adb::forwardRemove(port));
        } catch (...) {
            // The forward ends with the adb server anyway; a failed removal changes nothing here.
        }
    });
    return repairAt(port, cancellation);
}
}

CDPConnection::CDPConnection(const WaitCancellation *cancellation) : m_cancellation(cancellation) {}

// Defined here because the header only declares DevToolsSocket, and unique_ptr needs the complete
// type to delete it.
CDPConnection::~CDPConnection() = default;

// A second start replaces the socket, but the message IDs go on counting.
void CDPConnection::start(const QUrl &url)
{
    m_socket = std::make_unique<DevToolsSocket>(m_cancellation);
    m_socket->open(url, DevToolsSocket::deadlineAfter(std::chrono::milliseconds(RiotLoginDevTools::waitMilliseconds)));
}

QJsonObject CDPConnection::call(const QString &method, const QJsonObject &parameters)
{
    if (!m_socket)
        throw RepairError::system(QStringLiteral("The WebSocket is not open."));
    // The ID is used up even if sending fails, so a late reply to an earlier call is not taken for
    // this one's.
    const int id = m_nextID++;
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("id"), id},
                                                         {QStringLiteral("method"), method},
                                                         {QStringLiteral("params"), parameters}})
                                   .toJson(QJsonDocument::Compact);

    const auto bound = std::chrono::milliseconds(RiotLoginDevTools::waitMilliseconds);
    m_socket->sendText(message, DevToolsSocket::deadlineAfter(bound));

    // Each receive gets a fresh deadline and skipped messages count too, so with 4 seconds per
    // wait a call can take up to 20 times 4, or 80 seconds, after sending.
    for (int received = 0; received < 20; ++received) {
        const QByteArray bytes = m_socket->receive(DevToolsSocket::deadlineAfter(bound),
                                                   RiotLoginDevTools::messageByteLimit);
        if (bytes.isEmpty())
            throw RepairError::invalidResponse();
        QJsonParseError parseError;
        // Not JsonReader: a message that is not an object is skipped, while bad JSON is an error with Qt's reason.
        const auto document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw RepairError::system(QStringLiteral("The DevTools message is not valid JSON: ") + parseError.errorString());
        if (!document.isObject())
            continue;
        const QJsonObject reply = document.object();
        const auto replyID = reply.value(QLatin1String("id"));
        // Events carry no ID, so the missing value is not a number and they are skipped, as are
        // replies to other calls.
        if (!replyID.isDouble() || replyID.toDouble() != double(id))
            continue;
        if (reply.contains(QLatin1String("error"))) {
            const auto error = reply.value(QLatin1String("error"));
            const auto text = error.toObject().value(QLatin1String("message"));
            throw RepairError::protocolError(error.isObject() && text.isString() ? text.toString()
                                                                                  : QStringLiteral("unknown CDP error"));
        }
        return reply;
    }
    // Twenty messages without the reply also count as a timeout, even if none of the waits ran
    // out.
    throw RepairError::timeout();
}

// Does nothing if start was never called.
void CDPConnection::close()
{
    if (m_socket)
        m_socket->close(DevToolsSocket::deadlineAfter(std::chrono::milliseconds(RiotLoginDevTools::waitMilliseconds)));
}
