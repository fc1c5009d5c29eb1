/*
 * Checks the game log reader from the shell command it sends to the counts it reports. The
 * builders stamp log lines backwards from one fixed device time, Snapshot assembles them into the
 * bytes of one read, and decode turns those bytes into an observation. The tests vary the parts of
 * a read and compare the outcome, the log events found and the context drawn from them. Later
 * tests pair two observations into a scene, add observations up in counters and check the JSON of
 * both. Since the time comes from a constant, results do not depend on the host's clock.
 */
#include "GameLogObservation.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

namespace {
const QString game = QStringLiteral("com.riotgames.league.teamfighttactics");
// 2025-01-31 12:34:56 UTC on the device clock.
constexpr qint64 deviceNow = 1738326896;

// "[2025.01.31-12.34.51:250]" for a moment `secondsAgo` before deviceNow.
QString stamp(double secondsAgo)
{
    // The subtraction runs in seconds as a double and is scaled to milliseconds, so fractions
    // survive: stamp(20.5) is 12:34:35.500 and gives "[2025.01.31-12.34.35:500]". Qt::UTC keeps
    // the host's time zone out of the text. A negative argument gives a moment after deviceNow.
    const auto moment = QDateTime::fromMSecsSinceEpoch(qint64((deviceNow - secondsAgo) * 1000), Qt::UTC);
    return QLatin1Char('[') + moment.toString(QStringLiteral("yyyy.MM.dd-HH.mm.ss:zzz")) + QLatin1Char(']');
}

QString lobby(double ago) { return stamp(ago) + R"([ 12]LogLobby: Display: {"gameflowPhase":"LOBBY","queueId":1090})"; }
QString matchmaking(double ago) { return stamp(ago) + R"([ 12]LogLobby: Display: {"phaseName": "MATCHMAKING"})"; }
QString inProgress(double ago) { return stamp(ago) + R"([ 12]LogLobby: Display: {"gameState":"IN_PROGRESS"})"; }
// A phase line counts only when it holds both the subsystem name and a garbage-collection phrase.
// The default phrase is one accepted wording; the scan test passes the other one, for skipped
// scheduling, through the last parameter.
QString phase(double ago, const QString &type, const QString &phrase = QStringLiteral("Scheduled phase garbage collection"))
{
    return stamp(ago) + QStringLiteral("[ 40]LogTFT: TFTRuntimePerformanceSubsystem: %1 for Phase[ETFTPhaseType::%2]")
                            .arg(phrase, type);
}

// Builds one /proc/<pid>/stat line. Each arg() call fills the lowest-numbered marker left, so the
// pid goes into all three %1 places first, then the name, then the start time. The start time is
// the 20th field after the closing parenthesis, counting the state letter S as the first. A test
// that shortens the line relies on that position.
QString statLine(qint64 pid, qint64 startTicks, const QString &name = QStringLiteral("UnrealMain"))
{
    return QStringLiteral("%1 (%2) S 1 %1 %1 0 -1 4194560 100 0 0 0 10 5 0 0 20 0 30 0 %3 123456789 2000 18446744073709551615")
        .arg(pid)
        .arg(name)
        .arg(startTicks);
}

// One read's output as the device prints it. The game started 1,000 s after boot and the
// device has been up 5,000 s, so lines up to 3,999 s old are after the game's start.
struct Snapshot {
    QString now = QString::number(deviceNow);
    QString uptime = QStringLiteral("5000.00 9876.54");
    QString hz = QStringLiteral("100");
    QString statBefore = statLine(4242, 100000);
    // Inode and size, as stat -c '%i %s' prints them. The default log grows from 1000 to 1200
    // bytes during the read, which is normal for a game that is still writing and must not count
    // as a change.
    QString fileBefore = QStringLiteral("7781 1000");
    // The tail; its first line is treated as cut off.
    QStringList tail = {QStringLiteral("ut off line")};
    QString fileAfter = QStringLiteral("7781 1200");
    QString statAfter = statLine(4242, 100000);

