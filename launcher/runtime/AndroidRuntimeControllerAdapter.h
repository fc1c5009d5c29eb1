/*
 * Forwards the session interface to one owned runtime controller, adding no running state of its
 * own.
 */
#pragma once

#include "GameRuntimeSessionControlling.h"
#include "RuntimeController.h"

#include <memory>

// The Android runtime controller behind the session interface the launcher model uses.
class AndroidRuntimeControllerAdapter : public GameRuntimeSessionControlling {
public:
    // Takes ownership; the pointer must not be null, because the methods dereference it without a
    // test.
    explicit AndroidRuntimeControllerAdapter(std::unique_ptr<RuntimeController> runtime);

    GameRuntimeKind kind() const override { return GameRuntimeKind::androidEmulator; }
    bool isRunning() const override { return m_runtime->isRunning(); }
    RuntimeProbeResult probe(const RuntimeLaunchConfiguration &configuration) const override;
    void launch(const RuntimeLaunchConfiguration &configuration, EventHandler eventHandler) override;
    void stop() override { m_runtime->stop(); }
    // Does the same as stop; the controller itself lives until the adapter is destroyed.
    void shutdown() override { m_runtime->stop(); }

    RuntimeController &runtime() const { return *m_runtime; }

private:
    std::unique_ptr<RuntimeController> m_runtime;
};
