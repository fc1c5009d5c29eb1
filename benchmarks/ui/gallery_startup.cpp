// Starts a private Xvfb (one 1920 by 1080 screen), then runs the gallery several times with the software
// scene graph and prints, for each run, the time from starting the process to
// its first frame on screen and the process's peak resident memory; then the
// median and worst of both against the goals (200 ms, 80 MiB). A minimal
// Qt Quick window is measured the same way as the machine's baseline, and the
// CPU time of each run is printed too: on a busy machine it moves far less
// than the wall-clock figure.
//
//   ui_gallery_startup_bench [runs]      (default 10)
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

    double galleryFrame = 0, galleryMemory = 0, baselineFrame = 0, baselineMemory = 0;
    // One unmeasured start warms the page cache for both.
    startup::runOnce(KESTRELYN_GALLERY_PATH, {"--first-frame"}, display);
    const bool baselineOk = startup::measure("minimal window", KESTRELYN_GALLERY_PATH, {"--first-frame", "--minimal"},
                                             display, runs, baselineFrame, baselineMemory);
    const bool galleryOk = startup::measure("gallery", KESTRELYN_GALLERY_PATH, {"--first-frame"}, display, runs,
                                            galleryFrame, galleryMemory);

    startup::stopXvfb(xvfb);
    if (!baselineOk || !galleryOk)
        return 1;

    std::printf("\ngallery first frame: %.1f ms median (goal <= 200 ms: %s); minimal window %.1f ms\n", galleryFrame,
                galleryFrame <= 200 ? "met" : "NOT met", baselineFrame);
    std::printf("gallery peak resident memory: %.1f MiB worst (goal <= 80 MiB: %s); minimal window %.1f MiB\n",
                galleryMemory, galleryMemory <= 80 ? "met" : "NOT met", baselineMemory);
    return 0;
}
