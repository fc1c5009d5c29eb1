// The real launcher, running `Kestrelyn install --accept-license` in the simulator's world,
// killed at random moments, alone (its children live on) or with every process it started,
// never traps the next one: a fresh launcher completes the installation, the state file
// always parses, no partial download is left, no byte kept on disk is fetched again
// (nginx's access log is the witness) and nothing of the killed run is left running.
#include "FileOperations.h"
#include "InstallState.h"
#include "InstallerService.h"
#include "KestrelynIdentity.h"
#include "SdkServer.h"
#include "SimulatedApi.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"
#include "SimulatorHome.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

using namespace testsupport;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
// Every kill is followed by a whole recovery; a sanitized launcher is several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int wantedKills = 16;
#else
constexpr int wantedKills = 32;
#endif

struct ProcessInfo {
    pid_t parent = 0;
    char state = '?';
    QString name;
};

ProcessInfo processInfo(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const int open = text.indexOf('('), close = text.lastIndexOf(')');
    const QList<QByteArray> rest = text.mid(close + 2).split(' ');
    if (open < 0 || close < 0 || rest.size() < 2)
        return {};
    return {pid_t(rest[1].toInt()), rest[0].isEmpty() ? '?' : rest[0][0], QString::fromUtf8(text.mid(open + 1, close - open - 1))};
}

bool isAlive(pid_t pid)
{
    const ProcessInfo info = processInfo(pid);
    return info.state != '?' && info.state != 'Z' && info.state != 'X';
}

// Every live process below `root`, found through the parent links of the process table.
QList<pid_t> descendantsOf(pid_t root)
{
    std::map<pid_t, pid_t> parents;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok)
            parents[pid] = processInfo(pid).parent;
    }
    QList<pid_t> found;
    std::set<pid_t> frontier{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto &[pid, parent] : parents)
            if (frontier.count(parent) && !frontier.count(pid)) {
                frontier.insert(pid);
                found << pid;
                grew = true;
            }
    }
    return found;
}

// The launcher prints one progress line per step to a file: "NN%  <status>  [<phase>]".
QString lastPhase(const QString &progressFile)
{
    static const QRegularExpression line(QStringLiteral("^\\s*\\d+%  (.*)  \\[(\\w+)\\]"));
    const QList<QByteArray> lines = readFile(progressFile).trimmed().split('\n');
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last()));
    if (!match.hasMatch())
        return QStringLiteral("starting");
    // The extracting phase covers both unpacking and preparing the runtime; tell them apart.
    if (match.captured(2) == "extracting" && match.captured(1).startsWith("Preparing"))
        return QStringLiteral("preparingRuntime");
    return match.captured(2);
}

QStringList partialsIn(const QString &folder) { return QDir(folder).entryList({"*.partial"}, QDir::Files); }
}

