#include "SurfaceFlinger.h"

#include "Files.h"
#include "Game.h"
#include "GameFrames.h"
#include "Presents.h"
#include "Tool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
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

struct ListedLayer {
    std::string name; // with SurfaceFlinger's "#<id>"
    int id = 0;
    int parent = -1;
    int z = 0;
};

// Every layer in the order the compositor created them, with their parents, as Android 15
// and later keep them (the layer lifecycle manager's RequestedLayerStates).
std::vector<ListedLayer> listedLayers(const std::vector<GameSurface> &games)
{
    std::vector<ListedLayer> layers{
        {"Display Root#1", 1, -1, 0},
        {"Display Overlays#2", 2, -1, 0},
        {"WindowedMagnification:0:31#3", 3, 1, 0},
        {"HideDisplayCutout:0:14#4", 4, 3, 0},
        {"OneHanded:0:14#5", 5, 4, 0},
        {"FullscreenMagnification:0:12#6", 6, 5, 0},
        {"Leaf:0:1#7", 7, 6, 0},
        {"WallpaperWindowToken{7c2a90e token=android.os.Binder@3e1f5a2}#8", 8, 7, 0},
        {"DefaultTaskDisplayArea#9", 9, 6, 1},
        {"Leaf:32:35#20", 20, 1, 2},
        {"WindowToken{1e6b0d4 type=2019 android.os.BinderProxy@5c2f8e1}#24", 24, 20, 0},
        {"NavigationBar0#25", 25, 24, 0},
        {"WindowToken{4f90a2b type=2000 android.os.BinderProxy@6d1e3c7}#28", 28, 20, 1},
        {"StatusBar#29", 29, 28, 0},
        {"ScreenDecorOverlay#33", 33, 2, 0},
        {"ScreenDecorOverlayBottom#35", 35, 2, 1},
        {"Task=1#40", 40, 9, 0},
        {"ActivityRecord{74120583 u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity t1}#45", 45, 40, 0},
        {"b3d41f6 com.google.android.apps.nexuslauncher/com.google.android.apps.nexuslauncher.NexusLauncherActivity#47", 47, 45, 0},
    };
    int task = 12;
    for (const auto &game : games) {
        const std::string component = game.package + "/" + std::string(gameActivity);
        const std::string title = game.presents.windowTitle;
        const int id = game.firstLayerId;
        const auto named = [](std::string name, int layer) { return name + "#" + std::to_string(layer); };
        layers.push_back({named("Task=" + std::to_string(task), id), id, 9, 1});
        layers.push_back({named("ActivityRecord{96745503 u0 " + component + " t" + std::to_string(task) + "}", id + 1), id + 1, id, 0});
        layers.push_back({named("5f0c2be " + component, id + 2), id + 2, id + 1, 0});
        // SurfaceView's own layer sits below its window; its buffers go to the BLAST child.
        layers.push_back({named("SurfaceView[" + title + "]", id + 3), id + 3, id + 2, -2});
        layers.push_back({game.layerName(), id + 4, id + 3, 0});
        layers.push_back({named("Background for SurfaceView[" + title + "]", id + 5), id + 5, id + 3, -2147483648});
        ++task;
    }
    return layers;
}

int list(const Device &device)
{
    std::string text;
    for (const auto &layer : listedLayers(gameSurfaces(device))) {
        text += "RequestedLayerState{" + layer.name;
        if (layer.parent >= 0)
            text += " parentId=" + std::to_string(layer.parent);
        if (layer.z != 0)
            text += " z=" + std::to_string(layer.z);
        text += "}\n";
    }
    writeOut(text);
    return 0;
}

// Rows are the frame's desired present time (one refresh period before it was shown),
// the actual present time, and the time its buffer was ready (a millisecond earlier). A
// frame shown within the last refresh period still waits for its present fence, which the
// frame tracker prints as INT64_MAX. A listed layer's rows end with a blank line.
int latency(const Device &device, Arguments arguments)
{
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
        frames.assign(times.end() - std::ptrdiff_t(std::min(times.size(), latencyRows)), times.end());
    } else {
        const auto all = listedLayers(games);
        if (std::none_of(all.begin(), all.end(), [&](const ListedLayer &layer) { return layer.name == name; })) {
            writeOut(text); // an unknown layer: the period alone
            return 0;
        }
    }
    const std::uint64_t now = monotonicNow();
    const std::string pending = std::to_string(INT64_MAX);
    for (std::size_t row = frames.size(); row < latencyRows; ++row)
        text += "0\t0\t0\n";
    for (const std::uint64_t present : frames)
        text += std::to_string(present - refreshPeriod) + "\t" +
                (present + refreshPeriod > now ? pending : std::to_string(present)) + "\t" +
                std::to_string(present - 1000000) + "\n";
    writeOut(text + "\n");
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

