#pragma once

#include "ChildProcess.h"
#include "DataRootLock.h"
#include "HostedGameUpdate.h"
#include "Result.h"
#include "GameOptions.h"
#include "HostFacts.h"
#include "InstallState.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"
#include "StoppableRunner.h"
#include "ToolPaths.h"
#include "WorkQueue.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

struct InstallerProgress {
    enum class Phase { checking, downloading, extracting, creatingAVD, installingGame, finished, paused };
    Phase phase = Phase::checking;
    QString message;
    double fraction = 0;
    // While a file with a known size downloads: bytes on disk so far and bytes in all, over every download.
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    bool operator==(const InstallerProgress &) const = default;
};

// Bounds of the first boot; tests shorten them.
struct ProvisioningTimeouts {
    std::chrono::milliseconds adb{std::chrono::seconds(180)};
    std::chrono::milliseconds boot{std::chrono::seconds(180)};
    std::chrono::milliseconds root{std::chrono::seconds(30)};
    std::chrono::milliseconds shutdown{std::chrono::seconds(30)};
    std::chrono::milliseconds retryInterval{std::chrono::seconds(1)};
    std::chrono::milliseconds settleAfterSync{std::chrono::seconds(2)};
    std::chrono::milliseconds shutdownPoll{250};
};

// Bounds of every download, so a stalled or hostile server cannot hold the installer's
// queue; tests shorten them.
struct DownloadLimits {
    qint64 speedFloorBytesPerSecond = 1024; // slower than this for `speedFloorWindow` ends the attempt
    std::chrono::seconds speedFloorWindow{60};
    std::chrono::seconds timeCapBase{120}; // a file may take this long plus its size at `timeCapRate`
    qint64 timeCapRateBytesPerSecond = 32768;
    int retries = 3;
    std::chrono::milliseconds retryDelay{std::chrono::seconds(2)};
    int maximumRedirects = 5; // to the same host only
};

// The host the installer runs its tools on and sizes the device for.
struct InstallerHost {
    ToolPaths tools = ToolPaths::fromEnvironment();
    std::shared_ptr<const HostFacts> facts = std::make_shared<SystemHostFacts>();
};

// Turns a data root that may be empty, half-installed or damaged into a runnable
// installation: SDK components, a verified game, a patched emulator, the virtual
// device and the game installed in it. Operations are called on the main thread;
// the work runs on the service's queue.
class InstallerService : public QObject {
    Q_OBJECT
public:
    InstallerService(LauncherPaths paths, ReleaseManifest manifest, InstallerHost host = InstallerHost(), QObject *parent = nullptr);
    ~InstallerService() override;

    static constexpr qint64 minimumGameFreeBytes = 6442450944LL;

    const LauncherPaths &paths() const { return m_paths; }
    const ReleaseManifest &manifest() const { return m_manifest; }
    WorkQueue &queue() { return m_queue; }

    using ProgressHandler = std::function<void(const InstallerProgress &)>;
    template <typename T>
    using Completion = std::function<void(const Result<T> &)>;

    // Runs the whole installation pipeline; every step skips work already done.
    void install(GameEdition edition, bool repair, ProgressHandler progress, Completion<InstallState> completion);
    void checkGameUpdateAvailability(GameEdition edition, const InstallState &state,
                                     Completion<GameUpdateAvailability> completion);
    void updateGame(GameEdition edition, const InstallState &state, ProgressHandler progress,
                    Completion<GameUpdateResult> completion);

    void pause();
    void resume();
    void cancel();
    bool isCancelled() const;
    bool isPaused() const;

    // Download and verification steps.
    static bool componentLayoutIsValid(const SDKComponent &component, const QString &directory,
                                       const ToolPaths &tools = ToolPaths::fromEnvironment());
    static void verifyGame(const GameRelease &release, const QString &directory);
    void verifySDKLayout() const;
    // curl's arguments for one attempt: no configuration file, resumable, bounded in size and
    // speed, redirects reported rather than followed (the installer follows same-host ones).
    static QStringList curlArguments(const QString &url, const QString &destination, qint64 maximumBytes,
                                     const DownloadLimits &limits = DownloadLimits());
    static QStringList hostedDownloadArguments(const QString &url, const QString &destination, qint64 maximumBytes,
                                               const DownloadLimits &limits = DownloadLimits());
    // A tool child as the installer starts it: standard input from /dev/null, no variables that
    // change how curl, zip or unzip behave.
    static ProcessSpec toolInvocation(const QString &executable, const QStringList &arguments);
    // A component's partial file, named by the archive's digest so that a partial of another
    // pinned archive is never resumed into this one.
    static QString componentPartialName(const SDKComponent &component);
    static void validateCandidate(const GameRelease &release, GameEdition edition,
                                  const std::optional<InstalledGameState> &installed);

    // Device steps.
    static void refreshRuntimeProject(const LauncherPaths &paths);
    QString buildOverlay(const GameRelease &release, const QString &resources, GameEdition edition);
    static QString prepareOverlay(const QString &source, const QString &expectedSHA256, const QString &destination,
                                  const QString &stagingRoot, const GameLanguage &language,
                                  const ToolPaths &tools = ToolPaths::fromEnvironment());
    static QString unrealCommandLine(const GameLanguage &language);
    static void prepareAndroidGraphicsProfile(const QString &file);
    void createAVDIfNeeded(int memoryMB);
    void provisionGame(const GameRelease &release, const QString &resources);
    static QStringList emulatorArguments(bool initializeData, int logicalProcessors, int memoryMB);
    QMap<QString, QString> androidEnvironment() const;
    static QMap<QString, QString> androidEnvironment(const LauncherPaths &paths);
    static QStringList adbArguments(const QStringList &arguments);
    static QStringList gameInstallArguments(const QStringList &apkPaths);
    static QString avdConfig(int memoryMB);

