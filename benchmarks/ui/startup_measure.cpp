/*
 * Times a program from just before its fork to its first line of output on a private X server, and
 * collects its CPU time and peak memory. The caller starts the server first and passes the display
 * number it gets to measure, which calls runOnce for each run and condenses the results into
 * medians and extremes. Nothing is shared between calls except the server, whose pid the caller
 * keeps and hands back at the end to stop it. One failed run ends the whole measurement.
 */
#include "startup_measure.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace startup {

// Starts Xvfb on a free display; returns its pid and display number.
bool startXvfb(pid_t &pid, int &display)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // With -displayfd the server picks a free display itself and writes its number and a
        // newline to the pipe once it is ready.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise, if Xvfb is not installed and the
    // child exits with 127, the read below would never see end of file.
    close(fds[1]);
    char buffer[32] = {};
    ssize_t got = 0;
    // The number may arrive in pieces, so reading goes on until the newline. One byte of the
    // zeroed buffer is kept back so that atoi finds a terminator.
    while (got < static_cast<ssize_t>(sizeof buffer - 1)) {
        const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - static_cast<std::size_t>(got));
        if (n <= 0)
            break;
        got += n;
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
            break;
    }
    close(fds[0]);
    if (got <= 0)
        return false;
    display = std::atoi(buffer);
    return true;
}

Run runOnce(const char *program, const std::vector<std::string> &arguments, int display)
{
    Run run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    // Taken before fork, so the figure includes creating the process and loading the program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string displayName = ":" + std::to_string(display);
        // Set in the child only, so the benchmark's own environment stays as it was. An inherited
        // scale factor is removed because it would change how many pixels are drawn.
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        unsetenv("QT_SCALE_FACTOR");
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const auto &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[256];
    // Reads to end of file, not just to the first line, because phase lines may follow. The time
    // is taken once, when the first newline arrives.
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
        if (run.firstFrameMs < 0 && output.find('\n') != std::string::npos) {
            run.firstFrameMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so earlier runs do not leak into its peak memory.
    wait4(pid, &status, 0, &usage);
    // A fresh Run discards any time already taken; measure recognises failure by a negative
    // firstFrameMs.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.rfind("first-frame ", 0) != 0)
        return Run{};
    run.inProcessMs = std::atof(output.c_str() + std::strlen("first-frame "));
    // Each newline marks where the next line starts. After the last one sscanf sees an empty
    // string, does not return 2, and nothing is added.
    for (std::size_t line = output.find('\n'); line != std::string::npos; line = output.find('\n', line + 1)) {
        char name[64] = {};
        double ms = 0;
        if (std::sscanf(output.c_str() + line + 1, "phase %63s %lf", name, &ms) == 2)
            run.phases.emplace_back(name, ms);
    }
    run.peakMiB = usage.ru_maxrss / 1024.0;  // kibibytes on Linux
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

// Ten values give the mean of the fifth and sixth. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool measure(const char *label, const char *program, const std::vector<std::string> &arguments, int display, int runs,
             double &medianFrame, double &worstMemory)
{
    std::vector<double> frames, inProcess, memory, cpu;
    std::vector<std::pair<std::string, std::vector<double>>> phases;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(program, arguments, display);
        if (run.firstFrameMs < 0) {
            std::printf("%s: run %d failed\n", label, i + 1);
            return false;
        }
        std::printf("%s run %2d: first frame %7.1f ms (in process %7.1f ms), CPU %7.1f ms, peak RSS %6.1f MiB\n",
                    label, i + 1, run.firstFrameMs, run.inProcessMs, run.cpuMs, run.peakMiB);
        cpu.push_back(run.cpuMs);
        frames.push_back(run.firstFrameMs);
        inProcess.push_back(run.inProcessMs);
        memory.push_back(run.peakMiB);
        for (const auto &[name, ms] : run.phases) {
            // Phases keep the order in which they first appeared, which the step differences below
            // depend on.
            auto phase = std::find_if(phases.begin(), phases.end(), [&](const auto &p) { return p.first == name; });
            if (phase == phases.end())
                phase = phases.insert(phases.end(), {name, {}});
            phase->second.push_back(ms);
        }
    }
    medianFrame = median(frames);
    worstMemory = *std::max_element(memory.begin(), memory.end());
    std::printf("%s: first frame median %.1f ms, best %.1f ms, worst %.1f ms (in process median %.1f ms); "
                "CPU median %.1f ms; peak RSS median %.1f MiB, worst %.1f MiB\n",
                label, medianFrame, *std::min_element(frames.begin(), frames.end()),
                *std::max_element(frames.begin(), frames.end()), median(inProcess), median(cpu), median(memory),
                worstMemory);
    if (!phases.empty()) {
        // Medians of when each step ended, and the step's own share (the difference of medians).
        std::printf("%s phases, median ms since main (step):", label);
        // With phase medians of 40 and 90 and a first frame at 120, the steps print as +40, +50
        // and +30.
        double previous = 0;
        for (const auto &[name, values] : phases) {
            const double end = median(values);
            std::printf(" %s %.1f (+%.1f)", name.c_str(), end, end - previous);
            previous = end;
        }
        std::printf(", first frame %.1f (+%.1f)\n", median(inProcess), median(inProcess) - previous);
    }
    return true;
}


void stopXvfb(pid_t pid)
{
    kill(pid, SIGTERM);
    // Waiting reaps the child and returns only after the server has exited.
    waitpid(pid, nullptr, 0);
}

} // namespace startup
