/*
 * Answers the SurfaceFlinger queries of dumpsys from the frame times that running games publish.
 * The layer list, the latency table and the statistics all start from the same snapshot of resumed
 * games, so a name printed by the list can be passed back to the latency query. Statistics are not
 * accumulated while frames are shown: a small event file remembers when they were cleared, enabled
 * and disabled, and a dump replays those events over the frames still in each game's ring. Each
 * call is thus a fresh computation, and the event file is the only state written here.
 */
#include "SurfaceFlinger.h"

#include "Files.h"
#include "Game.h"
#include "GameFrames.h"
#include "Presents.h"
#include "Tool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <vector>

namespace sim {
namespace {

using Arguments = std::span<const std::string>;

// The emulator's display runs at 60 Hz; the hardware composer reports its period in whole nanoseconds.
constexpr std::uint64_t refreshPeriod = 16666666;
// SurfaceFlinger's frame tracker holds 128 records and dumps all but the one in progress.
constexpr std::size_t latencyRows = 127;

// SurfaceFlinger's present-to-present histogram buckets, in milliseconds: a frame time
// of d whole milliseconds counts in the first bucket at or above d, the last bucket
// taking everything longer.
constexpr std::array<int, 85> timeStatsBuckets = [] {
    // The four runs give 35 + 8 + 25 + 17 = 85 bounds, which must match the array size. They have
    // to stay in ascending order for the binary search in bucketOf.
    std::array<int, 85> buckets {};
    std::size_t i = 0;
    for (int ms = 0; ms <= 34; ++ms)
        buckets[i++] = ms;
    for (int ms = 36; ms <= 50; ms += 2)
        buckets[i++] = ms;
    for (int ms = 54; ms <= 150; ms += 4)
        buckets[i++] = ms;
    for (int ms = 200; ms <= 1000; ms += 50)
        buckets[i++] = ms;
    return buckets;
}();

std::size_t bucketOf(std::uint64_t nanoseconds)
{
    // Fractions of a millisecond are dropped: 16666666 ns counts as 16 ms and lands in bucket 16.
    // A time of 35 ms has no bucket of its own and goes to 36, and 1200 ms goes to the last one,
    // 1000.
    const std::uint64_t ms = nanoseconds / 1000000;
    const auto at = std::lower_bound(timeStatsBuckets.begin(), timeStatsBuckets.end(), ms,
                                     [](int bound, std::uint64_t value) { return std::uint64_t(bound) < value; });
    return at == timeStatsBuckets.end() ? timeStatsBuckets.size() - 1 : std::size_t(at - timeStatsBuckets.begin());
}

// The game's surface while its activity is resumed, with the frames it presented.
struct GameSurface {
    std::string package;
    SurfacePresents presents;
    // First of six consecutive ids that layerNames gives to this game's layers; layerName uses the
    // fifth.
    int firstLayerId = 0;
    std::string layerName() const
    {
        return "SurfaceView[" + presents.windowTitle + "](BLAST)#" + std::to_string(firstLayerId + 4);
    }
};

std::vector<GameSurface> gameSurfaces(const Device &device)
{
    std::vector<GameSurface> surfaces;
    for (const auto &package : device.appsWithProcesses()) {
        // A game that is not resumed has no surface, so it is missing from the list, the latency
        // table and the statistics alike.
        if (!gameState(device, package).resumed)
            continue;
        // Pid 1234 gives 100 + 6 * 1234 = 7504, which leaves six ids for each pid and stays clear
        // of the fixed layers 0 to 13. The remainder keeps the result within an int. Reading pid
        // after the move is fine, since moving an integer leaves it unchanged.
        if (auto presents = readPresents(device, package))
            // Layer ids are handed out as surfaces are created; a new game process gets new ones.
            surfaces.push_back({package, std::move(*presents), 100 + 6 * int(presents->pid % 100000)});
    }
    return surfaces;
}

// Every layer, bottom to top, as Android 12 names them.
std::vector<std::string> layerNames(const std::vector<GameSurface> &games)
{
    // The fixed layers below the games keep ids 0 to 8, and those added above the games take 9 to
    // 13, so their names are the same whichever games run.
    std::vector<std::string> names{
        "Display Root#0",
        "Display Overlays#1",
        "HideDisplayCutout:0:14#2",
        "OneHanded:0:14#3",
        "FullscreenMagnification:0:12#4",
        "Leaf:0:1#5",
        "WallpaperWindowToken{4a6c2e1 token=android.os.Binder@1f2b9a4}#6",
        "3d1c8a2 com.android.systemui.ImageWallpaper#7",
        "DefaultTaskDisplayArea#8",
    };
    // Counted up per game, so two resumed games get tasks 12 and 13. The number appears in both
    // the task and the activity name and has to agree.
    int task = 12;
    for (const auto &game : games) {
        const std::string component = game.package + "/" + std::string(gameActivity);
        const int id = game.firstLayerId;
        names.push_back("Task=" + std::to_string(task) + "#" + std::to_string(id));
        names.push_back("ActivityRecord{7e1f2a u0 " + component + " t" + std::to_string(task) + "}#" + std::to_string(id + 1));
        names.push_back("5c0e9d7 " + component + "#" + std::to_string(id + 2));
        names.push_back("SurfaceView - " + game.presents.windowTitle + "#" + std::to_string(id + 3));
        // Built by the same method that latency and the statistics use, so the three spellings
        // cannot drift apart.
        names.push_back(game.layerName());
        names.push_back("Background for SurfaceView - " + game.presents.windowTitle + "#" + std::to_string(id + 5));
        ++task;
    }
    names.insert(names.end(), {
        "Leaf:15:15#9",
        "WindowToken{8b3f0c4 android.os.BinderProxy@2d91e7a}#10",
        "NavigationBar0#11",
        "StatusBar#12",
        "ScreenDecorOverlay#13",
    });
    return names;
}

int list(const Device &device)
{
    std::string text;
    for (const auto &name : layerNames(gameSurfaces(device)))
        text += name + "\n";
    writeOut(text);
    return 0;
}

// Rows are the frame's desired present time (one refresh period before it was shown),
// the actual present time, and the time its buffer was ready (a millisecond earlier).
int latency(const Device &device, Arguments arguments)
{
    // The period is the first line of every answer, and the whole answer when no layer is named.
    std::string text = std::to_string(refreshPeriod) + "\n";
    if (arguments.empty()) {
        writeOut(text);
        return 0;
    }
    const std::string &name = arguments[0];
    const auto games = gameSurfaces(device);
    const auto game = std::find_if(games.begin(), games.end(), [&](const GameSurface &g) { return g.layerName() == name; });
    std::vector<std::uint64_t> frames;
    if (game != games.end()) {
        const auto &times = game->presents.times;
        // Takes the newest 127 times, or all of them when there are fewer; they stay oldest first.
        frames.assign(times.end() - std::ptrdiff_t(std::min(times.size(), latencyRows)), times.end());
    } else {
        // A layer that exists but is not a game's surface goes on with no frames and gets a table
        // of zero rows, unlike an unknown name.
        const auto all = layerNames(games);
        if (std::find(all.begin(), all.end(), name) == all.end()) {
            writeOut(text); // an unknown layer: the period alone
            return 0;
        }
    }
    // Zero rows come first and fill the table to 127 rows: a game with 3 presents gets 124 of
    // them, then its frames.
    for (std::size_t row = frames.size(); row < latencyRows; ++row)
        text += "0\t0\t0\n";
    // A present at 1000000000 gives the row 983333334, 1000000000, 999000000.
    for (const std::uint64_t present : frames)
        text += std::to_string(present - refreshPeriod) + "\t" + std::to_string(present) + "\t" +
                std::to_string(present - 1000000) + "\n";
    writeOut(text);
    return 0;
}

// ---- timestats ------------------------------------------------------------------------

// What the statistics have been told since the last -clear, kept in device/run/timestats:
// one line per event, "clear|enable|disable <monotonic ns> <epoch seconds>".
struct TimeStatsEvent {
    std::string kind;
    // Monotonic time, comparable with the time stamps in the ring; epoch serves only the start and
    // end times printed in the dump.
    std::uint64_t at = 0;
    std::int64_t epoch = 0;
};

std::string timeStatsFile(const Device &device) { return device.runFolder() + "/timestats"; }

std::vector<TimeStatsEvent> readEvents(const Device &device)
{
    std::vector<TimeStatsEvent> events;
    // A missing file reads as empty text and gives no events, which means statistics that were
    // never enabled.
    std::istringstream lines(readFile(timeStatsFile(device)).value_or(""));
    TimeStatsEvent event;
    // Reading stops at the first entry that does not parse, and the events before it are kept.
    while (lines >> event.kind >> event.at >> event.epoch)
        events.push_back(event);
    return events;
}

void writeEvents(const Device &device, const std::vector<TimeStatsEvent> &events)
{
    std::string text;
    for (const auto &event : events)
        text += event.kind + " " + std::to_string(event.at) + " " + std::to_string(event.epoch) + "\n";
    writeFileAtomically(timeStatsFile(device), text);
}

bool isEnabled(const std::vector<TimeStatsEvent> &events)
{
    // The newest enable or disable decides. A clear says nothing about the state, so timeStats
    // must record a new enable after clearing when statistics were on.
    for (auto event = events.rbegin(); event != events.rend(); ++event)
        if (event->kind == "enable" || event->kind == "disable")
            return event->kind == "enable";
    return false;
}

TimeStatsEvent eventNow(std::string kind)
{
    return {std::move(kind), monotonicNow(), std::int64_t(std::time(nullptr))};
}

struct LayerStats {
    std::string name;
    std::string package;
    std::int64_t totalFrames = 0;
    // One count per entry of timeStatsBuckets, at the same index.
    std::array<std::int64_t, 85> present2present {};
};

// A frame counts when it was presented while statistics were enabled; its time from the
// frame before counts when that frame, too, came after the last clear.
LayerStats layerStats(const GameSurface &game, const std::vector<TimeStatsEvent> &events, std::uint64_t now)
{
    // UINT64_MAX as the end marks a period that is still open. Only the last period can be open,
    // because an enable is ignored until the open one is closed. Events must be in time order,
    // which holds as they are appended.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> enabled; // [from, to)
    std::uint64_t clearedAt = 0;
    for (const auto &event : events) {
        if (event.kind == "clear")
            clearedAt = event.at;
        else if (event.kind == "enable" && (enabled.empty() || enabled.back().second != UINT64_MAX))
            enabled.push_back({event.at, UINT64_MAX});
        else if (event.kind == "disable" && !enabled.empty() && enabled.back().second == UINT64_MAX)
            enabled.back().second = event.at;
    }
    const auto isCounted = [&](std::uint64_t at) {
        // The end is excluded, so a frame presented exactly at the disable does not count. The
        // bound by now gives all layers of a dump the same cut-off.
        return at <= now && std::any_of(enabled.begin(), enabled.end(),
                                         [&](const auto &period) { return at >= period.first && at < period.second; });
    };
    LayerStats stats{game.layerName(), game.package};
    const auto &times = game.presents.times;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!isCounted(times[i]))
            continue;
        ++stats.totalFrames;
        // Take presents at 90, 110, 150 and 200, a clear at 95, an enable at 100 and a disable at
        // 200. Frames 110 and 150 count, but only the 40 between them enters the histogram,
        // because 90 lies before the clear. The first time in the ring has no predecessor, so the
        // histogram can add up to less than totalFrames.
        if (i > 0 && times[i - 1] >= clearedAt)
            ++stats.present2present[bucketOf(times[i] - times[i - 1])];
    }
    return stats;
}