    void setProvisioningTimeouts(const ProvisioningTimeouts &timeouts) { m_timeouts = timeouts; }
    void setDownloadLimits(const DownloadLimits &limits) { m_limits = limits; }
    static QString emulatorAlreadyRunning();

    // One progress report; downloads add their byte counts.
    struct Report {
        std::function<void(const InstallerProgress &)> deliver;
        void operator()(InstallerProgress::Phase phase, const QString &message, double fraction) const
        {
            deliver(InstallerProgress{phase, message, fraction});
        }
        void operator()(const InstallerProgress &progress) const { deliver(progress); }
    };
    // Extracts a zip archive into `destination` with unzip: `parts` processes at once over
    // disjoint parts of its entries when the archive allows it, otherwise one. A failure is
    // unzip's own message from one run over the whole archive; cancellation ends every process.
    void extractArchive(const QString &archive, const QString &destination, int parts);
    // Lists of entry names for the extraction parts; empty when one unzip must do it all.
    QList<QStringList> extractionPlan(const QString &archive, int parts) const;
    // How many unzips extract one archive: one a processor, up to four.
    int extractionParts() const;
    // Downloads (or reuses), verifies and extracts one SDK component into its place under sdk/.
    void installComponent(const SDKComponent &component, qint64 completed, qint64 total, const Report &report);

private:
    bool beginOperation();
    void endOperation();
    // Runs `work` on the queue holding the data root for `activity` from start to end.
    template <typename T>
    void runOperation(Completion<T> completion, DataRootLock::Activity activity, const QString &logPrefix,
                      std::function<T()> work);
    Report reporter(ProgressHandler progress);

    InstallState runInstallation(GameEdition edition, const Report &report);
    GameUpdateAvailability runAvailabilityCheck(GameEdition edition, const InstallState &state);
    GameUpdateResult runGameUpdate(GameEdition edition, InstallState state, const Report &report);
    void prepareDirectories();
    // Hands a folder inside the staging folder to the background removal.
    void discard(const QString &stagedFolder);
    struct Download {
        QString url;
        QString partial;
        QString displayName;
        std::optional<qint64> expectedSize; // also the bound; without it `maximumBytes`
        qint64 maximumBytes = 0;
        bool hosted = false; // HTTPS and TLS 1.2 only
        QString failureMessage;
        QString tooLargeMessage;
    };
    // Brings the partial file to a complete download and returns its SHA-256, computed while
    // curl writes. A partial as long as the expected file is checked and used or deleted
    // first; a server that cannot resume restarts the download from zero once.
    QString download(const Download &download, const std::optional<QString> &expectedSHA256, qint64 completed,
                     qint64 total, const Report &report);
    struct Attempt {
        ExitStatus exit;
        int httpCode = 0;
        QString redirectURL;
        QString digest;
    };
    // One curl run, hashing the growing file and reporting progress every 0.25 s.
    Attempt runCurl(const Download &download, const QString &url, qint64 completed, qint64 total, const Report &report);
    // Runs one unzip per argument list together until all succeed (returns), one fails (the
    // rest are ended; throws its output as run() would) or the operation is cancelled.
    void runExtractors(const QList<QStringList> &arguments);
    // Our sentence for an extraction that filled the disk: what the archive needs, what is free.
    QString diskFullMessage(const QString &archive, const QString &destination) const;
    void holdDataRoot(DataRootLock::Activity activity);
    void stopStrayEmulator();
    void sweepLeftovers();
    QString downloadHostedGame(const GameRelease &release, GameEdition edition, qint64 completed, qint64 total,
                               const Report &report);
    std::pair<QByteArray, HostedGameFeed> fetchHostedGameFeed(GameEdition edition, const Report &report);
    // Caches the document and raises the edition's accepted-release record.
    void saveHostedGameFeed(const QByteArray &document, const HostedGameFeed &feed, GameEdition edition);
    // Refuses a feed older than the accepted one or past its expiry.
    void checkFreshness(const HostedGameFeed &feed, GameEdition edition) const;
    void saveState(const InstallState &state) const;

    bool avdIsComplete() const;
    QString adb(const QStringList &arguments) const;
    QString adbOnDevice(const QStringList &arguments) const;
    void throwIfCancelled() const;

    LauncherPaths m_paths;
    ReleaseManifest m_manifest;
    InstallerHost m_host;
    ProvisioningTimeouts m_timeouts;
    DownloadLimits m_limits;
    std::shared_ptr<DataRootLock> m_dataRootLock; // used on the queue only

    mutable std::mutex m_lock; // guards the field below
    bool m_operationInProgress = false;
    // Runs curl. Its stop is the operation's cancellation, so no download starts after it;
    // pause holds the download under way.
    StoppableRunner m_downloads;

    // Removes what a step has finished with (a used archive, a replaced tree) while the next
    // step runs: deleting a gigabyte can take the file system a second. What it has not
    // removed when it stops is in the staging folder, which the next operation clears.
    WorkQueue m_discards;
    WorkQueue m_queue; // last: stops before the fields it uses go away
};
