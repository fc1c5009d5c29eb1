// Boots the simulated device, runs the game at 60 and at 30 frames per second and prints:
// the game's CPU time per second of play, the rate and frame-time spread it achieved, and
// the wall time of each compositor answer (`--list`, `--latency`, `--timestats -dump`)
// through adb, as the launcher's FPS session and collector run them.
// Usage: simulated_game_frames_benchmark [seconds per rate] [calls per query]
#include "SimulatedGameDevice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Time a process has spent on a CPU, in seconds (the scheduler's own nanosecond count).
double cpuSeconds(qint64 pid)
{
    // The first field of schedstat is the time spent on the CPU in nanoseconds, so a file starting
    // "2500000000 ..." gives 2.5. The total runs from the process's start, so a caller takes the
    // difference of two readings. A file that cannot be opened reads as 0.
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return double(file.readAll().split(' ').value(0).toLongLong()) / 1e9;
}

double milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Needs `calls` of at least 1, as the median and maximum index into `times`; main clamps its
// argument to that. Each time covers the whole round trip of `device.shell`, not just the work on
// the device.
void measureQuery(SimulatedGameDevice &device, const char *name, const QString &script, int calls)
{
    std::vector<double> times;
    qsizetype bytes = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = device.shell(script);
        times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        // Overwritten on each pass, so the size printed is that of the last answer.
        bytes = answer.output.size();
    }
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: with 20 calls, index 10, the
    // 11th smallest.
    std::printf("  %-24s median %6.1f ms  max %6.1f ms  (%lld bytes)\n", name, times[times.size() / 2], times.back(),
                static_cast<long long>(bytes));
}

}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int calls = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QTemporaryDir folder;
    SimulatedGameDevice device(folder.path());
    for (const double rate : {60.0, 30.0}) {
        device.setGameFramesPerSecond(rate);
        const qint64 pid = device.startGame();
        if (!pid) {
            std::fprintf(stderr, "the game did not start\n");
            return 1;
        }
        // Start-up is kept out of the figures: both baselines below are read only after this half
        // second.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpuBefore = cpuSeconds(pid);
        const qsizetype framesBefore = device.presentedFrames().size();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = cpuSeconds(pid) - cpuBefore;
        const QList<std::uint64_t> presents = device.presentedFrames();
        std::vector<double> intervals;
        // Starts at 1 or later because each interval needs the frame before it. With 30 frames
        // before the window and 630 after it, i runs from 30 to 629, giving 600 intervals, or 60.0
        // frames/s over 10 s.
        for (qsizetype i = std::max<qsizetype>(framesBefore, 1); i < presents.size(); ++i)
            intervals.push_back(double(presents[i] - presents[i - 1]) / 1e6);
        std::sort(intervals.begin(), intervals.end());
        // The index is truncated, without interpolation: for 600 intervals p99 is index 593 (0.99
        // * 599 = 593.01). With no intervals every figure is 0.
        const auto at = [&](double quantile) { return intervals.empty() ? 0 : intervals[size_t(quantile * double(intervals.size() - 1))]; };
        std::printf("game at %.0f fps over %d s: %.1f frames/s presented, CPU %.2f %% of a core; "
                    "frame time p1 %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    rate, seconds, double(intervals.size()) / seconds, 100 * cpu / seconds, at(0.01), at(0.5), at(0.99),
                    at(1.0));
    }
    const QByteArray list = device.shell(QStringLiteral("dumpsys SurfaceFlinger --list")).output;
    // Stays empty if no line matches; if several do, the last one wins.
    QByteArray layer;
    // "RequestedLayerState{SurfaceView[<title>](BLAST)#<id> parentId=<id>}"
    for (const QByteArray &line : list.split('\n'))
        if (line.startsWith("RequestedLayerState{SurfaceView[") && line.contains("](BLAST)#"))
            layer = line.mid(int(qstrlen("RequestedLayerState{")), line.indexOf(" parentId=") - int(qstrlen("RequestedLayerState{")));
    std::printf("device answers through adb (%d calls each):\n", calls);
    measureQuery(device, "--list", QStringLiteral("dumpsys SurfaceFlinger --list"), calls);
    // The quotes keep the device's shell from interpreting the brackets, parentheses and # in the
    // layer name.
    measureQuery(device, "--latency <game layer>", "dumpsys SurfaceFlinger --latency '" + QString::fromUtf8(layer) + "'", calls);
    // Clearing and enabling come before the timed calls, so their cost is not in the figures.
    device.shell(QStringLiteral("dumpsys SurfaceFlinger --timestats -clear -enable"));
    measureQuery(device, "--timestats -dump", QStringLiteral("dumpsys SurfaceFlinger --timestats -dump"), calls);
    device.shell(QStringLiteral("dumpsys SurfaceFlinger --timestats -disable"));
    return 0;
}
