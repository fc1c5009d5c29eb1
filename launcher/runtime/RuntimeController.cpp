#include "RuntimeController.h"

#include "AndroidDevice.h"
#include "ChildProcess.h"
#include "EmulatorBrandingPatch.h"
#include "FileOperations.h"
#include "JsonReader.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "RuntimeOutputParser.h"
#include "SystemServices.h"
#include "UniqueFd.h"
#include "WorkQueue.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {
int openProcessDescriptor(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Output bytes handed to the parsing queue but not yet parsed. Past this the reader waits,
// so a script that prints faster than it is parsed is slowed down, not buffered without end.
constexpr qint64 maximumPendingBytes = 1 << 20;
constexpr size_t readChunkBytes = 64 * 1024;
}

// The parsing side of the controller: its serial queue and the partial-line buffer.
// Shared with the session's reader thread, which holds it weakly.
struct RuntimeParsing {
    explicit RuntimeParsing(QString logFile) : launcherLog(std::move(logFile)) {}

    // Called on the queue.
    void consume(const QByteArray &bytes, const RuntimeController::EventHandler &events)
    {
        const RuntimeOutputParser::Output output = parser.consume(bytes);
        for (const RuntimeEvent &event : output.events)
            deliverToMainThread([events, event] { events(event); });
        for (int i = 0; i < output.overlongLines; ++i)
            SystemServices::appendLog(QStringLiteral("Dropped a runtime script output line longer than %1 bytes")
                                          .arg(RuntimeOutputParser::maximumLineBytes),
                                      launcherLog);
        {
            std::lock_guard lock(pendingMutex);
            pendingBytes -= bytes.size();
        }
        pendingChanged.notify_all();
    }

    // Blocks the reader while too much output waits to be parsed.
    void waitForRoom(const std::function<bool()> &stillWanted)
    {
        std::unique_lock lock(pendingMutex);
        while (pendingBytes > maximumPendingBytes && stillWanted())
            pendingChanged.wait_for(lock, milliseconds(50));
    }

    void enqueue(QByteArray bytes, const RuntimeController::EventHandler &events)
    {
        {
            std::lock_guard lock(pendingMutex);
            pendingBytes += bytes.size();
        }
        queue.async([this, bytes = std::move(bytes), events] { consume(bytes, events); });
    }

    QString launcherLog;
    RuntimeOutputParser parser; // used only on the queue
    std::mutex pendingMutex;
    std::condition_variable pendingChanged;
    qint64 pendingBytes = 0;
    // Last: destroyed first, so a task in progress finishes before the fields it uses go.
    WorkQueue queue{KestrelynIdentity::bundleIdentifier() + QStringLiteral(".runtime-events")};
};

// Delivers the session's `stopped` event once, when the last task of the session is done
// with it: after it ran on the parsing queue, or when the queue dropped it.
class StoppedNotice {
public:
    StoppedNotice(RuntimeController::EventHandler events, int code) : m_events(std::move(events)), m_code(code) {}
    ~StoppedNotice()
    {
        RuntimeEvent stopped;
        stopped.event = RuntimeEvent::Kind::stopped;
        stopped.code = m_code;
        deliverToMainThread([events = std::move(m_events), stopped] { events(stopped); });
    }

private:
    RuntimeController::EventHandler m_events;
    int m_code;
};

// One run of the script: the process, the reading end of its output pipe, and the thread
// that reads the pipe and waits for the exit. Only that thread reaps the process.
class RuntimeSession {
public:
    RuntimeSession() = default;
    ~RuntimeSession()
    {
        if (m_thread.joinable())
            m_thread.detach(); // not reached while running: the thread holds the session
    }

    ChildProcess process;
    UniqueFd outputPipe;

    bool hasExited() const
    {
        std::lock_guard lock(m_mutex);
        return m_exited;
    }
    // Set once the script has been started; an exec failure leaves it false.
    std::atomic<bool> launched = false;

    // Starts the reader and exit watcher. Holds the session until the script has exited.
    void watch(std::shared_ptr<RuntimeSession> self, std::weak_ptr<RuntimeParsing> parsing,
               RuntimeController::EventHandler events)
    {
        m_processFd = UniqueFd(openProcessDescriptor(process.pid()));
        m_wakeup = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_processFd.isValid() || !m_wakeup.isValid()) {
            const int error = errno;
            process.kill(); // a script nobody watches would never report its end
            throw SystemError::fromErrno(QStringLiteral("Could not watch the runtime script"), error);
        }
        m_thread = std::thread([self = std::move(self), parsing = std::move(parsing), events = std::move(events)] {
            self->run(parsing, events);
        });
    }

    // SIGTERM to the script now; the whole process group is killed if it has not ended after `grace`.
    void terminate(milliseconds grace)
    {
        std::lock_guard lock(m_mutex);
        if (m_exited)
            return;
        ::kill(process.pid(), SIGTERM);
        if (!m_killDeadline)
            m_killDeadline = steady_clock::now() + grace;
        const uint64_t one = 1;
        (void)!::write(m_wakeup.get(), &one, sizeof one);
    }

