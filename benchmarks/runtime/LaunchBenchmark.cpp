// Launch speed of an Android session on the simulated device with a 150 MB base.apk:
//   - from RuntimeController::start being called until the script process runs (start returns
//     once it is launched; its first event shows it is running), first launch and later ones;
//   - the script's own time from its start to `ready` with an unchanged overlay.
// Prints the figures of each launch and the medians and spreads of the later ones (goal:
// <= 0.5 s to the running script). A launch that fails or overruns its deadline on a busy
// machine is reported with the end of the launcher log and the run goes on with the next
// one; the count of such launches is printed with the figures.
// Needs root, as the simulated device's mount namespace does. Usage: launch_benchmark [launches]
#include "EmulatorBrandingPatch.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "PeerComparison.h"
#include "RuntimeController.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {
// Polls without sleeping: processEvents returns as soon as nothing is pending, so a change is
// noticed quickly and the timings stay fine-grained. The condition is tested again after each
// pass, before the timeout, so an event handled in the last pass still counts.
bool spinUntil(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The fixture game with a 150 MB stored asset added to its base package.
GameRelease makeLargeGame(const QString &folder, const QString &scratch)
{
    GameRelease release = makeFixtureGame(folder, GameEdition(GameEdition::global).packageName());
    QDir().mkpath(scratch + "/assets");
    QFile blob(scratch + "/assets/pak0.bin");
    blob.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < 150; ++i) {
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        blob.write(block);
    }
    // The asset must be fully on disk before zip reads it, and blob would otherwise stay open
    // until the function returns.
    blob.close();
    const QString base = folder + "/base.apk";
    SystemServices::run("/usr/bin/zip", {"-q", "-0", base, "assets/pak0.bin"}, std::nullopt, scratch);
    // Adding the asset rewrote base.apk, so the size and digest that makeFixtureGame recorded no
    // longer describe it. All three fields are renewed from the finished file; the first entry of
    // apks is taken to be the base package.
    release.apks.front().size = QFileInfo(base).size();
    release.apks.front().sha256 = SystemServices::sha256(base);
    release.baseSHA256 = release.apks.front().sha256;
    return release;
}

// CPU time of this process (all its threads), which contention on a busy machine does not inflate.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(const std::vector<double> &values) { return bench::Spread::of(values).median; }

QString spread(const std::vector<double> &values)
{
    const bench::Spread s = bench::Spread::of(values);
    return QStringLiteral("%1 s [%2, %3]").arg(s.median, 0, 'f', 3).arg(s.min, 0, 'f', 3).arg(s.max, 0, 'f', 3);
}

