/*
 * Runs two implementations of the same work in turn and judges the ratio of their medians against
 * a goal. compare() announces the set-up, collects one value per side and round, and passes them
 * to summarize(), which prints both spreads and, if asked, a FIGURE line through record(). The
 * callbacks return the values themselves, so these may be times or rates; timed() helps with
 * times. The machine's load is printed before and after, so a disturbed run can be recognised.
 */
#include "PeerComparison.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace bench {

// Takes a copy because it sorts. Empty input gives a default Spread; an even count averages the
// middle two, so 4, 1, 3, 2 has the median 2.5.
Spread Spread::of(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.min = values.front();
    spread.max = values.back();
    return spread;
}

double timed(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Does nothing when the file cannot be opened. The eviction is advice to the kernel, and its
// result is not checked.
void evictFromPageCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd); // dirty pages cannot be dropped
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

const char *cacheStateName(CacheState state)
{
    switch (state) {
    case CacheState::warm:
        return "warm page cache (inputs resident, one untimed round each first)";
    case CacheState::cold:
        return "cold page cache (inputs evicted before every run)";
    case CacheState::none:
        break;
    }
    return "no file input";
}

// Load averages, then the cores this process may run on; the second part is left out when the
// affinity cannot be read.
std::string machineState()
{
    double load[3] = {};
    char text[256];
    if (getloadavg(load, 3) == 3)
        std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
    else
        std::snprintf(text, sizeof text, "load average unknown");
    std::string state = text;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        std::string list;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &cpus))
                continue;
            // Joins neighbouring cores into a range, then continues after it: cores 0, 1, 2, 3 and
            // 8 become "0-3,8".
            int last = cpu;
            while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cpus))
                ++last;
            list += (list.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
            cpu = last;
        }
        state += ", cores " + list + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    }
    return state;
}

namespace {
std::string goalText(double goal, bool higherIsBetter)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %.3g", higherIsBetter ? ">=" : "<=", goal);
    return text;
}
}

// For a figure without a peer. Dashes fill the peer and ratio columns, so both overloads print the
// same seven tab-separated fields.
void record(const std::string &figure, double ours, const std::string &unit, const std::string &goal, bool met)
{
    std::printf("FIGURE\t%s\t%.4g %s\t-\t-\t%s\t%s\n", figure.c_str(), ours, unit.c_str(), goal.c_str(),
                met ? "met" : "NOT met");
    std::fflush(stdout);
}

void record(const std::string &figure, double ours, double peer, const std::string &unit, double ratio,
            const std::string &goal, bool met)
{
    std::printf("FIGURE\t%s\t%.4g %s\t%.4g %s\t%.3f\t%s\t%s\n", figure.c_str(), ours, unit.c_str(), peer,
                unit.c_str(), ratio, goal.c_str(), met ? "met" : "NOT met");
    std::fflush(stdout);
}

void announce(const Comparison &c)
{
    std::printf("%s: %s against %s, %d interleaved rounds (A B A B ...), %s; %s\n", c.figure.c_str(),
                c.oursName.c_str(), c.peerName.c_str(), c.rounds, cacheStateName(c.cache), machineState().c_str());
    std::fflush(stdout);
}

// c.prepare, when set, runs before every call and outside the callbacks. For the cold state it has
// to do the evicting itself, as nothing here does.
Outcome compare(const Comparison &c)
{
    announce(c);
    const auto prepare = [&] {
        if (c.prepare)
            c.prepare();
    };
    // One discarded call per side loads the inputs into the cache before the first recorded round.
    if (c.cache == CacheState::warm) {
        prepare();
        c.ours();
        prepare();
        c.peer();
    }
    std::vector<double> ours, peer;
    for (int round = 0; round < c.rounds; ++round) {
        // Alternating which side goes first keeps either from always following the other.
        for (int turn = 0; turn < 2; ++turn) {
            // Round 0 runs ours then peer, round 1 peer then ours, and so on.
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            prepare();
            (oursNow ? ours : peer).push_back(oursNow ? c.ours() : c.peer());
        }
    }
    return summarize(c, ours, peer);
}

Outcome summarize(const Comparison &c, const std::vector<double> &ours, const std::vector<double> &peer)
{
    Outcome outcome;
    outcome.ours = Spread::of(ours);
    outcome.peer = Spread::of(peer);
    // Ours over peer: medians of 1.2 and 1.5 give 0.8, which meets a goal of 0.9 when lower is
    // better and misses it when higher is.
    outcome.ratio = outcome.peer.median > 0 ? outcome.ours.median / outcome.peer.median : 0;
    outcome.met = c.higherIsBetter ? outcome.ratio >= c.goalRatio : outcome.ratio <= c.goalRatio;
    const char *unit = c.unit.c_str();
    std::printf("  %-34s median %.4g %s  [min %.4g, max %.4g] of %zu\n", c.oursName.c_str(), outcome.ours.median, unit,
                outcome.ours.min, outcome.ours.max, ours.size());
    std::printf("  %-34s median %.4g %s  [min %.4g, max %.4g] of %zu\n", c.peerName.c_str(), outcome.peer.median, unit,
                outcome.peer.min, outcome.peer.max, peer.size());
    if (c.recordRatio)
        std::printf("  ratio ours/peer %.3f (goal %s): %s; %s after\n", outcome.ratio,
                    goalText(c.goalRatio, c.higherIsBetter).c_str(), outcome.met ? "met" : "NOT met",
                    machineState().c_str());
    else
        std::printf("  ratio ours/peer %.3f; %s after\n", outcome.ratio, machineState().c_str());
    // Without recordRatio the verdict is neither printed nor recorded, but the caller still gets
    // it in the outcome.
    if (c.recordRatio)
        record(c.figure, outcome.ours.median, outcome.peer.median, c.unit, outcome.ratio,
               goalText(c.goalRatio, c.higherIsBetter), outcome.met);
    std::fflush(stdout);
    return outcome;
}

} // namespace bench
