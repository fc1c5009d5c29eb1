/*
 * Checks the way from text printed by the device's compositor to a frame rate. gameLayer picks the
 * game's layer name out of a layer list, presentationTimestamps reads frame times out of a latency
 * dump, estimate turns those into a rate and roundedRate makes it whole. Nothing is remembered
 * between calls: the newest time of an earlier estimate goes back in as the second argument of
 * estimate. emulatorWindow stands apart and picks one window from a list of host windows.
 * Hand-written tables pin the edge cases, and the last test runs recorded device answers through
 * the same functions.
 */
#include "SurfaceFlingerFPS.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace SurfaceFlingerFPS;

namespace {

const std::string package = "com.riotgames.league.teamfighttactics";
// The part of a layer name that stays the same for this package. The number sign and digits are
// left out because they differ per layer, so each case adds its own, such as #1234.
const std::string needle = "SurfaceView[" + package + "/com.epicgames.unreal.GameActivity](BLAST)";

// A latency dump: the refresh-period header, then one row per frame with the presentation
// time in the second column.
std::string latencyDump(std::uint64_t first, std::uint64_t step, int count)
{
    // Nine characters with the line feed; the ten-megabyte test relies on that length when it cuts
    // the header off with substr(9).
    std::string dump = "16666667\n";
    for (int i = 0; i < count; ++i) {
        const auto t = first + step * std::uint64_t(i);
        // The neighbours differ from the middle column, so reading the wrong column would give
        // wrong times. The subtraction is unsigned: a first time below 5000 would wrap around.
        dump += std::to_string(t - 5000) + "\t" + std::to_string(t) + "\t" + std::to_string(t + 1000) + "\n";
    }
    return dump;
}

// The same evenly spaced times as numbers, for tests that call estimate without going through
// text.
std::vector<std::uint64_t> frames(std::uint64_t first, std::uint64_t step, int count)
{
    std::vector<std::uint64_t> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + step * std::uint64_t(i));
    return times;
}
}