// The last lines of the launcher log, for a launch that went wrong.
QByteArray logTail(const QString &file, int lines)
{
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return "(no launcher log)";
    const QList<QByteArray> all = log.readAll().split('\n');
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join('\n');
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int launches = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    QTemporaryDir dir;
    const QString bundle = QStringLiteral(KESTRELYN_BENCHMARK_BUILD_DIR "/Kestrelyn.app/Contents");
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("data"), dir.filePath("App/Contents/Resources"));
    try {
        FileOperations::copyItem(bundle + "/Resources/RuntimeTemplate", paths.runtimeTemplate());
        FileOperations::copyItem(bundle + "/Resources/launcher-runtime.command", paths.runtimeHelper());
        FileOperations::copyItem(bundle + "/Resources/QEMU-Hypervisor.entitlements", paths.qemuHypervisorEntitlements());
        FileOperations::copyItem(bundle + "/Helpers/Kestrelyn Game Host.app", paths.emulatorHostTemplate());
        const GameRelease release = makeLargeGame(paths.gameResources(), dir.filePath("large"));

        RuntimeHost host;
        host.facts = std::make_shared<SimulatedMac>();
        host.tools = ToolPaths{};
        host.tools.codesign = QStringLiteral(KESTRELYN_BENCHMARK_BUILD_DIR "/tools/simulator/codesign/codesign");
        SimulatorHome home = installSimulatedSdk(paths);
        home.setBootSeconds(0.3);
        home.setAdbDelaySeconds(0.1);
        FileOperations::createDirectory(QFileInfo(paths.qemuSystem()).path());
        SystemServices::run(QStringLiteral(KESTRELYN_BENCHMARK_MAKE_QEMU_SYSTEM), {paths.qemuSystem()});
        EmulatorBrandingPatch::apply(paths.qemuSystem(), paths.qemuHypervisorEntitlements(), host.tools);
        InstallerService installer(paths, ReleaseManifest{}, host);
        installer.createAVDIfNeeded(6144);
        installer.provisionGame(release, paths.gameResources());

        InstallState state = InstallState::fresh();
        state.stage = InstallStage::ready;
        state.games.insert(GameEdition(GameEdition::global).id(), InstalledGameState::from(release, QString(64, '0')));
        const LaunchProfile profile{"balanced", "Balanced", 1600, 900, 240, 6144};

        RuntimeController runtime(paths, host);
        std::vector<double> toScript, toRunning, toReady, cpu;
        std::printf("launch  start() returns  (its CPU time)  script running  script to ready\n");
        int failed = 0;
        for (int i = 0; i < launches; ++i) {
            QList<RuntimeEvent> events;
            const auto has = [&](RuntimeEvent::Kind kind) {
                return std::any_of(events.begin(), events.end(), [&](const RuntimeEvent &e) { return e.event == kind; });
            };
            try {
                QElapsedTimer clock;
                clock.start();
                const double cpuBefore = processCpuSeconds();
                runtime.start(GameEdition::global, profile, EffectsQuality::maximum, GameLanguage::english(), 4, 6144, 100,
                              state, release, paths.gameResources(), [&](const RuntimeEvent &e) { events << e; });
                const double returned = clock.nsecsElapsed() / 1e9;
                const double cpuUsed = processCpuSeconds() - cpuBefore;
                // Deadlines far past the figures: on a loaded machine a launch may take many
                // times its usual time, and a slow launch is a figure, not a failure.
                if (!spinUntil([&] { return !events.isEmpty(); }, 120000))
                    throw std::runtime_error("the script printed nothing in 120 s");
                const double running = clock.nsecsElapsed() / 1e9;
                if (!spinUntil([&] { return has(RuntimeEvent::Kind::ready) || has(RuntimeEvent::Kind::stopped); }, 180000) ||
                    !has(RuntimeEvent::Kind::ready))
                    throw std::runtime_error("the session did not become ready");
                const double ready = clock.nsecsElapsed() / 1e9 - returned;
                std::printf("%6d  %13.3f s  %12.3f s  %12.3f s  %13.3f s%s\n", i + 1, returned, cpuUsed, running, ready,
                            i == 0 ? "   (first: the overlay is built and installed)" : "");
                if (i > 0) {
                    toScript.push_back(returned);
                    toRunning.push_back(running);
                    toReady.push_back(ready);
                    cpu.push_back(cpuUsed);
                }
            } catch (const std::exception &error) {
                ++failed;
                std::printf("%6d  FAILED: %s (load average %s); the launcher log ends:\n%s\n", i + 1, error.what(),
                            bench::machineState().c_str(), logTail(paths.launcherLog(), 15).constData());
            }
            std::fflush(stdout);
            runtime.stop();
            if (!spinUntil([&] { return has(RuntimeEvent::Kind::stopped); }, 120000))
                throw std::runtime_error("the session did not stop");
        }
        std::printf("later launches, median [min, max]: start() returns %s using %s of CPU, script running %s "
                    "(goal <= 0.5 s), script to ready %s; %d of %d launches failed\n",
                    qPrintable(spread(toScript)), qPrintable(spread(cpu)), qPrintable(spread(toRunning)),
                    qPrintable(spread(toReady)), failed, launches);
        if (!toRunning.empty())
            bench::record("launch to the running script, later launches", median(toRunning), "s", "<= 0.5 s",
                          median(toRunning) <= 0.5 && failed == 0);

        // Where start() spends its time before the script runs.
        std::vector<double> patch, refresh, overlay;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer step;
            step.start();
            EmulatorBrandingPatch::apply(paths.qemuSystem(), paths.qemuHypervisorEntitlements(), host.tools);
            patch.push_back(step.nsecsElapsed() / 1e9);
            step.restart();
            InstallerService::refreshRuntimeProject(paths);
            refresh.push_back(step.nsecsElapsed() / 1e9);
            step.restart();
            RuntimeController::prepareOverlay(paths, GameEdition::global, paths.gameResources() + "/base.apk",
                                              release.baseSHA256, GameLanguage::english(), host.tools);
            overlay.push_back(step.nsecsElapsed() / 1e9);
        }
        std::printf("steps (median of 3): emulator patch check %.3f s, runtime project refresh %.3f s, "
                    "overlay reuse check (hashes 2 x 150 MB) %.3f s\n",
                    median(patch), median(refresh), median(overlay));
        QFile load("/proc/loadavg");
        if (load.open(QIODevice::ReadOnly))
            std::printf("load average while measuring: %s", load.readLine().constData());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "launch benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