    // Joins the parts in the order in which the script prints them. The newline after the joined
    // tail ends the log's last line, and the marker brings a newline of its own, as the script's
    // printf does. A log with a finished last line therefore shows an empty line before the
    // marker; the unfinished-line test removes exactly that one.
    QByteArray bytes() const
    {
        QString text = QStringLiteral("snapshot\n") + now + '\n' + uptime + '\n' + hz + '\n' + statBefore + '\n'
            + fileBefore + '\n' + tail.join('\n') + '\n' + QStringLiteral("\nKESTRELYN_LOG_END\n") + fileAfter + '\n'
            + statAfter + '\n';
        return text.toUtf8();
    }
    // Lines go after the default first line, so that one takes the place of the cut-off line and
    // the added ones are read. The returned reference allows chaining on a temporary, but only
    // within the same expression; a stored reference would outlive its Snapshot.
    Snapshot &withLines(const QStringList &lines)
    {
        tail += lines;
        return *this;
    }
};

GameLogObservation decode(const Snapshot &snapshot) { return GameLogObservation::decode(snapshot.bytes()); }
}

// The package name becomes part of a shell script, so anything but an exact known name gets
// nullopt instead of a script, including a known name with more shell text behind it. The script
// prints the process and file lines both before and after the tail, which is what lets decode
// notice a restart or a replaced log. Several pids from pidof contain a blank, match *[!0-9]* and
// end as game_not_running.
TEST(GameLogCommand, IsTheThirteenLineScriptForKnownPackagesOnly)
{
    const QString expected =
        "p=$(pidof com.riotgames.league.teamfighttacticsvn); case \"$p\" in ''|*[!0-9]*) echo game_not_running; exit 0;; esac\n"
        "f=/sdcard/Android/data/com.riotgames.league.teamfighttacticsvn/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log\n"
        "[ -r \"$f\" ] || { echo log_unavailable; exit 0; }\n"
        "echo snapshot\n"
        "date +%s\n"
        "cat /proc/uptime\n"
        "getconf CLK_TCK\n"
        "cat /proc/$p/stat\n"
        "stat -c '%i %s' \"$f\"\n"
        "tail -c 65536 \"$f\"\n"
        "printf '\\nKESTRELYN_LOG_END\\n'\n"
        "stat -c '%i %s' \"$f\"\n"
        "cat /proc/$p/stat";
    EXPECT_EQ(GameLogObservation::command("com.riotgames.league.teamfighttacticsvn"), expected);
    EXPECT_TRUE(GameLogObservation::command(game).has_value());
    EXPECT_TRUE(GameLogObservation::command("com.riotgames.league.teamfighttacticstw").has_value());
    for (const char *other : {"com.example.game", "", "com.riotgames.league.teamfighttactics; reboot"})
        EXPECT_EQ(GameLogObservation::command(other), std::nullopt) << other;
}