std::string histogramLine(const std::array<std::int64_t, 85> &counts)
{
    std::string line;
    for (std::size_t i = 0; i < counts.size(); ++i)
        line += std::to_string(timeStatsBuckets[i]) + "ms=" + std::to_string(counts[i]) + (i + 1 < counts.size() ? " " : "\n");
    return line;
}

std::string timeStatsDump(const Device &device, const std::vector<TimeStatsEvent> &events, std::optional<long> maxLayers)
{
    // Taken before the rings are read, so frames presented while the dump is being built are left
    // out.
    const std::uint64_t now = monotonicNow();
    // Zero also means that no enable was found; both the start and the end are then printed as 0.
    // Later enables do not move the start.
    std::int64_t statsStart = 0;
    std::int64_t statsEnd = std::int64_t(std::time(nullptr));
    for (const auto &event : events) {
        if (event.kind == "enable" && statsStart == 0)
            statsStart = event.epoch;
        if (event.kind == "disable")
            statsEnd = event.epoch;
    }
    std::vector<LayerStats> layers;
    for (const auto &game : gameSurfaces(device))
        if (auto stats = layerStats(game, events, now); stats.totalFrames > 0)
            layers.push_back(std::move(stats));
    // Busiest layer first. The stable sort keeps layers with equal totals in the order the device
    // listed them.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const LayerStats &a, const LayerStats &b) { return a.totalFrames > b.totalFrames; });
    // A negative limit counts as 0 and leaves no layers; a limit above the number of layers
    // changes nothing.
    if (maxLayers && std::size_t(std::max(0L, *maxLayers)) < layers.size())
        layers.resize(std::size_t(std::max(0L, *maxLayers)));

    // Summed after the cut, so the global totals cover just the layers printed below them.
    std::int64_t totalFrames = 0;
    std::array<std::int64_t, 85> all {};
    for (const auto &layer : layers) {
        totalFrames += layer.totalFrames;
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] += layer.present2present[i];
    }
    std::string text = "SurfaceFlinger TimeStats:\n";
    text += "statsStart = " + std::to_string(statsStart) + "\n";
    text += "statsEnd = " + std::to_string(statsStart ? statsEnd : 0) + "\n";
    text += "totalFrames = " + std::to_string(totalFrames) + "\n";
    text += "missedFrames = 0\nclientCompositionFrames = 0\nclientCompositionReusedFrames = 0\n";
    text += "refreshRateSwitches = 0\ncompositionStrategyChanges = 0\n";
    text += "present2present histogram is as below:\n" + histogramLine(all);
    for (const auto &layer : layers) {
        text += "layerName = " + layer.name + "\n";
        text += "uid = 10123\n";
        text += "packageName = " + layer.package + "\n";
        text += "totalFrames = " + std::to_string(layer.totalFrames) + "\n";
        text += "droppedFrames = 0\nlateAcquireFrames = 0\nbadDesiredPresentFrames = 0\n";
        text += "present2present histogram is as below:\n" + histogramLine(layer.present2present);
    }
    return text;
}