TEST(SurfaceFlingerFPS, GameLayerTable)
{
    struct Case {
        const char *name;
        std::string list;
        // No value means that the list names no layer of the game.
        std::optional<std::string> layer;
    };
    // The name ends before the last " parentId=" of a requested state, so "#5 parentId=1
    // parentId=2}" keeps the first field as part of the name. Without that field it ends after the
    // digits that follow the last number sign: "#x#12 relativeParentId=4" gives "#x#12", and
    // relativeParentId does not pass for parentId.
    const std::vector<Case> cases = {
        {"plain line", "Display 0\n  " + needle + "#1234\nStatusBar#2\n", needle + "#1234"},
        {"lowest matching line decides",
         needle + "#10\nRequestedLayerState{" + needle + "#77 parentId=12 z=3 flags=0}\n", needle + "#77"},
        {"plain line below a requested state", "RequestedLayerState{" + needle + "#77 parentId=12}\n" + needle + "#10\n",
         needle + "#10"},
        {"last parentId field wins", "RequestedLayerState{" + needle + "#5 parentId=1 parentId=2}\n",
         needle + "#5 parentId=1"},
        {"requested state without parent loses its brace", "RequestedLayerState{" + needle + "#9}\r\n", needle + "#9"},
        {"empty requested state", "RequestedLayerState{ parentId=3}\n", std::nullopt},
        {"root requested state with other fields", "RequestedLayerState{" + needle + "#9 z=-2 layerStack=1}\n", needle + "#9"},
        {"root requested state whose name holds a number sign",
         "RequestedLayerState{" + needle + "#x#12 relativeParentId=4 !handle}\n", needle + "#x#12"},
        {"other package", "SurfaceView[com.other/com.epicgames.unreal.GameActivity](BLAST)#1\n", std::nullopt},
        {"not the blast surface", "SurfaceView[" + package + "/com.epicgames.unreal.GameActivity]#1\n", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gameLayer(c.list, package), c.layer) << c.name;
}

TEST(SurfaceFlingerFPS, PresentationTimestampsTable)
{
    struct Case {
        const char *name;
        std::string dump;
        std::vector<std::uint64_t> times;
    };
    // The time is the second field of a line, so the one-field header drops out by itself. Times
    // keep the order of the dump, as 300, 100, 200 shows; sorting is left to estimate. Zero,
    // signs, words, numbers too large for 64 bits and values from 9000000000000000000 up yield no
    // frame, and leading tabs do not count as an empty first field.
    const std::vector<Case> cases = {
        {"header and rows in order", "16666667\n1 300 2\n1 100 2\n\n1 200 2\n", {300, 100, 200}},
        {"placeholders only", "16666667\n0 9223372036854775807 0\n0 9223372036854775807 0\n", {}},
        {"zero, overflow and words", "16666667\n1 0 1\n1 99999999999999999999 1\n1 abc 1\n1 -5 1\n1 +5 1\n", {}},
        {"just below the placeholder bound", "x 8999999999999999999\nx 9000000000000000000\n", {8999999999999999999ULL}},
        {"tabs and carriage returns", "\t7\t42\t9\r\n", {42}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(presentationTimestamps(c.dump), c.times) << c.name;
}

TEST(SurfaceFlingerFPS, EstimateTable)
{
    const std::uint64_t base = 50'000'000'000; // 50 s of compositor time
    struct Case {
        const char *name;
        std::vector<std::uint64_t> times;
        // The newest time of an earlier estimate; without one the estimate is a fresh one over the
        // last window.
        std::optional<std::uint64_t> after;
        std::optional<int> rate; // rounded
    };
    // 120 frames span 119 steps, about 1.98 s, and the 60 frames below about 1.97 s, so both
    // series are longer than the 1.25 s window.
    auto sixty = frames(base, 16'666'667, 120);
    auto thirty = frames(base, 33'333'333, 60);
    // One interval is too few for a rate, and so is a call with no frame newer than the previous
    // newest. The slowest case needs its previous time: a fresh window ending at 4 s would hold
    // just the frames at 3 s and 4 s, while 1.5 s, 2 s, 3 s and 4 s give three intervals. In the
    // last case the newest time is 180,000,001, less than the window's 1,250,000,000, so an
    // unchecked unsigned subtraction would wrap.
    const std::vector<Case> cases = {
        {"60 fps over the last 1.25 s", sixty, std::nullopt, 60},
        {"30 fps", thirty, std::nullopt, 30},
        {"duplicates and disorder", {base + 3 * 16'666'667, base, base + 16'666'667, base, base + 2 * 16'666'667},
         std::nullopt, 60},
        {"previous equal to newest", sixty, sixty.back(), std::nullopt},
        {"previous beyond newest", sixty, sixty.back() + 1, std::nullopt},
        {"two frames only", {base, base + 16'666'667}, std::nullopt, std::nullopt},
        {"intervals over a second skipped", {base, base + 2'000'000'000, base + 4'000'000'000}, std::nullopt,
         std::nullopt},
        {"rate of 300", frames(base, 3'333'333, 100), std::nullopt, std::nullopt},
        {"one frame a second is the slowest rate",
         {base, base + 1'000'000'000, base + 2'000'000'000, base + 3'000'000'000, base + 4'000'000'000},
         base + 1'500'000'000, 1},
        {"empty", {}, std::nullopt, std::nullopt},
        {"newest below the window length", frames(1, 20'000'000, 10), std::nullopt, 50},
    };
    for (const Case &c : cases) {
        const auto result = estimate(c.times, c.after);
        // Must come before the rate is dereferenced below: it ends the test when exactly one of
        // the two is empty.
        ASSERT_EQ(result.has_value(), c.rate.has_value()) << c.name;
        if (result) {
            EXPECT_EQ(roundedRate(result->framesPerSecond), *c.rate) << c.name;
            // The newest time is the largest, not the last one given; in the disorder case the
            // last entry is one step older than the newest.
            EXPECT_EQ(result->newestTimestamp, *std::max_element(c.times.begin(), c.times.end())) << c.name;
        }
    }
}

TEST(SurfaceFlingerFPS, FreshEstimateUsesOnlyTheLastWindow)
{
    // Ten seconds at 30 fps, then 1.25 s at 60: only the recent frames count.
    auto times = frames(1'000'000'000, 33'333'333, 300);
    // One 60 fps step after the last slow frame, so the seam between the two series is not a
    // longer interval of its own.
    const auto resume = times.back() + 16'666'667;
    // The newest of these 75 frames lies 75 steps, 1,250,000,025 ns, after the last slow frame,
    // which puts that frame 25 ns outside the window. Averaged over the whole list the rate would
    // be about 33.
    const auto recent = frames(resume, 16'666'667, 75);
    times.insert(times.end(), recent.begin(), recent.end());
    const auto result = estimate(times, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(roundedRate(result->framesPerSecond), 60);
}

TEST(SurfaceFlingerFPS, PreviousNewestCountsTheGapToTheFirstNewFrame)
{
    // A time of 10 s leaves room for the frame 20 ms before it, which is not newer than the
    // previous newest and so adds no interval.
    const std::uint64_t previous = 10'000'000'000;
    // Two new frames 20 ms apart, the first one 20 ms after the previous newest: with the
    // previous time in front, two intervals count (50 fps); without it only one would.
    const auto result = estimate({previous - 20'000'000, previous, previous + 20'000'000, previous + 40'000'000}, previous);
    ASSERT_TRUE(result);
    EXPECT_EQ(roundedRate(result->framesPerSecond), 50);
    EXPECT_EQ(result->newestTimestamp, previous + 40'000'000);

    // More than a second after the previous newest: the previous time is not put in front.
    EXPECT_FALSE(estimate({previous, previous + 2'000'000'000, previous + 2'020'000'000}, previous));
    // The same distant previous time, but three new frames: their own two intervals of 20 ms are
    // enough without it.
    EXPECT_TRUE(estimate({previous + 2'000'000'000, previous + 2'020'000'000, previous + 2'040'000'000}, previous));
}

TEST(SurfaceFlingerFPS, DumpOfTenMegabytesIsReadWhole)
{
    std::string dump = latencyDump(1'000'000'000, 16'666'667, 1);
    // Dividing the size by 40, roughly a row's length, only approximates the next frame number, so
    // blocks may overlap or leave a gap. Each time still lies on the same grid of 16,666,667 ns
    // steps, and the last block of 2000 frames covers about 33 s, far more than the window, so the
    // rate stays 60. substr(9) removes the repeated header.
    while (dump.size() < 10 * 1024 * 1024)
        dump += latencyDump(1'000'000'000 + 16'666'667 * (dump.size() / 40), 16'666'667, 2000).substr(9);
    const auto times = presentationTimestamps(dump);
    // A row here takes at most 42 characters, so 10 MB hold well over 200,000 rows; a reader that
    // stopped at a smaller buffer would fall short of the bound.
    EXPECT_GT(times.size(), 100'000u);
    const auto result = estimate(times, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(roundedRate(result->framesPerSecond), 60);

    // One line of 10 MB without a line feed holds no frame.
    EXPECT_TRUE(presentationTimestamps(std::string(10 * 1024 * 1024, '7')).empty());
}

TEST(SurfaceFlingerFPS, LayerNamesAreQuotedForTheDeviceShell)
{
    EXPECT_EQ(shellQuoted("SurfaceView[a/b](BLAST)#3"), "'SurfaceView[a/b](BLAST)#3'");
    // A single quote cannot be escaped inside single quotes in a shell, so the quoted text is
    // closed, an escaped quote is added and the quoting opens again.
    EXPECT_EQ(shellQuoted("it's a layer"), "'it'\\''s a layer'");
    EXPECT_EQ(shellQuoted(""), "''");
}

TEST(SurfaceFlingerFPS, RoundingHalvesAwayFromZero)
{
    EXPECT_EQ(roundedRate(59.5), 60);
    // Rounding to one decimal first would give 59.5 and then 60, so the value has to be rounded in
    // one step.
    EXPECT_EQ(roundedRate(59.49), 59);
    EXPECT_EQ(roundedRate(29.5), 30);
}

TEST(SurfaceFlingerFPS, EmulatorWindowIsTheLargestLandscapeWindowOfTheEmulator)
{
    const qint64 emulator = 4242;
    // Each entry gives owner process, layer, bounds and title. The game window is 360,000 in area;
    // the larger ones lose because they sit on another layer, belong to another process or are
    // taller than wide, so those tests must come before areas are compared.
    QList<HostWindow> windows = {
        {emulator, 0, {0, 0, 400, 300}, "too narrow"},
        {emulator, 0, {10, 20, 800, 450}, "game"},
        {emulator, 3, {0, 0, 1600, 900}, "floating layer"},
        {7, 0, {0, 0, 1920, 1080}, "other app"},
        {emulator, 0, {0, 0, 600, 800}, "portrait"},
        {emulator, 0, {5, 5, 450, 800}, "same area, later"},
    };
    const auto window = emulatorWindow(windows, emulator);
    ASSERT_TRUE(window);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(*window, (HostRect{10, 20, 800, 450}));
    EXPECT_FALSE(emulatorWindow(windows, 99));
    EXPECT_FALSE(emulatorWindow({{emulator, 0, {0, 0, 499.9, 300}, "just too small"}}, emulator));
}

// The device's own answers (tests/fixtures/android): its layer list, whose lines are all
// RequestedLayerStates, and its latency dumps, with pending fences and a closing blank line.
TEST(SurfaceFlingerFPS, TheDevicesAnswers)
{
    // Turns the fixture into the std::string that the functions under test take.
    const auto fixture = [](const char *name) { return testsupport::androidFixture(name).toStdString(); };
    EXPECT_EQ(gameLayer(fixture("surfaceflinger-list-game.txt"), package), needle + "#813");
    EXPECT_EQ(gameLayer(fixture("surfaceflinger-list-sign-in.txt"), package), std::nullopt);
    EXPECT_EQ(gameLayer(fixture("empty.txt"), package), std::nullopt);

    struct Case {
        const char *file;
        std::size_t times;                  // presented frames (pending ones and unused records left out)
        std::optional<long> framesPerSecond; // a fresh estimate, rounded
    };
    // A dump for an unknown layer reads like an empty one, with no frames and no rate. Eight
    // frames of a new surface are already enough for an estimate.
    const Case cases[] = {
        {"surfaceflinger-latency-game.txt", 125, 60},
        {"surfaceflinger-latency-new-surface.txt", 8, 60},
        {"surfaceflinger-latency-pending.txt", 0, std::nullopt},
        {"surfaceflinger-latency-unknown-layer.txt", 0, std::nullopt},
        {"empty.txt", 0, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto times = presentationTimestamps(fixture(c.file));
        EXPECT_EQ(times.size(), c.times) << c.file;
        const auto result = estimate(times, std::nullopt);
        EXPECT_EQ(result ? std::optional<long>(std::lround(result->framesPerSecond)) : std::nullopt, c.framesPerSecond)
            << c.file;
    }
}