private:
    void run(const std::weak_ptr<RuntimeParsing> &parsing, const RuntimeController::EventHandler &events)
    {
        bool pipeOpen = true;
        for (;;) {
            pollfd fds[3] = {{m_processFd.get(), POLLIN, 0}, {m_wakeup.get(), POLLIN, 0}, {outputPipe.get(), POLLIN, 0}};
            int timeout = -1;
            {
                std::lock_guard lock(m_mutex);
                if (m_killDeadline)
                    timeout = int(std::max<long long>(
                        0, duration_cast<milliseconds>(*m_killDeadline - steady_clock::now()).count() + 1));
            }
            const int ready = ::poll(fds, pipeOpen ? 3 : 2, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(m_wakeup.get(), &count, sizeof count);
            }
            killGroupIfOverdue();
            if (pipeOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
                pipeOpen = readOutput(parsing, events, false);
            if (fds[0].revents & POLLIN)
                break;
        }
        // Whatever the script wrote before it exited is parsed before its `stopped`; output
        // of children that outlive it is not waited for.
        if (pipeOpen) {
            ::fcntl(outputPipe.get(), F_SETFL, ::fcntl(outputPipe.get(), F_GETFL) | O_NONBLOCK);
            readOutput(parsing, events, true);
        }
        {
            std::lock_guard lock(m_mutex);
            m_exited = true; // from here on nothing signals the pid, which the reaping frees
        }
        const ExitStatus status = process.wait();
        auto notice = std::make_shared<StoppedNotice>(events, status.code);
        if (auto shared = parsing.lock())
            shared->queue.async([raw = shared.get(), notice] { raw->parser.reset(); });
    }

    // Reads what is available (or, draining, everything until the pipe is empty) and hands it
    // to the parsing queue. Returns false at the end of the stream.
    bool readOutput(const std::weak_ptr<RuntimeParsing> &parsing, const RuntimeController::EventHandler &events,
                    bool draining)
    {
        QByteArray chunk(qsizetype(readChunkBytes), Qt::Uninitialized);
        do {
            const ssize_t count = ::read(outputPipe.get(), chunk.data(), readChunkBytes);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return count < 0 && errno == EAGAIN;
            auto shared = parsing.lock();
            if (!shared)
                continue; // the controller is gone: output is discarded
            shared->waitForRoom([&] { return !parsing.expired(); });
            shared->enqueue(chunk.first(count), events);
        } while (draining);
        return true;
    }

    void killGroupIfOverdue()
    {
        std::lock_guard lock(m_mutex);
        if (m_exited || !m_killDeadline || steady_clock::now() < *m_killDeadline)
            return;
        // The script ignored its termination request: end it and everything it started.
        ::kill(-process.pid(), SIGKILL);
        ::kill(process.pid(), SIGKILL);
        m_killDeadline.reset();
    }

    mutable std::mutex m_mutex;
    bool m_exited = false;
    std::optional<steady_clock::time_point> m_killDeadline;
    UniqueFd m_processFd;
    UniqueFd m_wakeup;
    std::thread m_thread;
};