// The game's game mode over time (device/run/game-modes: "<monotonic ns> <mode>" lines that
// tests append when the player switches it); "Standard" before the first.
std::vector<std::pair<std::uint64_t, std::string>> gameModes(const Device &device)
{
    std::vector<std::pair<std::uint64_t, std::string>> modes;
    std::istringstream lines(readFile(device.runFolder() + "/game-modes").value_or(""));
    std::uint64_t at = 0;
    std::string mode;
    while (lines >> at >> mode)
        modes.emplace_back(at, mode);
    return modes;
}

std::string gameModeAt(const std::vector<std::pair<std::uint64_t, std::string>> &modes, std::uint64_t at)
{
    std::string mode = "Standard";
    for (const auto &[since, name] : modes)
        if (since <= at)
            mode = name;
    return mode;
}

using Histogram = std::array<std::int64_t, 85>;

// One block of the statistics: SurfaceFlinger keys them by refresh rate, render rate, uid,
// layer name and game mode, so a layer whose game mode changes has a block per mode.
struct LayerStats {
    std::string name;
    std::string package;
    std::string gameMode;
    std::int64_t totalFrames = 0;
    Histogram present2present {};
    Histogram present2presentDelta {};
    Histogram post2present {};
    Histogram acquire2present {};
    Histogram latch2present {};
    Histogram desired2present {};
    Histogram post2acquire {};
};

// A frame counts when it was presented while statistics were enabled; its time from the
// frame before counts when that frame, too, came after the last clear.
std::vector<LayerStats> layerStats(const GameSurface &game, const std::vector<TimeStatsEvent> &events,
                                   const std::vector<std::pair<std::uint64_t, std::string>> &modes, std::uint64_t now)
{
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
        return at <= now && std::any_of(enabled.begin(), enabled.end(),
                                         [&](const auto &period) { return at >= period.first && at < period.second; });
    };
    std::vector<LayerStats> blocks;
    const auto blockFor = [&](const std::string &mode) -> LayerStats & {
        for (auto &block : blocks)
            if (block.gameMode == mode)
                return block;
        blocks.push_back({game.layerName(), game.package, mode});
        return blocks.back();
    };
    const auto &times = game.presents.times;
    std::optional<std::uint64_t> previousInterval;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!isCounted(times[i]))
            continue;
        LayerStats &stats = blockFor(gameModeAt(modes, times[i]));
        ++stats.totalFrames;
        if (i == 0 || times[i - 1] < clearedAt)
            continue;
        // The game queues each buffer a frame ahead; the compositor latches it 4 ms before it shows.
        const std::uint64_t interval = times[i] - times[i - 1];
        ++stats.present2present[bucketOf(interval)];
        if (previousInterval)
            ++stats.present2presentDelta[bucketOf(interval > *previousInterval ? interval - *previousInterval
                                                                               : *previousInterval - interval)];
        previousInterval = interval;
        ++stats.post2present[bucketOf(2 * refreshPeriod)];
        ++stats.acquire2present[bucketOf(refreshPeriod)];
        ++stats.latch2present[bucketOf(4'000'000)];
        ++stats.desired2present[0];
        ++stats.post2acquire[bucketOf(refreshPeriod)];
    }
    return blocks;
}

std::string histogramLine(const Histogram &counts)
{
    std::string line;
    for (std::size_t i = 0; i < counts.size(); ++i)
        line += std::to_string(timeStatsBuckets[i]) + "ms=" + std::to_string(counts[i]) + (i + 1 < counts.size() ? " " : "\n");
    return line;
}

std::string jankPayload(std::int64_t frames)
{
    return "totalTimelineFrames = " + std::to_string(frames) +
           "\njankyFrames = 0\nsfLongCpuJankyFrames = 0\nsfLongGpuJankyFrames = 0\nsfUnattributedJankyFrames = 0\n"
           "appUnattributedJankyFrames = 0\nsfSchedulingJankyFrames = 0\nsfPredictionErrorJankyFrames = 0\n"
           "appBufferStuffingJankyFrames = 0\n";
}

