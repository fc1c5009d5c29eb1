#pragma once

// Runs our side and a peer (the same work done by the tool a user would run by hand)
// interleaved, A B A B ..., so both meet the same machine load and the same page-cache
// state, and prints medians, spreads and the ratio against a goal. Plain C++: the guest
// layer's benchmark links it as well as the Qt ones.
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The page-cache state both sides start each round in.
enum class CacheState {
    warm, // the inputs are resident: one untimed round of each side runs first
    cold, // `prepare` evicts the inputs before every timed run
    none, // no file input worth naming
};

struct Spread {
    double median = 0, min = 0, max = 0;
    static Spread of(std::vector<double> values);
};

struct Comparison {
    std::string figure;   // e.g. "SHA-256, 256 MiB cached"
    std::string oursName; // e.g. "SystemServices::sha256"
    std::string peerName; // e.g. "openssl dgst -sha256"
    CacheState cache = CacheState::none;
    int rounds = 5;
    // Goal on ours / peer (of the medians). The smaller the better for times.
    double goalRatio = 1.0;
    bool higherIsBetter = false; // true when the sides return rates instead of times
    std::string unit = "s";
    // False when the caller records its own figure from the outcome (a difference, say).
    bool recordRatio = true;
    // Untimed, before every timed run of either side (the cold state evicts here).
    std::function<void()> prepare;
    // Each returns its figure: seconds (see timed()) or another measure in `unit`.
    std::function<double()> ours;
    std::function<double()> peer;
};

struct Outcome {
    Spread ours, peer;
    double ratio = 0;
    bool met = false;
};

// Runs the comparison and prints it, then one record line for benchmarks/run-all.sh.
Outcome compare(const Comparison &comparison);
// The same print and record for sides a driver ran interleaved itself (the collector's
// ticks, which its own thread runs); `comparison.ours` and `.peer` are not called.
Outcome summarize(const Comparison &comparison, const std::vector<double> &ours, const std::vector<double> &peer);
// The heading compare() prints first, for a driver that runs the sides itself.
void announce(const Comparison &comparison);

// Wall seconds `work` takes.
double timed(const std::function<void()> &work);

// Drops a file's pages from the page cache (after writing back anything dirty).
void evictFromPageCache(const std::string &path);

// A figure without a peer (a memory peak, a CPU share) in the same record format.
void record(const std::string &figure, double ours, const std::string &unit, const std::string &goal, bool met);
// A figure compared with a peer measured elsewhere in the benchmark.
void record(const std::string &figure, double ours, double peer, const std::string &unit, double ratio,
            const std::string &goal, bool met);

// The load average and the cores this process may run on, printed beside the figures.
std::string machineState();

const char *cacheStateName(CacheState state);

} // namespace bench