RuntimeController::RuntimeController(LauncherPaths paths, RuntimeHost host, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_host(std::move(host)),
      m_parsing(std::make_shared<RuntimeParsing>(m_paths.launcherLog()))
{
}

RuntimeController::~RuntimeController() = default;

bool RuntimeController::isRunning() const
{
    return m_session && m_session->launched && !m_session->hasExited();
}

qint64 RuntimeController::scriptProcessID() const { return m_session ? m_session->process.pid() : 0; }

QMap<QString, QString> RuntimeController::runtimeEnvironment(const LauncherPaths &paths, const EnvironmentInputs &in)
{
    const QString number = QStringLiteral("%1");
    QMap<QString, QString> environment{
        {QStringLiteral("TFT_RUNTIME_PROJECT"), paths.runtimeProject()},
        {QStringLiteral("TFT_LAUNCH_LOG"), paths.launcherLog()},
        {QStringLiteral("TFT_ADB"), paths.adb()},
        {QStringLiteral("TFT_EMULATOR"), paths.emulator()},
        {QStringLiteral("TFT_ROOT_SDK"), paths.sdk()},
        {QStringLiteral("TFT_ROOT_AVD_HOME"), paths.avdHome()},
        {QStringLiteral("TFT_AVD_HOME"), paths.avdHome()},
        {QStringLiteral("TFT_AVD_NAME"), AndroidDevice::deviceName},
        {QStringLiteral("TFT_SERIAL"), AndroidDevice::serial},
        {QStringLiteral("TFT_EMULATOR_PORT"), AndroidDevice::consolePort},
        {QStringLiteral("TFT_ADB_SERVER_PORT"), AndroidDevice::adbServerPort},
        {QStringLiteral("TFT_LAUNCHER"), paths.runtimeProject() + QStringLiteral("/run-tft-angle-opengl.command")},
        {QStringLiteral("TFT_GLTRANSPORT"), QStringLiteral("virtio-gpu-asg")},
        {QStringLiteral("TFT_EXPECTED_GLTRANSPORT_BASELINE"), QStringLiteral("pipe")},
        {QStringLiteral("TFT_AUDIO_ENABLED"), QStringLiteral("1")},
        {QStringLiteral("TFT_ASG_WRITE_STEP_SIZE"), QStringLiteral("16384")},
        {QStringLiteral("TFT_DISPLAY_SIZE"), in.profile.displaySize()},
        {QStringLiteral("TFT_DISPLAY_DENSITY"), number.arg(in.profile.density)},
        {QStringLiteral("TFT_GAME_LANGUAGE"), in.language.id},
        {QStringLiteral("TFT_GAME_PACKAGE"), in.edition.packageName()},
        {QStringLiteral("TFT_CPU_CORES"), number.arg(in.cpuCores)},
        {QStringLiteral("TFT_MEMORY_MB"), number.arg(in.memoryMB)},
        {QStringLiteral("TFT_UI_SCALE"), in.uiScale},
        {QStringLiteral("TFT_PERFORMANCE_MODE"),
         in.effectsQuality == EffectsQuality::maximum ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("TFT_GRAPHICS_PROFILE"), QStringLiteral("osft")},
        {QStringLiteral("TFT_MVK_QUEUE_MODE"), QStringLiteral("async")},
        {QStringLiteral("MVK_CONFIG_MAX_ACTIVE_METAL_COMMAND_BUFFERS_PER_QUEUE"), QStringLiteral("64")},
        {QStringLiteral("MVK_CONFIG_FAST_MATH_ENABLED"), QStringLiteral("1")},
        {QStringLiteral("TFT_INPUT_BRIDGE_ENABLED"), QStringLiteral("0")},
        {QStringLiteral("TFT_ANGLE_OPENGL_APK"), paths.overlayAPK(in.edition)},
        {QStringLiteral("TFT_ANGLE_OPENGL_APK_SHA256"), in.overlaySHA256},
        {QStringLiteral("TFT_ORIGINAL_BASE_APK_SHA256"), in.originalBaseSHA256},
        {QStringLiteral("TFT_ANGLE_OPENGL_PROFILE"), in.graphicsProfile},
        {QStringLiteral("TFT_ANGLE_OPENGL_PROFILE_SHA256"), in.graphicsProfileSHA256},
        {QStringLiteral("TFT_ANGLE_DISABLED_FEATURES"), QStringLiteral("preferSubmitAtFBOBoundary")},
    };
    environment.insert(AndroidDevice::adbEnvironment());
    return environment;
}

namespace {
// Bump when the overlay's build changes, so overlays recorded by older launchers are rebuilt.
constexpr int overlayRecordFormat = 1;

QString overlayRecordPath(const QString &overlay) { return overlay + QStringLiteral(".inputs.json"); }

QByteArray overlayRecord(const QString &sourceSHA256, const GameLanguage &language, const QString &overlaySHA256)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), overlayRecordFormat},
                                     {QStringLiteral("sourceSHA256"), sourceSHA256},
                                     {QStringLiteral("language"), language.id},
                                     {QStringLiteral("overlaySHA256"), overlaySHA256}})
        .toJson(QJsonDocument::Compact);
}
}

RuntimeController::PreparedOverlay RuntimeController::prepareOverlay(const LauncherPaths &paths, GameEdition edition,
                                                                     const QString &source,
                                                                     const QString &expectedSourceSHA256,
                                                                     const GameLanguage &language,
                                                                     const ToolPaths &tools)
{
    const QString overlay = paths.overlayAPK(edition);
    const QString record = overlayRecordPath(overlay);
    if (QFileInfo::exists(overlay) && QFileInfo::exists(record)) {
        try {
            const QJsonObject recorded = JsonReader::parse(FileOperations::readAll(record)).object();
            const QString recordedOverlay = recorded.value(QStringLiteral("overlaySHA256")).toString();
            if (recorded == JsonReader::parse(overlayRecord(expectedSourceSHA256, language, recordedOverlay)).object()) {
                // Both files are hashed now, side by side: the record only says what to expect.
                auto sourceDigest = std::async(std::launch::async, [&] { return SystemServices::sha256(source); });
                const QString overlayDigest = SystemServices::sha256(overlay);
                if (sourceDigest.get() == expectedSourceSHA256 && overlayDigest == recordedOverlay)
                    return {overlayDigest, true};
            }
        } catch (const std::exception &) {
            // An unreadable record or file: build the overlay again, which reports real failures.
        }
    }
    FileOperations::removeItem(record);
    const QString digest = InstallerService::prepareOverlay(source, expectedSourceSHA256, overlay, paths.staging(),
                                                           language, tools);
    FileOperations::writeAtomically(record, overlayRecord(expectedSourceSHA256, language, digest));
    return {digest, false};
}

