#pragma once

#include "GameRuntimeKind.h"
#include "RuntimeEvent.h"
#include "RuntimeLaunchConfiguration.h"

#include <QString>

#include <functional>
#include <optional>

// Whether a runtime could start a configuration now.
class RuntimeProbeResult {
public:
    static RuntimeProbeResult ready() { return RuntimeProbeResult(std::nullopt); }
    static RuntimeProbeResult unavailable(const QString &reason) { return RuntimeProbeResult(reason); }

    bool isReady() const { return !m_reason; }
    // The reason it cannot; empty when ready.
    QString reason() const { return m_reason.value_or(QString()); }
    bool operator==(const RuntimeProbeResult &) const = default;

private:
    explicit RuntimeProbeResult(std::optional<QString> reason) : m_reason(std::move(reason)) {}
    std::optional<QString> m_reason;
};

// The interface both runtime controllers offer the launcher model. Used on the main thread.
class GameRuntimeSessionControlling {
public:
    using EventHandler = std::function<void(const RuntimeEvent &)>;

    virtual ~GameRuntimeSessionControlling() = default;

    virtual GameRuntimeKind kind() const = 0;
    // A session is starting, running or stopping.
    virtual bool isRunning() const = 0;
    // Whether `configuration` could be started now; starts nothing.
    virtual RuntimeProbeResult probe(const RuntimeLaunchConfiguration &configuration) const = 0;
    // Starts a session and returns once the runtime has it; then `eventHandler` gets the session's
    // events on the main thread. A throw means no session started and no event follows.
    virtual void launch(const RuntimeLaunchConfiguration &configuration, EventHandler eventHandler) = 0;
    // Asks the running session to end; harmless when none runs. Its last event follows.
    virtual void stop() = 0;
    // The launcher is quitting: end any session without waiting.
    virtual void shutdown() = 0;
};