// Separates two kinds of refusal. Output that cannot be parsed, or holds impossible values, is
// invalid_snapshot; output that parses on both sides of the tail but disagrees about pid, start
// time or inode, or shows a shrinking file, is log_changed. A null output means that the command
// itself failed, while an empty one is an answer that makes no sense.
TEST(GameLogDecode, OutcomesOfMalformedOrShortOutput)
{
    const auto withSize = [](qsizetype total) {
        Snapshot snapshot;
        // The added 1 is the newline that join() puts before the appended line, so the result has
        // exactly `total` bytes. The limit is inclusive: 69632 bytes decode and 69633 do not. With
        // a full tail of 65536 bytes, 4096 are left for the other lines.
        const qsizetype base = snapshot.bytes().size() + 1;
        snapshot.tail.append(QString(total - base, QLatin1Char('x')));
        return snapshot.bytes();
    };
    const auto edited = [](const std::function<void(Snapshot &)> &edit) {
        Snapshot snapshot;
        edit(snapshot);
        return snapshot.bytes();
    };
    QByteArray nineLines = "snapshot\n1\n2 3\n100\nstat\n1 2\nKESTRELYN_LOG_END\n1 2\nstat\n";
    // Several cases sit on either side of a limit. Clock ticks of 10000 pass, since 100000 start
    // ticks are then 10 s after boot, but 20000 are refused. Cutting the stat line after section
    // 20 leaves 19 fields behind the name and so loses the start time. Blanks are tolerated around
    // the one-word answers and in the file line, but not behind the time.
    struct Case {
        const char *name;
        std::optional<QByteArray> output;
        QString outcome;
    } cases[] = {
        {"no output", std::nullopt, "read_failed"},
        {"empty output", QByteArray(), "invalid_snapshot"},
        {"game not running", "game_not_running\n", "game_not_running"},
        {"log unavailable with blanks", " \tlog_unavailable\r\n", "log_unavailable"},
        {"one byte over the cap", withSize(69633), "invalid_snapshot"},
        {"exactly the cap", withSize(69632), "observed"},
        {"nine lines", nineLines, "invalid_snapshot"},
        {"not a snapshot", edited([](Snapshot &s) { s.tail.clear(); }).replace("snapshot", "snapshop"), "invalid_snapshot"},
        {"no end marker", edited([](Snapshot &) {}).replace("KESTRELYN_LOG_END", "KESTRELYN_LOG_EN"), "invalid_snapshot"},
        {"clock ticks 0", edited([](Snapshot &s) { s.hz = "0"; }), "invalid_snapshot"},
        {"clock ticks 20000", edited([](Snapshot &s) { s.hz = "20000"; }), "invalid_snapshot"},
        {"clock ticks 10000", edited([](Snapshot &s) { s.hz = "10000"; }), "observed"},
        {"clock ticks not a number", edited([](Snapshot &s) { s.hz = "CLK"; }), "invalid_snapshot"},
        {"time not finite", edited([](Snapshot &s) { s.now = "inf"; }), "invalid_snapshot"},
        {"time with a blank", edited([](Snapshot &s) { s.now += " "; }), "invalid_snapshot"},
        {"uptime 0", edited([](Snapshot &s) { s.uptime = "0.00 1.00"; }), "invalid_snapshot"},
        {"uptime missing", edited([](Snapshot &s) { s.uptime = ""; }), "invalid_snapshot"},
        {"stat without parenthesis", edited([](Snapshot &s) { s.statBefore = "4242 UnrealMain S 1"; }), "invalid_snapshot"},
        {"stat with 19 fields", edited([](Snapshot &s) { s.statAfter = s.statAfter.section(' ', 0, 20); }), "invalid_snapshot"},
        {"pid 0", edited([](Snapshot &s) { s.statBefore = s.statAfter = statLine(0, 100000); }), "invalid_snapshot"},
        {"negative start ticks", edited([](Snapshot &s) { s.statBefore = s.statAfter = statLine(4242, -1); }), "invalid_snapshot"},
        {"command name holding ') ('", edited([](Snapshot &s) { s.statBefore = s.statAfter = statLine(4242, 100000, "a) (b"); }), "observed"},
        {"file line with three tokens", edited([](Snapshot &s) { s.fileAfter = "7781 1200 x"; }), "invalid_snapshot"},
        {"inode 0", edited([](Snapshot &s) { s.fileBefore = "0 1000"; }), "invalid_snapshot"},
        {"doubled blanks in the file line", edited([](Snapshot &s) { s.fileBefore = "  7781   1000 "; }), "observed"},
        {"another pid after", edited([](Snapshot &s) { s.statAfter = statLine(4243, 100000); }), "log_changed"},
        {"another start after", edited([](Snapshot &s) { s.statAfter = statLine(4242, 100001); }), "log_changed"},
        {"another inode after", edited([](Snapshot &s) { s.fileAfter = "7782 1200"; }), "log_changed"},
        {"smaller size after", edited([](Snapshot &s) { s.fileAfter = "7781 999"; }), "log_changed"},
        {"larger size after", edited([](Snapshot &s) { s.fileAfter = "7781 5000"; }), "observed"},
        {"same size after", edited([](Snapshot &s) { s.fileAfter = "7781 1000"; }), "observed"},
        // Started 9,000 s after boot on a device up 5,000 s.
        {"process from the future", edited([](Snapshot &s) { s.statBefore = s.statAfter = statLine(4242, 900000); }), "invalid_snapshot"},
        {"invalid UTF-8 in the marker", edited([](Snapshot &) {}).replace("KESTRELYN_LOG_END", "KESTRELYN\xff_LOG_END"), "invalid_snapshot"},
    };
    for (const auto &c : cases) {
        const auto observation = GameLogObservation::decode(c.output);
        EXPECT_EQ(observation.outcome, c.outcome) << c.name;
        // A refused read must equal a fresh failed() observation, so no identity, time or log
        // value from a half-parsed snapshot can leak out with the failure.
        if (c.outcome != "observed") {
            EXPECT_EQ(observation, GameLogObservation::failed(c.outcome)) << c.name;
        }
    }
}

