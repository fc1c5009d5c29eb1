/*
 * Works out a game's frame rate from SurfaceFlinger's text output: one step finds the game's layer
 * name in a listing, another reads frame times from rows of numbers, and a third averages the gaps
 * between them. The functions keep no state; a caller measuring repeatedly passes the newest time
 * of one estimate as `after` for the next, so that no gap is counted twice. Input too thin for an
 * answer gives nullopt rather than a guess. Choosing the emulator's window and quoting a layer
 * name for a shell are separate helpers.
 */
#include "SurfaceFlingerFPS.h"

#include "AndroidDevice.h"

#include <algorithm>
#include <cmath>

namespace SurfaceFlingerFPS {
namespace {

constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;
// In nanoseconds, so 1.25 seconds: how far back from the newest frame a first estimate looks.
constexpr std::uint64_t freshWindow = 1'250'000'000;
// Placeholder rows (INT64_MAX for frames still pending) sit above this.
constexpr std::uint64_t largestTimestamp = 9'000'000'000'000'000'000ULL;

bool isSpace(char c)
{
    // Compared by hand because std::isspace depends on the locale and is undefined for negative
    // char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls `visit` for every non-empty line, first to last, without copying the text.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        // With CRLF text the line keeps its '\r'; the callers drop it by trimming or by splitting
        // at white space.
        const auto line = text.substr(0, end);
        if (!line.empty())
            visit(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::uint64_t> parseUnsigned(std::string_view word)
{
    if (word.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits, giving UINT64_MAX, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "10 20 30" gives "20"; a line with fewer than two words gives nullopt.
std::optional<std::string_view> secondWord(std::string_view line)
{
    std::size_t index = 0;
    for (int word = 0; word < 2; ++word) {
        while (index < line.size() && isSpace(line[index]))
            ++index;
        if (index == line.size())
            return std::nullopt;
        const auto start = index;
        while (index < line.size() && !isSpace(line[index]))
            ++index;
        if (word == 1)
            return line.substr(start, index - start);
    }
    return std::nullopt;
}

// A line without the prefix is taken whole as the name. "RequestedLayerState{Game#12 parentId=7
// z=0}" gives "Game#12".
std::optional<std::string> layerFromLine(std::string_view line)
{
    constexpr std::string_view requestedPrefix = "RequestedLayerState{";
    if (!line.starts_with(requestedPrefix))
        return std::string(line);
    auto rest = line.substr(requestedPrefix.size());
    constexpr std::string_view parentField = " parentId=";
    // Searched from the end, so the same text inside a layer name does not cut it short.
    if (const auto parent = rest.rfind(parentField); parent != std::string_view::npos) {
        rest = rest.substr(0, parent);
    } else {
        // A root layer has no parent: its name ("…#<id>") ends where the other fields
        // RequestedLayerState::getDebugString prints, or the closing brace, begin.
        constexpr std::string_view fields[] = {" relativeParentId=", " mirrorId=", " !handle", " z=", " layerStack="};
        // Used when no known field follows a numbered '#': the rest of the line without its
        // closing brace.
        std::size_t end = rest.ends_with('}') ? rest.size() - 1 : rest.size();
        // A name may itself contain '#', so only one whose digits are followed by a known field
        // ends it. In "a#1b#25 z=0}" the first is passed over because "b" follows, and the result
        // is "a#1b#25".
        for (std::size_t hash = rest.find('#'); hash != std::string_view::npos && hash < end; hash = rest.find('#', hash + 1)) {
            std::size_t digits = hash + 1;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                ++digits;
            if (digits == hash + 1)
                continue;
            const auto after = rest.substr(digits);
            if (std::any_of(std::begin(fields), std::end(fields), [&](std::string_view f) { return after.starts_with(f); })) {
                end = digits;
                break;
            }
        }
        rest = rest.substr(0, end);
    }
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}
}

std::optional<std::string> gameLayer(std::string_view from, std::string_view package)
{
    const std::string needle =
        AndroidDevice::gameLayer(QString::fromUtf8(package.data(), qsizetype(package.size()))).toStdString();
    // The lowest matching line decides, so the last match seen going down wins.
    std::optional<std::string_view> lowest;
    forEachLine(from, [&](std::string_view line) {
        // Trimming also matters for layerFromLine, which expects its prefix at the very start of
        // an indented line.
        const auto candidate = trimmed(line);
        if (candidate.find(needle) != std::string_view::npos)
            lowest = candidate;
    });
    if (!lowest)
        return std::nullopt;
    return layerFromLine(*lowest);
}

// Only the second column is read. A line holding a single number gives nothing, and neither do
// zero times or the pending placeholders.
std::vector<std::uint64_t> presentationTimestamps(std::string_view from)
{
    std::vector<std::uint64_t> times;
    forEachLine(from, [&](std::string_view line) {
        const auto word = secondWord(line);
        if (!word)
            return;
        const auto value = parseUnsigned(*word);
        if (value && *value > 0 && *value < largestTimestamp)
            times.push_back(*value);
    });
    return times;
}

std::optional<SurfaceFlingerFPSResult> estimate(std::vector<std::uint64_t> timestamps,
                                                std::optional<std::uint64_t> after)
{
    // Sorted and without duplicates, the times suit the binary searches below, and each gap is at
    // least 1.
    std::sort(timestamps.begin(), timestamps.end());
    timestamps.erase(std::unique(timestamps.begin(), timestamps.end()), timestamps.end());
    if (timestamps.empty())
        return std::nullopt;
    const std::uint64_t newest = timestamps.back();
    // No frame is newer than the last one measured, so there is nothing to estimate.
    if (after && newest <= *after)
        return std::nullopt;

    std::vector<std::uint64_t> window;
    if (!after) {
        // Times are unsigned: without this test a newest time below the window's length would wrap
        // to a huge start and leave the window empty.
        const std::uint64_t from = newest < freshWindow ? 0 : newest - freshWindow;
        window.assign(std::lower_bound(timestamps.begin(), timestamps.end(), from), timestamps.end());
    } else {
        window.assign(std::upper_bound(timestamps.begin(), timestamps.end(), *after), timestamps.end());
        // The gap from the last frame measured before to the first new one is a frame too.
        if (newest - *after <= nanosecondsPerSecond && !window.empty())
            window.insert(window.begin(), *after);
    }
    // Three times make two gaps, the fewest an average is taken from.
    if (window.size() < 3)
        return std::nullopt;

    std::uint64_t total = 0;
    std::uint64_t counted = 0;
    for (std::size_t i = 1; i < window.size(); ++i) {
        const std::uint64_t interval = window[i] - window[i - 1];
        // A gap of more than a second is treated as a pause and left out, so it does not drag the
        // average down.
        if (interval >= 1 && interval <= nanosecondsPerSecond) {
            total += interval;
            ++counted;
        }
    }
    if (counted < 2)
        return std::nullopt;
    // Gaps of 10 ms and 30 ms average 20 ms, which gives 50 frames per second.
    const double rate = double(nanosecondsPerSecond) / (double(total) / double(counted));
    // An implausible rate is dropped, not clamped; 240 corresponds to an average gap of about 4.17
    // ms.
    if (rate < 1 || rate > 240)
        return std::nullopt;
    return SurfaceFlingerFPSResult{rate, newest};
}

// Considers only the process's windows on layer 0 that are wider than high and at least 500 by
// 300, so small or portrait ones are passed over. Of two equally large windows the earlier in the
// list stays.
std::optional<HostRect> emulatorWindow(const QList<HostWindow> &windows, qint64 targetPID)
{
    std::optional<HostRect> largest;
    for (const HostWindow &window : windows) {
        const HostRect &bounds = window.bounds;
        if (window.ownerPID != targetPID || window.layer != 0)
            continue;
        if (bounds.width < 500 || bounds.height < 300 || bounds.width <= bounds.height)
            continue;
        if (!largest || bounds.width * bounds.height > largest->width * largest->height)
            largest = bounds;
    }
    return largest;
}

std::string shellQuoted(std::string_view layer)
{
    std::string quoted = "'";
    for (const char c : layer) {
        // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: it's becomes 'it'\''s'. An empty name still gives a
        // pair of quotes, one empty argument.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// Halves round away from zero, so 59.5 gives 60.
int roundedRate(double framesPerSecond)
{
    return int(std::lround(framesPerSecond));
}
}
