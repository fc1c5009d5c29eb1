#pragma once

#include "DesktopHost.h"

#include <QList>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The frame rate of the game's surface, read from the Android compositor's own records
// (`dumpsys SurfaceFlinger --list` and `--latency <layer>`). Pure: no I/O, no event loop.
namespace SurfaceFlingerFPS {

struct SurfaceFlingerFPSResult {
    double framesPerSecond = 0;
    std::uint64_t newestTimestamp = 0; // nanoseconds of the compositor's clock
    bool operator==(const SurfaceFlingerFPSResult &) const = default;
};

// The game's layer name in a layer list, or none when the game has no surface on screen.
std::optional<std::string> gameLayer(std::string_view from, std::string_view package);

// The presentation times of a latency dump, in the order of its rows; the header, frames not
// yet presented and placeholder values are left out.
std::vector<std::uint64_t> presentationTimestamps(std::string_view from);

// The rate over the newest frames: the last 1.25 s on a fresh start, or the frames since
// `after` (the newest time of the previous estimate). None when too few frames or nothing new.
std::optional<SurfaceFlingerFPSResult> estimate(std::vector<std::uint64_t> timestamps,
                                                std::optional<std::uint64_t> after);

// The emulator window among the windows on screen: the largest ordinary window of `targetPID`
// at least 500 × 300 points and wider than high (the first of equal ones).
std::optional<HostRect> emulatorWindow(const QList<HostWindow> &windows, qint64 targetPID);

// The layer name as one argument of a device shell line, in single quotes.
std::string shellQuoted(std::string_view layer);

// The rate shown on the badge: rounded to the nearest integer, halves away from zero.
int roundedRate(double framesPerSecond);
}