// The identity is pid, start ticks and inode, so a reused pid or a new log file gives a different
// one. The size is the one taken before the tail, 1000 and not 1200. A snapshot without log events
// is still observed, with "none" for the events and "unknown" for the context.
TEST(GameLogDecode, ObservedReadCarriesIdentityTimeAndSize)
{
    Snapshot snapshot;
    // The name "a) (b" shows that fields are counted from the last closing parenthesis. Counted
    // from the first, every field would shift by one, the 20th would be 0, and the identity would
    // read 4242:0:7781.
    snapshot.statBefore = snapshot.statAfter = statLine(4242, 100000, "a) (b");
    const auto observation = decode(snapshot);
    ASSERT_EQ(observation.outcome, "observed");
    EXPECT_EQ(observation.identity, "4242:100000:7781");
    EXPECT_EQ(observation.capturedAt, double(deviceNow));
    EXPECT_EQ(observation.fileSize, 1000);
    EXPECT_EQ(observation.lifecycle, "none");
    EXPECT_EQ(observation.lifecycleAge, "none");
    EXPECT_EQ(observation.phaseEvent, "none");
    EXPECT_EQ(observation.phaseAge, "none");
    EXPECT_EQ(observation.context, "unknown");
}

// The lifecycle value and the context follow different rules. The lifecycle is the latest
// recognised fragment, whatever its priority. The context also weighs priority when two events lie
// within a second: matchmaking at 20.5 s and lobby at 20.0 s give the lifecycle gameflow_lobby but
// the context matchmaking. With 23 s and 20 s between them and the read, the later lobby wins
// both. An unrecognised state leaves the lifecycle alone but turns the context to unknown.
TEST(GameLogDecode, LogScanFindsLifecyclePhaseAndContext)
{
    // Ages are sorted into within_10s, within_60s, within_5m and older, and only recent events set
    // a context: 30 s is recent enough for champion select, 70 s is too old for a draft phase. The
    // bad timestamps are written out by hand at 12:34:50, six seconds before deviceNow, so a
    // parser that accepted one would find a recent lobby and fail the case.
    struct Case {
        const char *name;
        QStringList lines;
        QString lifecycle, lifecycleAge, phaseEvent, phaseAge, context;
    } cases[] = {
        {"nothing", {"plain text", ""}, "none", "none", "none", "none", "unknown"},
        {"lobby then matchmaking", {lobby(5), matchmaking(3)}, "phase_matchmaking", "within_10s", "none", "none", "matchmaking"},
        {"unrecognised fragment beats in-progress within one second",
         {inProgress(20.5), stamp(20.2) + R"([ 1]LogLobby: {"gameState":"TERMINATED"})"},
         "state_in_progress", "within_60s", "none", "none", "unknown"},
        {"lower priority within one second does not replace",
         {matchmaking(20.5), lobby(20.0)}, "gameflow_lobby", "within_60s", "none", "none", "matchmaking"},
        {"lower priority more than a second later replaces",
         {matchmaking(23), lobby(20)}, "gameflow_lobby", "within_60s", "none", "none", "lobby"},
        {"two fragments on one line, last wins", {stamp(4) + R"( {"gameflowPhase":"LOBBY"} {"phaseName":"AFK_CHECK"})"},
         "phase_afk_check", "within_10s", "none", "none", "match_starting"},
        {"champion select", {stamp(30) + R"( "phaseName" :  "CHAMPION_SELECT")"}, "phase_champion_select", "within_60s", "none", "none", "match_starting"},
        {"lifecycle 90 s old sets no context", {lobby(90)}, "gameflow_lobby", "within_5m", "none", "none", "unknown"},
        {"lifecycle 400 s old", {lobby(400)}, "gameflow_lobby", "older", "none", "none", "unknown"},
        {"phase with the scheduling phrase", {phase(2, "CombatDeparture")}, "none", "none", "combat_departure", "within_10s", "match_activity"},
        {"phase with the skipping phrase",
         {phase(12, "PlanningDeparture", "Skipped scheduling garbage collection as it had been recently scheduled")},
         "none", "none", "planning_departure", "within_60s", "match_activity"},
        {"draft phase 70 s old sets no context", {phase(70, "DraftDeparture")}, "none", "none", "draft_departure", "within_5m", "unknown"},
        {"phase without a garbage-collection phrase is ignored",
         {stamp(2) + "[ 40]LogTFT: TFTRuntimePerformanceSubsystem: entering Phase[ETFTPhaseType::CombatDeparture]"},
         "none", "none", "none", "none", "unknown"},
        {"phase phrase from another subsystem is ignored",
         {stamp(2) + "[ 40]LogTFT: Other: Scheduled phase garbage collection Phase[ETFTPhaseType::CombatDeparture]"},
         "none", "none", "none", "none", "unknown"},
        {"phase does not replace an unrecognised fragment in the same second",
         {stamp(5.5) + R"( {"gameState":"ENDED"})", phase(5.2, "CombatDeparture")},
         "none", "none", "combat_departure", "within_10s", "unknown"},
        {"phase replaces in-progress in the same second",
         {inProgress(5.5), phase(5.2, "CombatDeparture")},
         "state_in_progress", "within_10s", "combat_departure", "within_10s", "match_activity"},
        {"lobby after a phase, both recent", {phase(8, "CombatDeparture"), lobby(4)},
         "gameflow_lobby", "within_10s", "combat_departure", "within_10s", "lobby"},
        {"line before the game started", {lobby(4100)}, "none", "none", "none", "none", "unknown"},
        {"line from the future", {lobby(-5)}, "none", "none", "none", "none", "unknown"},
        {"bad timestamps are skipped",
         {"[2025.02.30-12.34.50:000] {\"gameflowPhase\":\"LOBBY\"}", "[2025.01.31-24.00.00:000] {\"gameflowPhase\":\"LOBBY\"}",
          "[2025.01.31-12.34.50:00] {\"gameflowPhase\":\"LOBBY\"}  ", "[2025-01-31-12.34.50:000] {\"gameflowPhase\":\"LOBBY\"}",
          " [2025.01.31-12.34.50:000] {\"gameflowPhase\":\"LOBBY\"}", "[2025.01.31-12.34.50:000]"},
         "none", "none", "none", "none", "unknown"},
        {"invalid UTF-8 is replaced and the line still read",
         {QString::fromUtf8(QByteArray("[2025.01.31-12.34.50:000]\xff\xfe {\"gameflowPhase\":\"LOBBY\"}"))},
         "gameflow_lobby", "within_10s", "none", "none", "lobby"},
    };
    for (const auto &c : cases) {
        // The outcome is asserted first because a refused snapshot also reports "none", which
        // would let the cases that expect nothing pass for the wrong reason.
        const auto observation = decode(Snapshot().withLines(c.lines));
        ASSERT_EQ(observation.outcome, "observed") << c.name;
        EXPECT_EQ(observation.lifecycle, c.lifecycle) << c.name;
        EXPECT_EQ(observation.lifecycleAge, c.lifecycleAge) << c.name;
        EXPECT_EQ(observation.phaseEvent, c.phaseEvent) << c.name;
        EXPECT_EQ(observation.phaseAge, c.phaseAge) << c.name;
        EXPECT_EQ(observation.context, c.context) << c.name;
    }
}

