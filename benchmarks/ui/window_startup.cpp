// Starts a private Xvfb (one 1920 by 1080 screen), then opens the launcher window and the
// same empty window written in QML from the same build (the engine's share of any QML
// window) with the software scene graph, interleaved (A B A B ...) after one unmeasured
// start of each warms the page cache. Prints, for each side, the time from starting the
// process to its first frame (median and spread), the ratio, and the launcher window's peak
// resident memory at its first frame. Goals: at most 1.5 times the empty QML window's first
// frame, at most 60 MiB. The empty Qt Quick window without QML is printed for scale.
//
//   ui_window_startup_bench [runs]      (default 10)
#include "startup_measure.h"

#include "PeerComparison.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    pid_t xvfb = 0;
    int display = 0;
    if (!startup::startXvfb(xvfb, display)) {
        std::fprintf(stderr, "could not start Xvfb (install the xvfb package)\n");
        return 1;
    }
    std::printf("Xvfb on :%d, QT_QUICK_BACKEND=software\n", display);

    std::vector<double> windowMemory, qmlMemory;
    bool failed = false;
    const auto side = [&](std::vector<std::string> arguments, std::vector<double> &memory) {
        const startup::Run run = startup::runOnce(KESTRELYN_WINDOW_PROBE_PATH, arguments, display);
        failed = failed || run.firstFrameMs < 0;
        memory.push_back(run.peakMiB);
        return run.firstFrameMs;
    };
    bench::Comparison comparison;
    comparison.figure = "launcher window first frame";
    comparison.oursName = "launcher window";
    comparison.peerName = "empty QML window, same build";
    comparison.cache = bench::CacheState::warm;
    comparison.rounds = runs;
    comparison.unit = "ms";
    comparison.goalRatio = 1.5;
    comparison.ours = [&] { return side({}, windowMemory); };
    comparison.peer = [&] { return side({"--minimal-qml"}, qmlMemory); };
    bench::compare(comparison);
    std::vector<double> minimalMemory;
    std::vector<double> minimal;
    for (int i = 0; i < std::min(runs, 3); ++i)
        minimal.push_back(side({"--minimal"}, minimalMemory));
    startup::stopXvfb(xvfb);
    if (failed) {
        std::fprintf(stderr, "a window did not report its first frame\n");
        return 1;
    }
    // The first runs of each side were the unmeasured warm-up.
    const double peak = *std::max_element(windowMemory.begin() + 1, windowMemory.end());
    std::printf("  launcher window peak resident memory: %.1f MiB worst (goal <= 60 MiB: %s); empty QML window "
                "%.1f MiB; empty Qt Quick window without QML: %.1f ms, %.1f MiB\n",
                peak, peak <= 60 ? "met" : "NOT met", *std::max_element(qmlMemory.begin(), qmlMemory.end()),
                bench::Spread::of(minimal).median, *std::max_element(minimalMemory.begin(), minimalMemory.end()));
    bench::record("launcher window peak memory at first frame", peak, "MiB", "<= 60 MiB", peak <= 60);
    return 0;
}
