#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

// Talking to the sign-in WebView's DevTools endpoint: the target list over HTTP on the
// loopback address, protocol calls over one WebSocket, and the script that finishes the
// sign-in fields' entry animation. Every wait is bounded; the calls block the calling
// thread (a work queue) with a local event loop.

// Why a repair attempt failed; `description()` is the text the launcher log shows.
class RepairError : public std::exception {
public:
    enum class Kind {
        invalidForward,
        incomplete,
        protocolError,
        missingTarget,
        invalidResponse,
        timeout,
        // A transport or decoding error of the system, passed through with its own text.
        system,
    };

    static RepairError invalidForward(const QString &text) { return {Kind::invalidForward, text}; }
    static RepairError incomplete(const QString &text) { return {Kind::incomplete, text}; }
    static RepairError protocolError(const QString &text) { return {Kind::protocolError, text}; }
    static RepairError missingTarget() { return {Kind::missingTarget, {}}; }
    static RepairError invalidResponse() { return {Kind::invalidResponse, {}}; }
    static RepairError timeout() { return {Kind::timeout, {}}; }
    static RepairError system(const QString &text) { return {Kind::system, text}; }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    QString description() const;
    const char *what() const noexcept override { return "login WebView repair failed"; }

private:
    RepairError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

struct RepairResult {
    int fields = 0;
    int wrappers = 0;
    int remainingAnimations = 0;
    bool operator==(const RepairResult &) const = default;
};

struct DevToolsTarget {
    std::optional<QString> type;
    std::optional<QString> webSocketDebuggerUrl;
};

namespace RiotLoginDevTools {

// Waits on the target list, a send or one received message are each bounded by this.
inline constexpr int waitMilliseconds = 4000;
// Bounds on what the endpoint may send before it counts as invalid.
inline constexpr qint64 targetListByteLimit = 4 * 1024 * 1024;
inline constexpr qint64 messageByteLimit = 16 * 1024 * 1024;

// Decodes "/json/list"; throws RepairError::system when the body is not an array of objects.
QList<DevToolsTarget> decodeTargets(const QByteArray &body);
// The first page with a WebSocket URL, else the first target with one; missingTarget otherwise.
QUrl chooseTarget(const QList<DevToolsTarget> &targets);
// The script's returned object in a "Runtime.evaluate" reply; invalidResponse otherwise.
RepairResult readResult(const QJsonObject &reply);
// The port adb printed for "forward tcp:0 ..."; invalidForward with the raw output otherwise.
quint16 forwardedPort(const QString &output);

// The script evaluated in the sign-in page.
QString repairScript();

// GET http://127.0.0.1:<port>/json/list, bounded in time and size.
QList<DevToolsTarget> fetchTargets(quint16 port);

// Runs the repair script against the DevTools endpoint at the loopback `port`.
RepairResult repairAt(quint16 port);

// One adb call (its arguments after the serial); returns standard output, throws on failure.
using AdbCall = std::function<QString(const QStringList &arguments)>;

// The whole repair of game process `pid`: the forward, the repair, the forward removed.
RepairResult repairProcess(const AdbCall &adb, qint64 pid);
}

// One DevTools protocol connection over a WebSocket.
class CDPConnection {
public:
    CDPConnection();
    ~CDPConnection();
    CDPConnection(const CDPConnection &) = delete;
    CDPConnection &operator=(const CDPConnection &) = delete;

    // Connects within the wait bound; throws RepairError.
    void start(const QUrl &url);
    // Sends one call and returns the whole reply object; throws RepairError.
    QJsonObject call(const QString &method, const QJsonObject &parameters);
    // Normal closure (1000) without a reason.
    void close();

private:
    QByteArray receive();

    std::unique_ptr<QWebSocket> m_socket;
    int m_nextID = 1;
    std::deque<QByteArray> m_received;
    std::optional<QString> m_failure;
};