// The flags work in SurfaceFlinger's order, whatever order they come in: -disable, then
// -dump (with -maxlayers), then -clear, then -enable.
int timeStats(const Device &device, Arguments arguments)
{
    const auto has = [&](std::string_view flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    constexpr std::string_view flags[] = {"-enable", "-disable", "-clear", "-clearAll", "-dump"};
    std::optional<long> maxLayers;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The value is consumed here, so it is not checked as a flag. Without a value, -maxlayers
        // is reported as unknown, and text that is no number reads as 0.
        if (arguments[i] == "-maxlayers" && i + 1 < arguments.size()) {
            maxLayers = std::strtol(arguments[++i].c_str(), nullptr, 10);
        } else if (std::find(std::begin(flags), std::end(flags), arguments[i]) == std::end(flags)) {
            // Returns before the events are read or changed, so a mistyped call leaves the
            // statistics as they were.
            writeErr("dumpsys SurfaceFlinger: --timestats: unknown argument " + arguments[i] + "\n");
            return 1;
        }
    }
    std::vector<TimeStatsEvent> events = readEvents(device);
    const bool wasEnabled = isEnabled(events);
    // Recorded only when statistics are on, so repeated -disable flags add no events and do not
    // move the end time.
    if (has("-disable") && wasEnabled)
        events.push_back(eventNow("disable"));
    std::string output;
    // Runs after the disable, so the period is closed in the output, and before the clear, which
    // would discard the events it needs.
    if (has("-dump"))
        output = timeStatsDump(device, events, maxLayers);
    if (has("-clear") || has("-clearAll")) {
        // Clearing replaces the history, which also keeps the file short. If statistics were on,
        // the list becomes a clear followed by an enable, and counting goes on from there;
        // otherwise just the clear remains.
        const bool enabled = isEnabled(events);
        events = {eventNow("clear")};
        if (enabled)
            events.push_back(eventNow("enable"));
    }
    // Checked against the updated events: after -disable this starts a new period, while after a
    // -clear that kept statistics on it adds nothing.
    if (has("-enable") && !isEnabled(events))
        events.push_back(eventNow("enable"));
    // The run folder may not exist yet, and the event file is written into it even when the call
    // only dumped.
    makeDirectories(device.runFolder());
    writeEvents(device, events);
    writeOut(output);
    return 0;
}

}

int surfaceFlinger(const Home &, const Device &device, std::span<const std::string> arguments)
{
    // Only the first argument selects the query; what follows it is passed on without that word.
    if (!arguments.empty() && arguments[0] == "--list")
        return list(device);
    if (!arguments.empty() && arguments[0] == "--latency")
        return latency(device, arguments.subspan(1));
    if (!arguments.empty() && arguments[0] == "--timestats")
        return timeStats(device, arguments.subspan(1));
    // Without a query SurfaceFlinger dumps its state; the layer list is the part the device keeps.
    writeOut("Display 4619827259835644672 (HWC display 0): port=0 pnpId=GGL displayName=\"EMU_display_0\"\n"
             "refresh-rate              : 60.000000 fps\n"
             "Visible layers:\n");
    return list(device);
}

}
