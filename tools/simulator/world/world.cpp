// Runs a command (the launcher) inside the simulator's world and takes the world down
// when the command ends, however it ends:
//   simulator-world <release folder> <work folder> -- <program> [arguments...]
// The world is nginx on loopback serving the release's SDK archives (and the game feed
// host) over TLS, reached through the server's curl stand-in. Simulated emulators that this
// run's launcher started and left running under its data root are stopped afterwards; those
// of another run (a second launcher on the same data root) are left alone. The launcher gets
// the caller's KESTRELYN_TOOL_DIR with that curl in it.
#include "KestrelynIdentity.h"
#include "LauncherPaths.h"
#include "ProcessTable.h"
#include "ReleaseManifest.h"
#include "SdkServer.h"
#include "SimulatedApi.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
volatile sig_atomic_t child = 0;

void forward(int signal)
{
    if (child > 0)
        ::kill(child, signal);
}

// The world is its launcher's subreaper: whatever the launcher started and left behind, even
// after a double fork, has this process as an ancestor, and nothing of another run has.
bool descendsFromThisRun(qint64 pid)
{
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        pid = ProcessTable::parent(pid_t(pid));
        if (pid == self)
            return true;
    }
    return false;
}

QList<qint64> adbServersBelow(const QString &dataRoot)
{
    return processesRunning(LauncherPaths::resolve(dataRoot, dataRoot).adb());
}

// The simulated emulators below the data root, and the adb servers its SDK's adb started (the
// real adb daemonizes its server; a session ends it, an installation leaves it running).
QList<qint64> toolsOfThisRun(const QString &dataRoot)
{
    QList<qint64> ours = emulatorProcessIDs(dataRoot) + adbServersBelow(dataRoot);
    ours.removeIf([](qint64 pid) { return !descendsFromThisRun(pid); });
    return ours;
}

void stopToolsLeftRunning(const QString &dataRoot)
{
    const QList<qint64> running = toolsOfThisRun(dataRoot);
    const QList<qint64> servers = adbServersBelow(dataRoot);
    const auto serversStopped = std::count_if(running.begin(), running.end(), [&](qint64 pid) { return servers.contains(pid); });
    for (const qint64 pid : running)
        ::kill(pid_t(pid), SIGTERM);
    // Orphans were handed to this process: reap them, or they would linger as zombies.
    const auto reap = [&] {
        for (const qint64 pid : running)
            ::waitpid(pid_t(pid), nullptr, WNOHANG);
    };
    for (int attempt = 0; attempt < 100 && (reap(), !toolsOfThisRun(dataRoot).isEmpty()); ++attempt)
        QThread::msleep(50);
    for (const qint64 pid : toolsOfThisRun(dataRoot))
        ::kill(pid_t(pid), SIGKILL);
    reap();
    if (running.size() > serversStopped)
        std::fprintf(stderr, "simulator-world: stopped %lld simulated emulator(s) left running\n",
                     qint64(running.size() - serversStopped));
    if (serversStopped > 0)
        std::fprintf(stderr, "simulator-world: stopped %lld adb server(s) left running\n", qint64(serversStopped));
}

int runChild(char **argv, const QString &toolFolder, const QString &apiBaseURL, const QString &certificateAuthority)
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("simulator-world: fork");
        return 1;
    }
    if (pid == 0) {
        ::setenv("KESTRELYN_TOOL_DIR", toolFolder.toLocal8Bit().constData(), 1);
        ::setenv("KESTRELYN_API_BASE_URL", apiBaseURL.toLocal8Bit().constData(), 1);
        ::setenv("KESTRELYN_API_CA_FILE", certificateAuthority.toLocal8Bit().constData(), 1);
        std::signal(SIGINT, SIG_DFL);
        ::execv(argv[0], argv);
        std::fprintf(stderr, "simulator-world: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    child = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: simulator-world <release folder> <work folder> -- <program> [arguments...]\n");
        return 2;
    }
    const QString release = QString::fromLocal8Bit(argv[1]);
    const QString work = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QString dataRoot;
    std::unique_ptr<SimulatedApi> api;
    std::unique_ptr<SdkServer> server;
    QString apiBaseURL;
    QString certificateAuthority;
    try {
        dataRoot = LauncherPaths::resolve(std::nullopt, QStringLiteral("/")).root();
        QFile file(release + QStringLiteral("/release-manifest.json"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no release manifest in " + release.toStdString());
        const ReleaseManifest manifest = ReleaseManifest::decode(file.readAll());
        // The web API keeps its events between runs, like the real one.
        api = std::make_unique<SimulatedApi>(QStringLiteral(KESTRELYN_API_TOOL), work + QStringLiteral("/api"),
                                             QStringLiteral("sqlite:") + work + QStringLiteral("/api/events.db"),
                                             KestrelynIdentity::apiBaseURL().toString());
        api->start();
        // "localhost" too: Qt Network resolves only real names, and the certificate must match.
        server = std::make_unique<SdkServer>(work + QStringLiteral("/server"),
                                             QStringList{KestrelynIdentity::officialSDKHost(), KestrelynIdentity::websiteHost(),
                                                         QStringLiteral("localhost")});
        for (const SDKComponent &component : manifest.components)
            server->publishFile(urlPath(component), release + QLatin1Char('/') + component.id + QStringLiteral(".zip"));
        server->proxyApiTo(api->port());
        server->start();
        // A development launcher reads these; a release build ignores them.
        apiBaseURL = QStringLiteral("https://localhost:%1/kestrelyn/api/").arg(server->port());
        certificateAuthority = work + QStringLiteral("/server/tls/ca.pem");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "simulator-world: %s\n", error.what());
        return 1;
    }

    // Ctrl-C reaches the launcher from the terminal directly; it decides how to wind down.
    std::signal(SIGINT, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    std::vector<char *> command(argv + 4, argv + argc);
    command.push_back(nullptr);
    const int status = runChild(command.data(), server->toolFolderOver(qEnvironmentVariable("KESTRELYN_TOOL_DIR")),
                                apiBaseURL, certificateAuthority);

    stopToolsLeftRunning(dataRoot);
    server->stop();
    api->stop();
    return status;
}
