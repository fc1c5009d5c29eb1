// Starts a private Xvfb (one 1920 by 1080 screen), then opens the launcher window several
// times with the software scene graph and prints, for each run, the time from starting the
// process to the window's first frame, its CPU time and its peak resident memory; an empty
// Qt Quick window from the same build is measured the same way beside it, and the same empty
// window written in QML (the engine's share of any QML window). Then the medians
// against the goals: at most 1.6 times the empty window's first frame, at most 250 ms, and
// at most 100 MiB.
//
//   ui_window_startup_bench [runs]      (default 10)
#include "startup_measure.h"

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
    std::printf("Xvfb on :%d, QT_QUICK_BACKEND=software, %d runs each\n", display, runs);

    double windowFrame = 0, windowMemory = 0, baselineFrame = 0, baselineMemory = 0;
    // One unmeasured start of each warms the page cache.
    startup::runOnce(KESTRELYN_WINDOW_PROBE_PATH, {}, display);
    startup::runOnce(KESTRELYN_WINDOW_PROBE_PATH, {"--minimal"}, display);
    const bool baselineOk = startup::measure("empty window", KESTRELYN_WINDOW_PROBE_PATH, {"--minimal"}, display, runs,
                                             baselineFrame, baselineMemory);
    // What any window written in QML pays before its first frame: the floor under the launcher's.
    double qmlFrame = 0, qmlMemory = 0;
    const bool qmlOk = startup::measure("empty QML window", KESTRELYN_WINDOW_PROBE_PATH, {"--minimal-qml"}, display, runs,
                                        qmlFrame, qmlMemory);
    const bool windowOk = startup::measure("launcher window", KESTRELYN_WINDOW_PROBE_PATH, {}, display, runs,
                                           windowFrame, windowMemory);
    startup::stopXvfb(xvfb);
    if (!baselineOk || !qmlOk || !windowOk)
        return 1;

    const double ratio = windowFrame / baselineFrame;
    std::printf("\nlauncher window first frame: %.1f ms median, %.2f x the empty window's %.1f ms "
                "(goals <= 1.6 x: %s, <= 250 ms: %s)\n",
                windowFrame, ratio, baselineFrame, ratio <= 1.6 ? "met" : "NOT met", windowFrame <= 250 ? "met" : "NOT met");
    // The gallery's benchmark measures against an empty QML scene: the same ratio against that.
    std::printf("empty QML window first frame: %.1f ms median, %.2f x the empty window's; the launcher window is "
                "%.2f x the empty QML window's\n",
                qmlFrame, qmlFrame / baselineFrame, windowFrame / qmlFrame);
    std::printf("launcher window peak resident memory: %.1f MiB worst (goal <= 100 MiB: %s); empty window %.1f MiB\n",
                windowMemory, windowMemory <= 100 ? "met" : "NOT met", baselineMemory);
    return 0;
}