// The script cuts the log by bytes, so the tail may begin in the middle of a line, and the game
// may be in the middle of writing the last one. Both could hold half a value, so neither is read,
// yet the read as a whole stays observed.
TEST(GameLogDecode, FirstAndUnfinishedLastLinesOfTheTailAreNeverRead)
{
    Snapshot first;
    first.tail = {lobby(3), "complete but skipped above"};
    EXPECT_EQ(decode(first).lifecycle, "none");

    // The log ends without a newline: the printf's newline ends the last, unfinished line.
    QByteArray unfinished = Snapshot().withLines({lobby(3)}).bytes();
    // A finished log gives "...1090}\n\n" before the marker, one newline from the log and one from
    // printf. With one taken away, only printf's is left, and the lobby line counts as unfinished
    // although its text is complete.
    unfinished.replace(QByteArray("\n\nKESTRELYN_LOG_END"), QByteArray("\nKESTRELYN_LOG_END"));
    const auto observation = GameLogObservation::decode(unfinished);
    EXPECT_EQ(observation.outcome, "observed");
    EXPECT_EQ(observation.lifecycle, "none");
}

TEST(GameLogDecode, InvalidUtf8InTheWholeTailStillDecodes)
{
    QByteArray bytes = Snapshot().withLines({lobby(2)}).bytes();
    // The junk goes into the encoded bytes because a QString cannot carry invalid UTF-8. Its
    // closing newline makes it a line of its own, so the lobby line behind it still begins with
    // its timestamp.
    const QByteArray junk("\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x90\x28\xbc\n");
    bytes.insert(bytes.indexOf(lobby(2).toUtf8()), junk);
    const auto observation = GameLogObservation::decode(bytes);
    EXPECT_EQ(observation.outcome, "observed");
    EXPECT_EQ(observation.context, "lobby");
}

