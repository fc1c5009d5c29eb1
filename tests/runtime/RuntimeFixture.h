#pragma once

#include "InstallState.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "RuntimeController.h"
#include "RuntimeLaunchConfiguration.h"

#include <QList>
#include <QTemporaryDir>

#include <memory>

// Everything a launch checks, in a fresh data root and application bundle: the bundle's
// runtime template and game host, a patched and signed emulator, the fixture game and an
// install state that calls it ready. Its runtime script is the bundle's real one unless a
// test writes its own.
class RuntimeFixture {
public:
    RuntimeFixture();

    QString bundleResources() const { return m_dir.filePath("Kestrelyn.app/Contents/Resources"); }
    const LauncherPaths &paths() const { return m_paths; }
    const GameRelease &release() const { return m_release; }
    const InstallState &state() const { return m_state; }
    RuntimeHost host() const;
    QString scratch(const QString &name) const { return m_dir.filePath(name); }

    // Replaces the bundle's launcher-runtime.command with `script` (a /bin/sh body).
    void writeRuntimeScript(const QByteArray &body) const;
    std::unique_ptr<RuntimeController> makeController() const;
    AndroidRuntimeLaunchConfiguration configuration() const;

    // Lays out the simulated SDK (emulator, adb, qemu-img), the device "Tft" and the game
    // installed on the device, as an installation leaves them.
    void installDevice();

private:
    QTemporaryDir m_dir;
    LauncherPaths m_paths;
    GameRelease m_release;
    InstallState m_state;
};

// Collects a session's events on the main thread.
struct EventLog {
    QList<RuntimeEvent> events;
    RuntimeController::EventHandler handler()
    {
        return [this](const RuntimeEvent &event) { events.append(event); };
    }
    bool has(RuntimeEvent::Kind kind) const;
    std::optional<RuntimeEvent> first(RuntimeEvent::Kind kind) const;
    QList<RuntimeEvent::Kind> kinds() const;
    bool stopped() const { return has(RuntimeEvent::Kind::stopped); }
};

// Whether a process with this id exists (and is not a zombie).
bool processIsAlive(qint64 pid);
