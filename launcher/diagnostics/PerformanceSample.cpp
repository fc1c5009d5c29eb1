/*
 * Sorts step durations into histogram buckets, timing them with the monotonic clock so that
 * setting the wall clock cannot distort them.
 */
#include "PerformanceSample.h"

#include <ctime>

namespace PerformanceTimings {
void observe(QMap<QString, Histogram> &timings, const QString &name, qint64 milliseconds)
{
    const qint64 ms = std::max<qint64>(0, milliseconds);
    auto it = timings.find(name);
    if (it == timings.end())
        it = timings.insert(name, Histogram{});
    // Bounds are inclusive: 100 ms lands in bucket 0, 101 ms in bucket 1. The last bound is the
    // qint64 maximum, so a bucket always matches.
    for (int i = 0; i < bucketCount; ++i) {
        if (bounds[i] >= ms) {
            (*it)[i] = checkedSum((*it)[i], 1);
            return;
        }
    }
}
}

double systemUptime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void PerformanceSample::observe(const QString &name, double since)
{
    PerformanceTimings::observe(timings, name, qint64((systemUptime() - since) * 1000));
}
