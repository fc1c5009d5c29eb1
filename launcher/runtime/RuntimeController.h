#pragma once

#include "GameOptions.h"
#include "InstallState.h"
#include "InstallerService.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "RuntimeEvent.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class DataRootLock;
class RuntimeSession;
struct RuntimeParsing;

// The tools and host facts a launch uses; the installer's, since it prepares the same files.
using RuntimeHost = InstallerHost;

// How long `stop` lets the script end itself before the whole session's process group is
// killed, and how long the emulator's console kill may take. Tests shorten them.
struct RuntimeStopTimeouts {
    std::chrono::milliseconds scriptGrace{std::chrono::seconds(20)};
    std::chrono::milliseconds consoleKill{std::chrono::seconds(10)};
};

// Starts one Android game session by running the bundle's runtime script with the runtime
// environment, turns its standard output into events delivered on the main thread, and
// stops it on request. start, stop and isRunning are called on the main thread.
class RuntimeController : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(const RuntimeEvent &)>;

    explicit RuntimeController(LauncherPaths paths, RuntimeHost host = RuntimeHost(), QObject *parent = nullptr);
    ~RuntimeController() override;

    const LauncherPaths &paths() const { return m_paths; }
    void setStopTimeouts(const RuntimeStopTimeouts &timeouts) { m_stopTimeouts = timeouts; }

    // The script process exists and has not exited.
    bool isRunning() const;
    // Checks and prepares the launch, then starts the script. Throws LauncherError, the errors
    // of the preparation steps, or SystemError when the log or the script cannot be opened.
    // Every event, the final `stopped` included, reaches `events` on the main thread.
    void start(GameEdition edition, const LaunchProfile &profile, EffectsQuality effectsQuality,
               const GameLanguage &language, int cpuCores, int memoryMB, int uiScalePercent,
               const InstallState &state, const GameRelease &gameRelease, const QString &gameResources,
               EventHandler events);
    // Asks the running session to end and returns at once; `stopped` follows.
    void stop();
    // The data-root lock the caller holds for the next sessions: the script inherits it and is
    // recorded in it, so a launcher started after this one died knows what it left running.
    void useDataRootLock(std::shared_ptr<DataRootLock> lock) { m_dataRootLock = std::move(lock); }
    // The process id of the running or last script; 0 before the first start.
    qint64 scriptProcessID() const;

    // What prepareOverlay-and-reuse produced for a launch.
    struct PreparedOverlay {
        QString digest;
        bool reused = false;
    };
    // The overlay for `language`, built again only when its inputs changed: a recorded overlay
    // is reused when the source still has the expected digest and the overlay file still has the
    // recorded one (both hashed now, never trusted from the record).
    static PreparedOverlay prepareOverlay(const LauncherPaths &paths, GameEdition edition, const QString &source,
                                          const QString &expectedSourceSHA256, const GameLanguage &language,
                                          const ToolPaths &tools);

    struct EnvironmentInputs {
        GameEdition edition;
        LaunchProfile profile;
        EffectsQuality effectsQuality;
        GameLanguage language;
        int cpuCores = 0;
        int memoryMB = 0;
        QString uiScale;
        QString overlaySHA256;
        QString originalBaseSHA256;
        QString graphicsProfile;
        QString graphicsProfileSHA256;
    };
    // The 37 entries laid over the launcher's own environment for the script.
    static QMap<QString, QString> runtimeEnvironment(const LauncherPaths &paths, const EnvironmentInputs &inputs);

private:
    LauncherPaths m_paths;
    RuntimeHost m_host;
    RuntimeStopTimeouts m_stopTimeouts;
    std::shared_ptr<RuntimeParsing> m_parsing; // its serial queue parses every byte of output
    std::shared_ptr<RuntimeSession> m_session; // the running or last script
    std::shared_ptr<DataRootLock> m_dataRootLock;
};