// TimeStatsLayer::toString: the block's key, its counters, then its histograms in the
// order of SurfaceFlinger's unordered map (which differs from block to block).
std::string layerBlock(const LayerStats &layer, std::size_t order)
{
    std::string text = "\ndisplayRefreshRate = 60 fps\nrenderRate = 60 fps\nuid = 10123\n";
    text += "layerName = " + layer.name + "\npackageName = " + layer.package + "\n";
    text += "gameMode = " + layer.gameMode + "\ntotalFrames = " + std::to_string(layer.totalFrames) + "\n";
    text += "droppedFrames = 0\nlateAcquireFrames = 0\nbadDesiredPresentFrames = 0\n";
    text += "Jank payload for this layer:\n" + jankPayload(layer.totalFrames);
    text += "SetFrameRate vote for this layer:\nframeRate = 0.00\nframeRateCompatibility = Default\nseamlessness = Undefined\n";
    std::int64_t count = 0, total = 0;
    for (std::size_t i = 0; i < layer.present2present.size(); ++i) {
        count += layer.present2present[i];
        total += layer.present2present[i] * timeStatsBuckets[i];
    }
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.3f", total > 0 ? 1000.0 * double(count) / double(total) : 0.0);
    text += "averageFPS = " + std::string(fps) + "\n";
    const std::pair<const char *, const Histogram *> histograms[] = {
        {"present2present", &layer.present2present}, {"post2present", &layer.post2present},
        {"acquire2present", &layer.acquire2present}, {"present2presentDelta", &layer.present2presentDelta},
        {"latch2present", &layer.latch2present},     {"desired2present", &layer.desired2present},
        {"post2acquire", &layer.post2acquire},
    };
    constexpr std::size_t histogramCount = std::size(histograms);
    for (std::size_t i = 0; i < histogramCount; ++i) {
        const auto &[name, histogram] = histograms[(i + 3 * order) % histogramCount];
        text += std::string(name) + " histogram is as below:\n" + histogramLine(*histogram);
    }
    return text;
}

// TimeStatsGlobal::toString: the legacy globals, the timeline payload, then each block,
// most frames first.
std::string timeStatsDump(const Device &device, const std::vector<TimeStatsEvent> &events, std::optional<long> maxLayers)
{
    const std::uint64_t now = monotonicNow();
    std::int64_t statsStart = 0;
    for (const auto &event : events)
        if (event.kind == "enable" && statsStart == 0)
            statsStart = event.epoch;
    const std::int64_t statsEnd = std::int64_t(std::time(nullptr));
    const auto modes = gameModes(device);
    std::vector<LayerStats> layers;
    for (const auto &game : gameSurfaces(device))
        for (auto &stats : layerStats(game, events, modes, now))
            if (stats.totalFrames > 0)
                layers.push_back(std::move(stats));
    std::stable_sort(layers.begin(), layers.end(),
                     [](const LayerStats &a, const LayerStats &b) { return a.totalFrames > b.totalFrames; });
    if (maxLayers && std::size_t(std::max(0L, *maxLayers)) < layers.size())
        layers.resize(std::size_t(std::max(0L, *maxLayers)));

    std::int64_t totalFrames = 0;
    Histogram all {};
    std::int64_t p2pTime = 0;
    for (const auto &layer : layers) {
        totalFrames += layer.totalFrames;
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] += layer.present2present[i];
            p2pTime += layer.present2present[i] * timeStatsBuckets[i];
        }
    }
    const std::int64_t onTime = statsStart ? (statsEnd - statsStart) * 1000 : 0;
    std::string text = "SurfaceFlinger TimeStats:\nLegacy stats are as follows:\n";
    text += "statsStart = " + std::to_string(statsStart) + "\nstatsEnd = " + std::to_string(statsEnd) + "\n";
    text += "totalFrames = " + std::to_string(totalFrames) + "\nmissedFrames = 0\nclientCompositionFrames = 0\n";
    text += "clientCompositionReusedFrames = 0\nrefreshRateSwitches = 0\ncompositionStrategyChanges = 0\n"
            "compositionStrategyPredicted = 0\ncompositionStrategyPredictionSucceeded = 0\n"
            "compositionStrategyPredictionFailed = 0\n";
    text += "displayOnTime = " + std::to_string(onTime) + " ms\ndisplayConfigStats is as below:\n";
    if (onTime > 0)
        text += "60fps = " + std::to_string(onTime) + "ms\n";
    text += "totalP2PTime = " + std::to_string(p2pTime) + " ms\n";
    text += "presentToPresent histogram is as below:\n" + histogramLine(all);
    text += "averageFrameDuration = 0.000 ms\nframeDuration histogram is as below:\n" + histogramLine({});
    text += "averageRenderEngineTiming = 0.000 ms\nrenderEngineTiming histogram is as below:\n" + histogramLine({});
    text += "\nGlobal aggregated jank payload (Timeline stats):";
    if (!layers.empty()) {
        text += "\ndisplayRefreshRate = 60 fps\nrenderRate = 60 fps\n" + jankPayload(totalFrames);
        Histogram onTimeFrames {};
        onTimeFrames[0] = totalFrames;
        text += "sfDeadlineMisses histogram is as below:\n" + histogramLine(onTimeFrames);
        text += "sfPredictionErrors histogram is as below:\n" + histogramLine(onTimeFrames);
    }
    for (std::size_t i = 0; i < layers.size(); ++i)
        text += layerBlock(layers[i], i);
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
