#pragma once

#include "Device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sim {

// The frames the game's surface presented, shared between the game (which writes one
// time stamp per frame) and the device's compositor answers (dumpsys SurfaceFlinger),
// through a fixed-size ring file at device/run/surfaces/<package>, mapped into memory.
// Times are CLOCK_MONOTONIC nanoseconds, the clock SurfaceFlinger reports.
inline constexpr std::size_t presentCapacity = 8192; // over two minutes at 60 frames per second

struct PresentRing;

// The game's side: creates a new ring for this process (replacing the last game's) and
// records presents with one store each.
class PresentWriter {
public:
    PresentWriter(const Device &device, std::string_view package, std::string_view windowTitle);
    ~PresentWriter();
    PresentWriter(const PresentWriter &) = delete;
    PresentWriter &operator=(const PresentWriter &) = delete;

    void present(std::uint64_t monotonicNanoseconds);

private:
    PresentRing *m_ring = nullptr;
};

struct SurfacePresents {
    pid_t pid = 0;           // the game process that presented them
    std::string windowTitle; // its window's title, which names its surface
    // Oldest first; at most presentCapacity.
    std::vector<std::uint64_t> times;
};

// What the package's game presented, as long as the process that wrote the ring still runs
// as the package; none otherwise.
std::optional<SurfacePresents> readPresents(const Device &device, std::string_view package);

// CLOCK_MONOTONIC now, in nanoseconds.
std::uint64_t monotonicNow();

}
