/*
 * Reads the tail of the game's log through a device shell script and reduces it to a few fixed
 * words. `command` writes the script and `decode` takes its output apart by line position, so the
 * two must change together. `decode` first proves that process and file stayed the same around the
 * tail, then `scanLog` fills in the lifecycle, phase and context. `bracket` compares two such
 * reads to name the scene between them, and `GameLogDiagnostics` counts the results of many reads
 * and converts them to and from JSON.
 */
#include "GameLogObservation.h"

#include "CompactJson.h"
#include "DecimalText.h"
#include "JsonReader.h"

#include <QDate>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
const QString observed = QStringLiteral("observed");
// Must equal the marker printed by the script in `command`; `decode` expects it third from the
// end.
const QString endMarker = QStringLiteral("KESTRELYN_LOG_END");

// Only these exact names get into the shell script, which inserts the package without quoting it.
bool isKnownPackage(const QString &package)
{
    return package == QLatin1String("com.riotgames.league.teamfighttactics")
        || package == QLatin1String("com.riotgames.league.teamfighttacticsvn")
        || package == QLatin1String("com.riotgames.league.teamfighttacticstw");
}

// A floating-point number as the whole text (no surrounding blanks).
std::optional<double> number(QStringView text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    // Qt also accepts "inf" and "nan" here, so a caller that needs a finite number has to check
    // for it.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A process id can be reused after an exit; together with the start time it tells one run of the
// game from the next.
struct ProcessIdentity {
    qint64 pid = 0;
    qint64 startTicks = 0;
};

std::optional<ProcessIdentity> processIdentity(const QString &statLine)
{
    const auto pidToken = statLine.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    const auto pid = strictDecimal(pidToken);
    const qsizetype close = statLine.lastIndexOf(QLatin1Char(')'));
    if (!pid || *pid <= 0 || close < 0)
        return std::nullopt;
    // The command name may hold spaces and parentheses; fields are counted after its end.
    const auto fields = QStringView(statLine).mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first field after the parenthesis is the third of /proc/<pid>/stat, so index 19 is field
    // 22, the start time in clock ticks since boot.
    if (fields.size() < 20)
        return std::nullopt;
    const auto ticks = strictDecimal(fields[19]);
    if (!ticks || *ticks < 0)
        return std::nullopt;
    return ProcessIdentity{*pid, *ticks};
}

// The inode reveals a replaced log and the size a truncated one.
struct FileIdentity {
    qint64 inode = 0;
    qint64 size = 0;
};

std::optional<FileIdentity> fileIdentity(const QString &line)
{
    const auto tokens = QStringView(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (tokens.size() != 2)
        return std::nullopt;
    const auto inode = strictDecimal(tokens[0]);
    const auto size = strictDecimal(tokens[1]);
    if (!inode || *inode < 1 || !size || *size < 0)
        return std::nullopt;
    return FileIdentity{*inode, *size};
}

// Exactly `count` ASCII digits.
std::optional<int> digits(QStringView text, qsizetype from, qsizetype count)
{
    // The caller must make sure that `from + count` lies within the text; `unrealTimestamp` does
    // so by checking the length first.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "yyyy.MM.dd-HH.mm.ss:SSS" in UTC, strictly: every field present, in range, a real date.
std::optional<double> unrealTimestamp(QStringView text)
{
    if (text.size() != 23)
        return std::nullopt;
    // The offsets between these separators are the ones the digit groups below are read from.
    static constexpr struct { qsizetype at; char16_t c; } separators[] = {
        {4, u'.'}, {7, u'.'}, {10, u'-'}, {13, u'.'}, {16, u'.'}, {19, u':'}};
    for (const auto &separator : separators)
        if (text[separator.at].unicode() != separator.c)
            return std::nullopt;
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    const auto millisecond = digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millisecond)
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    // Julian day numbers give whole days since 1970 without any time zone: 1970.01.02-00.00.01:500
    // is 1 day and 1.5 s, so 86401.5.
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return double(days * 86400 + *hour * 3600 + *minute * 60 + *second) + *millisecond / 1000.0;
}

// Upper bounds are inclusive: 10 s is "within_10s" and 10.5 s already "within_60s". Ages are not
// negative, since `scanLog` skips lines later than the device clock.
QString ageBand(double age)
{
    if (age <= 10)
        return QStringLiteral("within_10s");
    if (age <= 60)
        return QStringLiteral("within_60s");
    if (age <= 300)
        return QStringLiteral("within_5m");
    return QStringLiteral("older");
}

// The priority settles which of two contexts less than about a second apart wins; the higher or
// equal one replaces the other.
struct LifecycleFragment {
    QString lifecycle;
    QString context;
    int priority;
};

LifecycleFragment lifecycleFragment(QStringView key, QStringView value)
{
    if (key == u"gameflowPhase" && value == u"LOBBY")
        return {QStringLiteral("gameflow_lobby"), QStringLiteral("lobby"), 0};
    if (key == u"phaseName" && value == u"MATCHMAKING")
        return {QStringLiteral("phase_matchmaking"), QStringLiteral("matchmaking"), 1};
    if (key == u"phaseName" && value == u"AFK_CHECK")
        return {QStringLiteral("phase_afk_check"), QStringLiteral("match_starting"), 1};
    if (key == u"phaseName" && value == u"CHAMPION_SELECT")
        return {QStringLiteral("phase_champion_select"), QStringLiteral("match_starting"), 1};
    if (key == u"gameState" && value == u"IN_PROGRESS")
        return {QStringLiteral("state_in_progress"), QStringLiteral("match_starting"), 1};
    // A state not listed above gets the highest priority, so it resets the context to unknown
    // instead of leaving an outdated one in place. The "none" keeps it from touching the lifecycle
    // field.
    return {QStringLiteral("none"), QStringLiteral("unknown"), 3};
}

const QRegularExpression &lifecyclePattern()
{
    // Static, so the pattern is built once and shared by all lines. Capture 1 is the key and
    // capture 2 its value, which ends at the next quote.
    static const QRegularExpression pattern(QStringLiteral(R"re("(gameflowPhase|phaseName|gameState)"\s*:\s*"([^"]*)")re"));
    return pattern;
}

// Fills the lifecycle, phase and context fields from the complete lines of the tail.
void scanLog(GameLogObservation &observation, const QList<QStringView> &lines, qsizetype first, qsizetype last,
             double start, double now)
{
    // Lets the first usable line win every "is it newer" comparison below.
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    double lastContextTime = minusInfinity;
    int lastContextPriority = -1;
    double lastLifecycleTime = minusInfinity;
    double lastPhaseTime = minusInfinity;
    static constexpr std::pair<const char16_t *, const char *> phases[] = {
        {u"Phase[ETFTPhaseType::PlanningDeparture]", "planning_departure"},
        {u"Phase[ETFTPhaseType::CombatDeparture]", "combat_departure"},
        {u"Phase[ETFTPhaseType::DraftDeparture]", "draft_departure"},
    };

    for (qsizetype index = first; index <= last; ++index) {
        const QStringView line = lines[index];
        // 25 characters is the bracketed timestamp alone: 23 plus the two brackets.
        if (line.size() < 25 || !line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype close = line.indexOf(QLatin1Char(']'));
        if (close < 0)
            continue;
        const auto time = unrealTimestamp(line.mid(1, close - 1));
        if (!time)
            continue;
        const double t = *time;
        // The log may still hold lines from before this process started, which say nothing about
        // the present run.
        if (t < start || t > now)
            continue;
        const double age = now - t;
        const QString band = ageBand(age);

        if (line.contains(QLatin1Char('"'))) {
            auto matches = lifecyclePattern().globalMatch(line);
            while (matches.hasNext()) {
                const auto match = matches.next();
                const auto fragment = lifecycleFragment(match.capturedView(1), match.capturedView(2));
                // A line more than a second newer always replaces the context; within a second
                // either way the priority decides. After a champion select (priority 1) at 100.0,
                // a lobby (priority 0) at 100.5 is ignored, but at 101.5 it wins. Anything older
                // than 60 s leaves the context alone.
                if (age <= 60
                    && (t > lastContextTime + 1
                        || (t >= lastContextTime - 1 && fragment.priority >= lastContextPriority))) {
                    observation.context = fragment.context;
                    lastContextTime = t;
                    lastContextPriority = fragment.priority;
                }
                // Unlike the context, the lifecycle has no age limit; its age band is recorded
                // beside it instead. On equal times the later line wins.
                if (t >= lastLifecycleTime && fragment.lifecycle != QLatin1String("none")) {
                    observation.lifecycle = fragment.lifecycle;
                    observation.lifecycleAge = band;
                    lastLifecycleTime = t;
                }
            }
        }

        // Both the subsystem name and one of the two messages are required, so a phase name
        // mentioned elsewhere in the log does not count.
        if (t >= lastPhaseTime && line.contains(u"TFTRuntimePerformanceSubsystem")
            && (line.contains(u"Scheduled phase garbage collection")
                || line.contains(u"Skipped scheduling garbage collection as it had been recently scheduled"))) {
            for (const auto &[marker, event] : phases) {
                if (!line.contains(QStringView(marker)))
                    continue;
                observation.phaseEvent = QString::fromLatin1(event);
                observation.phaseAge = band;
                // Within a second, a phase event replaces the listed states (0 and 1) and an
                // earlier event (2), but not an unlisted state's 3; more than a second later it
                // replaces that too.
                if (age <= 60
                    && (lastContextTime + 1 < t || (t >= lastContextTime - 1 && lastContextPriority < 3))) {
                    observation.context = QStringLiteral("match_activity");
                    lastContextTime = t;
                    lastContextPriority = 2;
                }
                lastPhaseTime = t;
            }
        }
    }
}
}

qint64 checkedSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        std::abort(); // counters are far from 2^63; reaching it means a bug, not data
    return sum;
}

void incrementCounter(QMap<QString, qint64> &counters, const QString &key, qint64 amount)
{
    // A missing key is inserted with 0, so the first increment needs no special case.
    qint64 &count = counters[key];
    count = checkedSum(count, amount);
}

GameLogObservation GameLogObservation::failed(const QString &outcome)
{
    GameLogObservation observation;
    observation.outcome = outcome;
    return observation;
}

std::optional<QString> GameLogObservation::command(const QString &package)
{
    if (!isKnownPackage(package))
        return std::nullopt;
    const QString P = package;
    // The order of these lines is the format `decode` relies on: six header lines (0 to 5), the
    // log tail, the marker, then file and process again in mirrored order. Process and file are
    // read on both sides of the tail so that a change during the read shows. `pidof` printing
    // nothing or several ids counts as not running. The newline before the marker puts it on its
    // own line even if the log ends in mid-line.
    const QStringList lines = {
        QStringLiteral("p=$(pidof %1); case \"$p\" in ''|*[!0-9]*) echo game_not_running; exit 0;; esac").arg(P),
        QStringLiteral("f=/sdcard/Android/data/%1/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log").arg(P),
        QStringLiteral("[ -r \"$f\" ] || { echo log_unavailable; exit 0; }"),
        QStringLiteral("echo snapshot"),
        QStringLiteral("date +%s"),
        QStringLiteral("cat /proc/uptime"),
        QStringLiteral("getconf CLK_TCK"),
        QStringLiteral("cat /proc/$p/stat"),
        QStringLiteral("stat -c '%i %s' \"$f\""),
        QStringLiteral("tail -c %1 \"$f\"").arg(maximumLogBytes),
        QStringLiteral("printf '\\nKESTRELYN_LOG_END\\n'"),
        QStringLiteral("stat -c '%i %s' \"$f\""),
        QStringLiteral("cat /proc/$p/stat"),
    };
    return lines.join(QLatin1Char('\n'));
}

GameLogObservation GameLogObservation::decode(const std::optional<QByteArray> &output)
{
    if (!output)
        return failed(QStringLiteral("read_failed"));
    // The limit leaves 4096 bytes beyond the largest tail for the header and footer lines.
    if (output->size() > maximumResponseBytes)
        return failed(QStringLiteral("invalid_snapshot"));
    const QString text = QString::fromUtf8(*output); // invalid sequences become U+FFFD
    const QString trimmed = text.trimmed();
    // The script's two early exits print just one of these words, which becomes the outcome as it
    // is.
    if (trimmed == QLatin1String("game_not_running") || trimmed == QLatin1String("log_unavailable"))
        return failed(trimmed);

    // The final newline yields an empty last element; left in, it would shift the positions
    // counted from the end by one.
    QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const qsizetype n = lines.size();
    const auto invalid = [] { return failed(QStringLiteral("invalid_snapshot")); };
    // Six header lines, at least one tail line and three footer lines make 10. An empty log still
    // gives one empty tail line, because of the newline before the marker.
    if (n < 10 || lines[0] != u"snapshot" || lines[n - 3] != endMarker)
        return invalid();

    const auto now = number(lines[1]);
    const auto uptime = number(lines[2].split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0));
    const auto hz = number(lines[3]);
    // `hz` is a divisor below, so zero must not pass; `!(*hz > 0)` refuses NaN as well, and the
    // upper bound refuses infinity.
    if (!now || !std::isfinite(*now) || !uptime || !std::isfinite(*uptime) || *uptime <= 0 || !hz || !(*hz > 0)
        || *hz > 10000)
        return invalid();

    const auto processBefore = processIdentity(lines[4].toString());
    const auto processAfter = processIdentity(lines[n - 1].toString());
    const auto fileBefore = fileIdentity(lines[5].toString());
    const auto fileAfter = fileIdentity(lines[n - 2].toString());
    if (!processBefore || !processAfter || !fileBefore || !fileAfter)
        return invalid();
    // The log growing during the read is normal; a smaller size means it was truncated.
    if (processBefore->pid != processAfter->pid || processBefore->startTicks != processAfter->startTicks
        || fileBefore->inode != fileAfter->inode || fileAfter->size < fileBefore->size)
        return failed(QStringLiteral("log_changed"));

    // When the game process started, on the device clock, with a second of slack for rounding.
    const double start = *now - *uptime + double(processBefore->startTicks) / *hz + 1;
    // For now 1000, uptime 600 and 30000 ticks at 100 per second, the start is 1000 - 600 + 300 +
    // 1 = 701. A start beyond now + 1 would mean more ticks than the uptime holds, so the values
    // contradict each other.
    if (start > *now + 1)
        return invalid();

    // `failed` only sets the outcome and leaves the defaults, which is the right starting point
    // for a good read too.
    GameLogObservation observation = failed(observed);
    // For example "4120:30000:77". `bracket` compares this text, so a restarted game or a new log
    // file breaks the link between two reads.
    observation.identity = QStringLiteral("%1:%2:%3")
                               .arg(processBefore->pid)
                               .arg(processBefore->startTicks)
                               .arg(fileBefore->inode);
    observation.capturedAt = *now;
    observation.fileSize = fileBefore->size;
    // The first tail line may be cut in the middle and the last may be unfinished.
    scanLog(observation, lines, 7, n - 5, start, *now);
    return observation;
}

// Returns the scene and its reason, testing from the most basic doubt to the least: a failed read,
// reads that do not belong together, different contexts, no context at all. When all tests pass,
// the context serves as both scene and reason.
std::pair<QString, QString> GameLogObservation::bracket(const GameLogObservation &before,
                                                         const GameLogObservation &after)
{
    const QString unknown = QStringLiteral("unknown");
    if (before.outcome != observed || after.outcome != observed)
        return {unknown, QStringLiteral("endpoint_failed")};
    // The reads must come from the same process and file, in order, and at most 15 s apart: two
    // lobby reads at 100 and 103 give "lobby", at 100 and 116 "log_discontinuity".
    const bool continuous = before.identity && after.identity && *before.identity == *after.identity
        && before.fileSize && after.fileSize && *after.fileSize >= *before.fileSize && before.capturedAt
        && after.capturedAt && *before.capturedAt < *after.capturedAt
        && *after.capturedAt - *before.capturedAt <= 15;
    if (!continuous)
        return {unknown, QStringLiteral("log_discontinuity")};
    if (before.context != after.context)
        return {unknown, QStringLiteral("state_changed")};
    if (before.context == unknown)
        return {unknown, QStringLiteral("both_unknown")};
    return {before.context, before.context};
}

// Context, identity, capture time and file size stay out of the record; they only serve the
// comparison in `bracket`.
QByteArray GameLogObservation::toJson() const
{
    return CompactJson::Object()
        .add("outcome", outcome)
        .add("lifecycle", lifecycle)
        .add("lifecycleAge", lifecycleAge)
        .add("phaseEvent", phaseEvent)
        .add("phaseAge", phaseAge)
        .text();
}

QMap<QString, qint64> readCounters(const JsonReader &reader, const QString &key)
{
    const JsonReader counters = reader.child(key);
    QMap<QString, qint64> values;
    const QJsonObject &object = counters.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto value = exactInteger(it.value());
        // `fail` has to leave by throwing, since the value is dereferenced right after it.
        if (!value)
            counters.fail(it.key(), QStringLiteral("an integer"));
        values.insert(it.key(), *value);
    }
    return values;
}

// Each read is counted by outcome, but the other counters take observed reads only, so failed ones
// do not inflate their "none" entries.
void GameLogDiagnostics::record(const GameLogObservation &observation, const std::optional<QString> &context)
{
    incrementCounter(reads, observation.outcome);
    if (observation.outcome != observed)
        return;
    incrementCounter(lifecycle, observation.lifecycle);
    incrementCounter(lifecycleAge, observation.lifecycleAge);
    incrementCounter(phaseEvents, observation.phaseEvent);
    incrementCounter(phaseAge, observation.phaseAge);
    // The context passed in is counted only when a phase event is at most 10 s old.
    if (observation.phaseAge == QLatin1String("within_10s") && context)
        incrementCounter(contextsNearEvent, *context);
}

QByteArray GameLogDiagnostics::toJson() const
{
    return CompactJson::Object()
        .add("reads", CompactJson::counters(reads))
        .add("lifecycle", CompactJson::counters(lifecycle))
        .add("lifecycle_age", CompactJson::counters(lifecycleAge))
        .add("phase_events", CompactJson::counters(phaseEvents))
        .add("phase_age", CompactJson::counters(phaseAge))
        .add("contexts_near_event", CompactJson::counters(contextsNearEvent))
        .text();
}

// The keys must match those written by `toJson`, or stored counters can no longer be read back.
GameLogDiagnostics GameLogDiagnostics::fromJson(const JsonReader &reader)
{
    GameLogDiagnostics diagnostics;
    diagnostics.reads = readCounters(reader, QStringLiteral("reads"));
    diagnostics.lifecycle = readCounters(reader, QStringLiteral("lifecycle"));
    diagnostics.lifecycleAge = readCounters(reader, QStringLiteral("lifecycle_age"));
    diagnostics.phaseEvents = readCounters(reader, QStringLiteral("phase_events"));
    diagnostics.phaseAge = readCounters(reader, QStringLiteral("phase_age"));
    diagnostics.contextsNearEvent = readCounters(reader, QStringLiteral("contexts_near_event"));
    return diagnostics;
}