// Two observations around a measurement give a scene only if they describe one continuous log and
// agree. The reasons are tried in order: a failed endpoint, then a discontinuity, then differing
// contexts, then two unknown ones. The time between them must be above zero and may reach 15 s; 20
// s is too long. The file may grow from 1000 to 2000 bytes but not shrink to 999.
TEST(GameLogBracket, SceneAndReason)
{
    const auto observed = [](double at, const QString &context, qint64 size = 1000,
                             const QString &identity = QStringLiteral("4242:100000:7781")) {
        auto observation = GameLogObservation::failed("observed");
        observation.capturedAt = at;
        observation.fileSize = size;
        observation.identity = identity;
        observation.context = context;
        return observation;
    };
    const auto failed = GameLogObservation::failed("read_failed");
    auto noIdentity = observed(104, "lobby");
    // An absent identity never counts as a match, so the pair is treated like two different logs.
    noIdentity.identity.reset();
    struct Case {
        const char *name;
        GameLogObservation before, after;
        QString scene, reason;
    } cases[] = {
        {"failed before", failed, observed(104, "lobby"), "unknown", "endpoint_failed"},
        {"failed after", observed(100, "lobby"), GameLogObservation::failed("log_changed"), "unknown", "endpoint_failed"},
        {"20 s apart", observed(100, "lobby"), observed(120, "lobby"), "unknown", "log_discontinuity"},
        {"15 s apart", observed(100, "lobby"), observed(115, "lobby"), "lobby", "lobby"},
        {"same moment", observed(100, "lobby"), observed(100, "lobby"), "unknown", "log_discontinuity"},
        {"other identity", observed(100, "lobby"), observed(104, "lobby", 1000, "4242:100000:7782"), "unknown", "log_discontinuity"},
        {"missing identity", observed(100, "lobby"), noIdentity, "unknown", "log_discontinuity"},
        {"log shrank", observed(100, "lobby", 1000), observed(104, "lobby", 999), "unknown", "log_discontinuity"},
        {"context changed", observed(100, "lobby"), observed(104, "matchmaking"), "unknown", "state_changed"},
        {"both unknown", observed(100, "unknown"), observed(104, "unknown"), "unknown", "both_unknown"},
        {"lobby 4 s apart", observed(100, "lobby"), observed(104, "lobby", 2000), "lobby", "lobby"},
        {"match activity", observed(100, "match_activity"), observed(103, "match_activity"), "match_activity", "match_activity"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GameLogObservation::bracket(c.before, c.after), std::make_pair(c.scene, c.reason)) << c.name;
}

// Each read adds to `reads`, but the other maps count only observed ones, so each of the four
// event and age maps adds up to 3 while `reads` adds up to 4. The context passed with the failed
// read is ignored.
TEST(GameLogDiagnostics, CountsOutcomesAndObservedValues)
{
    GameLogDiagnostics diagnostics;
    diagnostics.record(GameLogObservation::failed("read_failed"), QStringLiteral("lobby"));
    auto recent = decode(Snapshot().withLines({phase(3, "CombatDeparture")}));
    diagnostics.record(recent, std::nullopt);
    diagnostics.record(recent, QStringLiteral("match_activity"));
    auto old = decode(Snapshot().withLines({lobby(30)}));
    diagnostics.record(old, QStringLiteral("lobby"));

    EXPECT_EQ(diagnostics.reads, (QMap<QString, qint64>{{"read_failed", 1}, {"observed", 3}}));
    EXPECT_EQ(diagnostics.lifecycle, (QMap<QString, qint64>{{"none", 2}, {"gameflow_lobby", 1}}));
    EXPECT_EQ(diagnostics.lifecycleAge, (QMap<QString, qint64>{{"none", 2}, {"within_60s", 1}}));
    EXPECT_EQ(diagnostics.phaseEvents, (QMap<QString, qint64>{{"combat_departure", 2}, {"none", 1}}));
    EXPECT_EQ(diagnostics.phaseAge, (QMap<QString, qint64>{{"within_10s", 2}, {"none", 1}}));
    // Only the recent phase read that was given a context counts near the event.
    EXPECT_EQ(diagnostics.contextsNearEvent, (QMap<QString, qint64>{{"match_activity", 1}}));
    // The groups have a fixed order, while the keys inside each follow QMap's sorting, which puts
    // "observed" before "read_failed" whatever was recorded first.
    EXPECT_EQ(diagnostics.toJson(),
              R"({"reads":{"observed":3,"read_failed":1},"lifecycle":{"gameflow_lobby":1,"none":2},)"
              R"("lifecycle_age":{"none":2,"within_60s":1},"phase_events":{"combat_departure":2,"none":1},)"
              R"("phase_age":{"none":1,"within_10s":2},"contexts_near_event":{"match_activity":1}})");
}

// Identity, capture time, file size and context stay out of the JSON. The lobby and the later
// phase both appear, since a phase event does not replace the lifecycle.
TEST(GameLogObservationJson, HoldsTheFiveFieldsInOrder)
{
    auto observation = decode(Snapshot().withLines({lobby(4), phase(2, "DraftDeparture")}));
    EXPECT_EQ(observation.toJson(),
              R"({"outcome":"observed","lifecycle":"gameflow_lobby","lifecycleAge":"within_10s",)"
              R"("phaseEvent":"draft_departure","phaseAge":"within_10s"})");
}
