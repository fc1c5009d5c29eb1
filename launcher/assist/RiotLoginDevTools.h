#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "UniqueFd.h"

// Talking to the sign-in WebView's DevTools endpoint: the target list over HTTP on the
// loopback address, protocol calls over one WebSocket, and the script that finishes the
// sign-in fields' entry animation. The calls block the calling thread on its own sockets,
// each wait bounded, and run no event loop: a work queue calling them takes no other task
// meanwhile.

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
        // The owner gave up the repair (it is going away); nothing to report.
        cancelled,
    };

    static RepairError invalidForward(const QString &text) { return {Kind::invalidForward, text}; }
    static RepairError incomplete(const QString &text) { return {Kind::incomplete, text}; }
    static RepairError protocolError(const QString &text) { return {Kind::protocolError, text}; }
    static RepairError missingTarget() { return {Kind::missingTarget, {}}; }
    static RepairError invalidResponse() { return {Kind::invalidResponse, {}}; }
    static RepairError timeout() { return {Kind::timeout, {}}; }
    static RepairError system(const QString &text) { return {Kind::system, text}; }
    static RepairError cancelled() { return {Kind::cancelled, {}}; }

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

// Ends, from any thread, every wait of the repairs that watch it, at once and for good.
class WaitCancellation {
public:
    WaitCancellation();
    WaitCancellation(const WaitCancellation &) = delete;
    WaitCancellation &operator=(const WaitCancellation &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Readable once cancelled.
    int descriptor() const { return m_read.get(); }
    // Sleeps for `duration`; false when cancelled first.
    bool sleepFor(std::chrono::milliseconds duration) const;

private:
    std::atomic<bool> m_cancelled{false};
    UniqueFd m_read;
    UniqueFd m_write;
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
QList<DevToolsTarget> fetchTargets(quint16 port, const WaitCancellation *cancellation = nullptr);

// Runs the repair script against the DevTools endpoint at the loopback `port`.
RepairResult repairAt(quint16 port, const WaitCancellation *cancellation = nullptr);

// One adb call (its arguments after the serial); returns standard output, throws on failure.
using AdbCall = std::function<QString(const QStringList &arguments)>;

// The whole repair of game process `pid`: the forward, the repair, the forward removed.
// Once cancelled it makes no forward; a forward made is removed whatever happens.
RepairResult repairProcess(const AdbCall &adb, qint64 pid, const WaitCancellation *cancellation = nullptr);
}

struct DevToolsSocket;

// One DevTools protocol connection over a WebSocket.
class CDPConnection {
public:
    explicit CDPConnection(const WaitCancellation *cancellation = nullptr);
    ~CDPConnection();
    CDPConnection(const CDPConnection &) = delete;
    CDPConnection &operator=(const CDPConnection &) = delete;

    // Connects and completes the opening handshake within the wait bound; throws RepairError.
    void start(const QUrl &url);
    // Sends one call and returns the whole reply object; throws RepairError.
    QJsonObject call(const QString &method, const QJsonObject &parameters);
    // Normal closure (1000) without a reason, waiting within the bound for the peer's answer.
    void close();

private:
    const WaitCancellation *m_cancellation;
    std::unique_ptr<DevToolsSocket> m_socket;
    int m_nextID = 1;
};