TEST(InstallKill, AKilledLauncherNeverTrapsTheNextOne)
{
    // A bundle around a copy of the launcher, shipping a simulated release.
    QTemporaryDir dir;
    const QString contents = dir.filePath("Kestrelyn.app/Contents");
    const QString resources = contents + "/Resources";
    const GameRelease game = makeFixtureGame(resources + "/Game", GameEdition(GameEdition::global).packageName());
    FileOperations::copyItem(sourceDir() + "/resources/RuntimeTemplate", resources + "/RuntimeTemplate");
    writeFile(resources + "/RuntimeTemplate/run-tft-angle-opengl.command", "#!/bin/sh\n", true);
    writeFile(resources + "/launcher-runtime.command", readFile(sourceDir() + "/tests/model/runtime-script-standin.sh"), true);
    writeFile(contents + "/Helpers/Kestrelyn Game Host.app/Contents/Info.plist", "<plist/>");
    FileOperations::copyItem(sourceDir() + "/resources/QEMU-Hypervisor.entitlements", resources + "/QEMU-Hypervisor.entitlements");
    FileOperations::copyItem(sourceDir() + "/resources/Localizable", resources + "/Localizable");
    const SimulatedRelease release = makeSimulatedRelease(dir.filePath("release"), game);
    writeFile(resources + "/release-manifest.json", release.manifest.encode());
    const QString launcher = contents + "/MacOS/Kestrelyn";
    FileOperations::createDirectory(contents + "/MacOS");
    FileOperations::copyItem(KESTRELYN_EXECUTABLE, launcher);

    // The world the launcher runs in, as simulator-world builds it, kept up across every kill
    // so a surviving curl still has its server: the SDK server, the web API behind it, the
    // simulated Mac's tools with the server's curl stand-in.
    SimulatedApi api(KESTRELYN_API_TOOL, dir.filePath("api"), "sqlite:" + dir.filePath("api/events.db"),
                     KestrelynIdentity::apiBaseURL().toString());
    api.start();
    SdkServer server(dir.filePath("server"), {KestrelynIdentity::officialSDKHost(), KestrelynIdentity::websiteHost(), "localhost"});
    publishRelease(release, server);
    server.proxyApiTo(api.port());
    server.start("20m"); // downloads last long enough to be killed in
    const QString toolFolder = server.toolFolderOver(KESTRELYN_SIMULATOR_HOST_TOOLS);
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), resources);

    const QString launcherErrors = dir.filePath("launcher.stderr");
    auto startLauncher = [&](const QString &progress) {
        auto process = std::make_unique<ChildProcess>();
        auto launch = ProcessSpec::command(launcher, {"install", "--accept-license"});
        launch.environment = QMap<QString, QString>{
            {"KESTRELYN_DATA_ROOT", paths.root()},
            {"KESTRELYN_TOOL_DIR", toolFolder},
            {"KESTRELYN_API_BASE_URL", QStringLiteral("https://localhost:%1/kestrelyn/api/").arg(server.port())},
            {"KESTRELYN_API_CA_FILE", dir.filePath("server/tls/ca.pem")},
            {"XDG_CONFIG_HOME", dir.filePath("config")},
        };
        launch.removedEnvironment = {"CURL_HOME"};
        launch.nullStandardInput = true;
        UniqueFd output = SystemServices::appendHandle(progress);
        UniqueFd errors = SystemServices::appendHandle(launcherErrors);
        QFile::resize(launcherErrors, 0);
        launch.standardOutput = ChildOutput::toFd(output.get());
        launch.standardError = ChildOutput::toFd(errors.get());
        process->start(launch);
        return process;
    };
    auto prepareRoot = [&] {
        FileOperations::createDirectory(paths.root());
        SimulatorHome home = SimulatorHome::forSdk(paths.sdk());
        home.setBootSeconds(0.2);
        home.setAdbDelaySeconds(0.02);
    };
    auto failureText = [&](const ExitStatus &exit) {
        return std::string(exit.signaled ? "signal " : "status ") + std::to_string(exit.code) + ": " +
               readFile(launcherErrors).right(3000).toStdString();
    };

    // One undisturbed installation sets the time scale of the random kills.
    prepareRoot();
    const auto started = steady_clock::now();
    {
        auto undisturbed = startLauncher(dir.filePath("baseline.progress"));
        ASSERT_TRUE(undisturbed->waitFor(300s).has_value());
        const ExitStatus exit = undisturbed->wait();
        ASSERT_TRUE(exit.succeeded()) << failureText(exit);
    }
    const auto fullInstall = duration_cast<milliseconds>(steady_clock::now() - started);

    QRandomGenerator random(20261214);
    std::map<QString, int> killsByPhase;
    int kills = 0, rounds = 0, aloneKills = 0, orphansSeen = 0, violations = 0;
    qint64 servedTotal = 0, refetchAllowance = 0;
    milliseconds slowestRecovery{0};
    while (kills < wantedKills && rounds < wantedKills * 2) {
        ++rounds;
        // Vary where the installation stands: from nothing, without the SDK, or complete.
        const int level = rounds % 3;
        if (level == 0)
            FileOperations::removeItem(paths.root());
        else if (level == 1)
            FileOperations::removeItem(paths.sdk());
        prepareRoot();
        server.clearAccessLog();

        const QString progress = dir.filePath(QStringLiteral("round-%1.progress").arg(rounds));
        auto victim = startLauncher(progress);
        const auto delay = milliseconds(20 + random.bounded(int(std::max<qint64>(fullInstall.count() * 9 / 10, 40))));
        if (victim->waitFor(delay)) {
            const ExitStatus exit = victim->wait();
            ASSERT_TRUE(exit.succeeded()) << "round " << rounds << ": an undisturbed run failed (" << failureText(exit) << ")";
            continue; // finished before its kill: no kill this round
        }
        const bool alone = kills % 2 == 0;
        QList<pid_t> killedRun = descendantsOf(victim->pid());
        if (alone) {
            ::kill(victim->pid(), SIGKILL);
        } else {
            // Stop the tree first so nothing new is started while it is collected.
            for (int pass = 0; pass < 3; ++pass) {
                for (pid_t pid : descendantsOf(victim->pid()))
                    if (!killedRun.contains(pid))
                        killedRun << pid;
                ::kill(victim->pid(), SIGSTOP);
                for (pid_t pid : killedRun)
                    ::kill(pid, SIGSTOP);
            }
            ::kill(victim->pid(), SIGKILL);
            for (pid_t pid : killedRun)
                ::kill(pid, SIGKILL);
        }
        victim->wait();
        ++kills;
        aloneKills += alone;
        ++killsByPhase[lastPhase(progress)];
        QThread::msleep(100); // let nginx log what the killed run was sent
        killedRun.removeIf([](pid_t pid) { return processInfo(pid).name == "adb"; }); // the shared adb server stays
        orphansSeen += int(std::count_if(killedRun.begin(), killedRun.end(), isAlive));

        // What the disk keeps at the kill: an installed component or verified archive is kept
        // whole; otherwise the partial's bytes (a surviving curl may still add to them).
        std::map<QString, qint64> kept;
        for (const auto &component : release.manifest.components) {
            const QString installDirectory = paths.sdk() + "/" + component.installPath;
            const QString archive = paths.downloads() + "/" + component.id + ".zip";
            const QString partial = paths.downloads() + "/" + InstallerService::componentPartialName(component);
            kept[component.id] = QFileInfo::exists(archive) ||
                                         InstallerService::componentLayoutIsValid(component, installDirectory,
                                                                                  ToolPaths::overriddenBy(toolFolder))
                                     ? component.size
                                     : std::max<qint64>(QFileInfo(partial).size(), 0);
        }
        if (QFileInfo::exists(paths.stateFile())) {
            EXPECT_NO_THROW(InstallState::decode(readFile(paths.stateFile()))) << "round " << rounds;
        }

        const double freshStart = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const auto recoveryStart = steady_clock::now();
        auto fresh = startLauncher(progress + ".fresh");
        ASSERT_TRUE(fresh->waitFor(300s).has_value()) << "round " << rounds;
        const ExitStatus freshExit = fresh->wait();
        ASSERT_TRUE(freshExit.succeeded()) << "round " << rounds << ": the fresh launcher failed (" << failureText(freshExit) << ")";
        slowestRecovery = std::max(slowestRecovery, duration_cast<milliseconds>(steady_clock::now() - recoveryStart));
        EXPECT_EQ(InstallState::decode(readFile(paths.stateFile())).stage, InstallStage::ready) << "round " << rounds;
        EXPECT_EQ(partialsIn(paths.downloads()), QStringList()) << "round " << rounds << ": partial downloads left";

        for (const auto &component : release.manifest.components) {
            qint64 servedAfter = 0;
            for (const auto &request : server.accessLog()) {
                if (request.path != urlPath(component))
                    continue;
                servedTotal += request.bytes;
                if (request.startedAt < freshStart - 0.05)
                    continue; // the killed run's, or its surviving curl's
                servedAfter += request.bytes;
                const qint64 from = request.range.startsWith("bytes=") ? request.range.mid(6).section('-', 0, 0).toLongLong() : 0;
                if (from < kept[component.id]) {
                    ++violations;
                    ADD_FAILURE() << "round " << rounds << ": " << component.id.toStdString() << " fetched again from "
                                  << from << " though " << kept[component.id] << " bytes were kept";
                }
            }
            refetchAllowance += component.size - kept[component.id];
            if (servedAfter > component.size - kept[component.id]) {
                ++violations;
                ADD_FAILURE() << "round " << rounds << ": " << component.id.toStdString() << " served " << servedAfter
                              << " bytes after the kill for " << component.size - kept[component.id] << " missing";
            }
        }
        for (pid_t pid : killedRun)
            EXPECT_FALSE(isAlive(pid)) << "round " << rounds << ": process " << pid << " ("
                                       << processInfo(pid).name.toStdString() << ") of the killed run is still running";
        EXPECT_TRUE(emulatorProcessIDs(paths.root()).isEmpty()) << "round " << rounds << ": an emulator outlived the installation";
    }
    EXPECT_GE(kills, wantedKills);

    std::printf("[ kill test ] undisturbed `Kestrelyn install` %lld ms; %d kills in %d rounds (%d launcher alone, %d whole tree)\n",
                static_cast<long long>(fullInstall.count()), kills, rounds, aloneKills, kills - aloneKills);
    for (const auto &[phase, count] : killsByPhase)
        std::printf("[ kill test ]   killed while %s: %d\n", qPrintable(phase), count);
    std::printf("[ kill test ] children outliving their launcher and ended by the next: %d\n", orphansSeen);
    std::printf("[ kill test ] bytes served %lld; missing at the kills %lld; kept bytes fetched again: %d violations\n",
                static_cast<long long>(servedTotal), static_cast<long long>(refetchAllowance), violations);
    std::printf("[ kill test ] slowest recovery by a fresh launcher: %lld ms\n", static_cast<long long>(slowestRecovery.count()));
}