void RuntimeController::start(GameEdition edition, const LaunchProfile &profile, EffectsQuality effectsQuality,
                              const GameLanguage &language, int cpuCores, int memoryMB, int uiScalePercent,
                              const InstallState &state, const GameRelease &gameRelease, const QString &gameResources,
                              EventHandler events)
{
    if (isRunning())
        throw LauncherError::process(QStringLiteral("TFT is already launching"));
    gameRelease.validate(edition);
    if (!state.isReady(edition, gameRelease))
        throw LauncherError::unsupportedGame(QStringLiteral("The installed TFT version is not supported by this launcher build"));
    EmulatorBrandingPatch::apply(m_paths.qemuSystem(), m_paths.qemuHypervisorEntitlements(), m_host.tools);
    InstallerService::refreshRuntimeProject(m_paths);
    const PreparedOverlay overlay = prepareOverlay(m_paths, edition, gameResources + QStringLiteral("/base.apk"),
                                                   gameRelease.baseSHA256, language, m_host.tools);
    const QString graphicsProfile = m_paths.effectsProfile(effectsQuality);
    InstallerService::prepareAndroidGraphicsProfile(graphicsProfile);
    const QString profileDigest = SystemServices::sha256(graphicsProfile);

    if (!GuestResourceOptions::cpuCores(m_host.facts->processorCount()).contains(cpuCores))
        throw LauncherError::preflight(QStringLiteral("The selected Android vCPU count is unavailable on this Mac"));
    if (!GuestResourceOptions::memoryMB(m_host.facts->physicalMemoryBytes()).contains(memoryMB))
        throw LauncherError::preflight(QStringLiteral("The selected Android RAM size is unavailable on this Mac"));
    const std::optional<QString> uiScale = InterfaceScaleOptions::runtimeValue(uiScalePercent);
    if (!uiScale)
        throw LauncherError::preflight(QStringLiteral("The selected interface scale is unavailable"));

    auto session = std::make_shared<RuntimeSession>();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not create a pipe"), errno);
    session->outputPipe = UniqueFd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    UniqueFd log = SystemServices::appendHandle(m_paths.launcherLog());

    ProcessSpec launch = ProcessSpec::command(m_paths.runtimeHelper(), {});
    launch.standardOutput = ChildOutput::toFd(writeEnd.get());
    launch.standardError = ChildOutput::toFd(log.get());
    launch.environment = runtimeEnvironment(
        m_paths, {edition, profile, effectsQuality, language, cpuCores, memoryMB, *uiScale, overlay.digest,
                  gameRelease.baseSHA256, graphicsProfile, profileDigest});
    // Its own process group, so a script that ignores its termination request can be ended
    // together with the emulator it started.
    launch.newProcessGroup = true;
    launch.dataRootLock = m_dataRootLock;

    m_session = session;
    // The buffer is emptied on the queue, behind whatever the last session left there.
    m_parsing->queue.async([parsing = m_parsing.get()] { parsing->parser.reset(); });
    session->process.start(launch);
    writeEnd.reset();
    log.reset();
    session->watch(session, m_parsing, std::move(events));
    session->launched = true;
}

void RuntimeController::stop()
{
    if (!isRunning())
        return;
    const QString adb = m_paths.adb();
    const milliseconds consoleKill = m_stopTimeouts.consoleKill;
    QThreadPool::globalInstance()->start([adb, consoleKill] {
        // The emulator's console is asked first; the script's own stop handling follows.
        try {
            ProcessSpec kill = Adb::command(adb, Adb::serial(Adb::emuKill()));
            kill.standardOutput = ChildOutput::null();
            kill.standardError = ChildOutput::null();
            ChildProcess child;
            child.start(kill);
            if (!child.waitFor(consoleKill))
                child.kill();
        } catch (const std::exception &) {
            // The emulator may already be gone; the termination request still goes out.
        }
    });
    m_session->terminate(m_stopTimeouts.scriptGrace);
}
