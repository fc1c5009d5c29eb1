// One performance collector tick end to end against a stand-in adb that runs the game log
// script with a real shell on a 64 KiB log and answers timestats from files. Prints each
// foreground tick's collectorMS (the collector's own time outside the 2-second window), its
// commands-and-parsing cost apart from the fixed 250 ms settle, against the peer: the same
// commands run back to back by hand (one /bin/sh) through the same adb, after every tick
// (A B A B ...). Then the CPU the launcher spends per tick and per hour of play at one tick
// per 60 seconds. Usage: collector_tick_benchmark [ticks]
#include "AndroidDevice.h"
#include "ChildProcess.h"
#include "PeerComparison.h"
#include "PerformanceCollector.h"
#include "SurfaceFlingerTimeStats.h"
#include "SystemServices.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <algorithm>
#include <numeric>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {
// Builds a small fake device out of shell scripts and files in a temporary directory, points a
// PerformanceCollector at it, and waits on a semaphore until enough samples have arrived. CPU
// readings taken around the collector's lifetime are divided by the number of samples, and each
// device command is then timed alone. The adb script rewrites /sdcard/ paths into the temporary
// directory and puts its own bin first in PATH, so the fake getprop and pidof win. The game
// process has to stay alive until the last command has been timed.
const char *adbScript = R"sh(#!/bin/sh
device='@DEVICE@'
script=$6
case "$script" in
  'dumpsys SurfaceFlinger --timestats -clear -enable') echo 0 > "$device/dumps"; exit 0 ;;
  'dumpsys SurfaceFlinger --timestats -disable') exit 0 ;;
  'dumpsys SurfaceFlinger --timestats -dump')
    k=$(($(cat "$device/dumps") + 1)); echo "$k" > "$device/dumps"; exec cat "$device/dump.$k" ;;
esac
script=$(printf '%s' "$script" | sed "s#/sdcard/#$device/sdcard/#g")
PATH="$device/bin:$PATH" exec sh -c "$script"
)sh";

