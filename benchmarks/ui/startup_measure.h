#pragma once

// Start-up measurements under a private Xvfb: the time from starting a process to the
// first frame it reports ("first-frame <ms>" on its first line of output), its CPU time
// and its peak resident memory. Later lines "phase <name> <ms>" say when (ms since the
// program's main()) each step of its start-up ended; they are summarised by median.
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace startup {

struct Run {
    double firstFrameMs = -1; // seen from the launching process
    double inProcessMs = -1;  // reported by the program since its main()
    double peakMiB = -1;
    double cpuMs = -1;        // user + system time of the whole process
    std::vector<std::pair<std::string, double>> phases; // in the order reported
};

// Starts Xvfb (one 1920 by 1080 screen) on a free display; returns its pid and display number.
bool startXvfb(pid_t &pid, int &display);
void stopXvfb(pid_t pid);
// Runs `program` once on the display with the software scene graph.
Run runOnce(const char *program, const std::vector<std::string> &arguments, int display);
double median(std::vector<double> values);
// Runs `program` `runs` times, printing each run and a summary line under `label`.
bool measure(const char *label, const char *program, const std::vector<std::string> &arguments, int display, int runs,
             double &medianFrame, double &worstMemory);

} // namespace startup