// Creates missing parent directories and replaces earlier content. The file is closed before its
// permissions change, so the content is written out by the time a script becomes executable; the
// owner's execute bit is added to the permissions it already has.
void write(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

QByteArray dump(qint64 framesAt16ms)
{
    QStringList pieces;
    for (int i = 0; i < SurfaceFlingerTimeStats::bucketCount; ++i)
        pieces << QStringLiteral("%1ms=%2").arg(SurfaceFlingerTimeStats::buckets()[i]).arg(i == 16 ? framesAt16ms : 3);
    QString text = "SurfaceFlinger TimeStats:\n";
    for (int layer = 0; layer < 30; ++layer)
        text += QStringLiteral("layerName = SurfaceView[com.android.systemui/Layer%1](BLAST)#%1\n"
                               "present2present histogram is as below:\n%2\n").arg(layer).arg(pieces.join(' '));
    text += "layerName = " + AndroidDevice::gameLayer("com.riotgames.league.teamfighttactics")
        + "#812\npresent2present histogram is as below:\n" + pieces.join(' ') + "\n";
    return text.toUtf8();
}

// Adds user and system time. With RUSAGE_CHILDREN the kernel counts only children that have ended
// and been waited for, so the sleeping game process, still running at both readings, adds nothing.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first tick also checks the cache exposure, which later ticks do not: it is left out.
    const int ticks = argc > 1 ? std::max(2, atoi(argv[1])) : 8;
    const QString package = "com.riotgames.league.teamfighttactics";

    QTemporaryDir dir;
    const QString device = dir.filePath("device");
    const QString adb = dir.filePath("data/sdk/platform-tools/adb");
    write(adb, QByteArray(adbScript).replace("@DEVICE@", device.toUtf8()), true);
    write(device + "/dump.1", dump(1000));
    write(device + "/dump.2", dump(1120));
    write(device + "/bin/getprop", "#!/bin/sh\nexit 0\n", true);

    ChildProcess game;
    ProcessSpec invocation = ProcessSpec::command("/bin/sleep", {"600"});
    game.start(invocation);
    write(device + "/bin/pidof", QStringLiteral("#!/bin/sh\necho %1\n").arg(game.pid()).toUtf8(), true);
    // Lines must be stamped after the game's start plus a second to be read.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const QString stamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1, Qt::UTC)
                              .toString("[yyyy.MM.dd-HH.mm.ss:zzz]");
    QByteArray log;
    for (int i = 0; log.size() < 80 * 1024; ++i)
        log += (stamp + (i % 7 == 0 ? R"([ 12]LogLobby: Display: {"gameflowPhase":"LOBBY","phaseName":"MATCHMAKING"})"
                                   : QStringLiteral("[%1]LogTFT: TFTRuntimePerformanceSubsystem: Scheduled phase garbage "
                                                    "collection for Phase[ETFTPhaseType::CombatDeparture]").arg(i)))
                   .toUtf8()
            + '\n';
    write(device + "/sdcard/Android/data/" + package + "/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log", log);

    // The peer: what one later tick asks, typed by hand into a shell and run back to back.
    const auto quoted = [](const QString &text) { return "'" + QString(text).replace("'", "'\\''") + "'"; };
    const QString adbShell = quoted(adb) + " -P 5038 -s emulator-5582 shell ";
    const QString byHand = QStringList{
        "/bin/ps -o rss= -p " + QString::number(getpid()),
        adbShell + quoted(*GameLogObservation::command(package)),
        adbShell + quoted(SurfaceFlingerTimeStats::enableCommand),
        adbShell + quoted(SurfaceFlingerTimeStats::dumpCommand),
        adbShell + quoted(SurfaceFlingerTimeStats::dumpCommand),
        adbShell + quoted(SurfaceFlingerTimeStats::disableCommand),
        adbShell + quoted(*GameLogObservation::command(package)),
    }.join(" >/dev/null\n") + " >/dev/null\n";
    std::vector<double> byHandMS;
    double byHandSelf = 0, byHandChildren = 0;

    QSemaphore published;
    QList<PerformanceSample> samples;
    CollectorHost host;
    host.frontmostApplicationPID = [] { return std::optional<qint64>(getpid()); };
    host.onScreenWindows = [] { return std::optional(QList<OnScreenWindow>{{getpid(), 0}}); };
    host.thermalState = [] { return ThermalState::nominal; };
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    {
        PerformanceCollector collector(adb, package, qint32(getpid()),
                                       [&](const PerformanceSample &sample) {
                                           samples << sample;
                                           // On the collector's thread, before it schedules the
                                           // next tick: the two sides never overlap.
                                           if (samples.size() <= ticks) {
                                               const double self = cpuSeconds(RUSAGE_THREAD);
                                               const double children = cpuSeconds(RUSAGE_CHILDREN);
                                               byHandMS.push_back(1000 * bench::timed([&] {
                                                   SystemServices::run("/bin/sh", {"-c", byHand});
                                               }));
                                               // Kept out of the collector's own CPU figures below.
                                               byHandSelf += cpuSeconds(RUSAGE_THREAD) - self;
                                               byHandChildren += cpuSeconds(RUSAGE_CHILDREN) - children;
                                           }
                                           published.release();
                                       },
                                       host, ToolPaths(), CollectorCadence{0, 0, 0.01, 0.01, 0});
        collector.start();
        published.acquire(ticks);
        collector.stop();
    }
    const double selfPerTick = (cpuSeconds(RUSAGE_SELF) - selfBefore - byHandSelf) / samples.size();
    const double childrenPerTick = (cpuSeconds(RUSAGE_CHILDREN) - childrenBefore - byHandChildren) / samples.size();

    // Each command of a tick alone, through the same runner: where the tick's time goes.
    BoundedCommandRunner runner;
    const auto medianMS = [&](const QString &executable, const QStringList &arguments) {
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            const auto start = std::chrono::steady_clock::now();
            runner.run(executable, arguments, 2 * 1024 * 1024, false, 10);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const auto shell = [&](const QString &script) {
        return medianMS(adb, {"-P", "5038", "-s", "emulator-5582", "shell", script});
    };
    write(device + "/dumps", "0\n");
    std::printf("per command (median of 7): game log read %.1f ms, timestats dump %.1f ms, enable %.1f ms, "
                "exposure check %.1f ms, ps %.1f ms, /bin/true %.1f ms\n",
                shell(*GameLogObservation::command(package)), shell(SurfaceFlingerTimeStats::dumpCommand),
                shell(SurfaceFlingerTimeStats::enableCommand), shell(PerformanceCollector::cacheExposureCommand(package)),
                medianMS("/bin/ps", {"-o", "rss=", "-p", QString::number(getpid())}), medianMS("/bin/true", {}));
    game.kill();

    std::vector<qint64> collectorMS;
    std::vector<double> ownWork;
    for (const auto &sample : samples) {
        std::printf("tick: collectorMS %lld, window %lld ms, frames %lld, scene %s\n", (long long)sample.collectorMS,
                    (long long)sample.durationMS,
                    sample.histogram ? (long long)std::accumulate(sample.histogram->begin(), sample.histogram->end(), 0LL) : -1LL,
                    qPrintable(sample.scene.scene));
        if (&sample == &samples.front())
            continue; // the exposure check's tick
        collectorMS.push_back(sample.collectorMS);
        // Without the fixed 0.25 s settle after enabling and the window's run past 2 s.
        ownWork.push_back(double(sample.collectorMS - qint64(PerformanceCollector::settleSeconds * 1000)
                                 - std::max<qint64>(0, sample.durationMS - 2000)));
    }
    std::sort(collectorMS.begin(), collectorMS.end());
    const double ticksPerHour = 3600.0 / 60.0; // intervals drawn from 45 to 75 s
    std::printf("collectorMS over %zu later ticks: median %lld, max %lld (with the fixed %.0f ms settle)\n",
                collectorMS.size(), (long long)collectorMS[collectorMS.size() / 2], (long long)collectorMS.back(),
                PerformanceCollector::settleSeconds * 1000);
    byHandMS.erase(byHandMS.begin()); // after the first tick
    bench::Comparison comparison;
    comparison.figure = "collector tick, commands and parsing";
    comparison.oursName = "PerformanceCollector (no settle)";
    comparison.peerName = "the same commands by hand";
    comparison.rounds = int(ownWork.size());
    comparison.unit = "ms";
    comparison.goalRatio = 1.0;
    bench::announce(comparison);
    bench::summarize(comparison, ownWork, byHandMS);
    std::printf("launcher CPU per tick: %.1f ms; per hour of play: %.2f s = %.4f %% of one core (goal: <= 0.2 %%)\n",
                selfPerTick * 1000, selfPerTick * ticksPerHour, selfPerTick * ticksPerHour / 36.0);
    bench::record("collector launcher CPU, share of one core", selfPerTick * ticksPerHour / 36.0, "%", "<= 0.2 %",
                  selfPerTick * ticksPerHour / 36.0 <= 0.2);
    std::printf("child processes (stand-in adb, device shell, ps) CPU per tick: %.1f ms; with them per hour: %.4f %% of one core\n",
                childrenPerTick * 1000, (selfPerTick + childrenPerTick) * ticksPerHour / 36.0);
    return 0;
}
