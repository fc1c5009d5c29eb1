/*
 * Runs real shell scripts in place of the runtime script and checks how the controller starts
 * them, turns their output into events and ends them. A start first checks the configuration, then
 * prepares the overlay and profile, then checks cores, memory and scale, and only then launches.
 * Output lines become events, and stopped with the exit code comes last. Tests hand a marker path
 * to the script through the environment, so the variable must be set before the start and is
 * removed afterwards. The last test covers the adapter over the same controller.
 */
#include "AndroidRuntimeControllerAdapter.h"
#include "LauncherError.h"
#include "RuntimeFixture.h"
#include "SimulatorHome.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;
using Kind = RuntimeEvent::Kind;

namespace {
// Starts the fixture's script through a controller and records its events.
class RuntimeControllerTest : public ::testing::Test {
protected:
    // Spreads a configuration over the controller's long parameter list. Without one, the
    // fixture's valid default is used, so a test changes only the field it is about.
    void start(RuntimeController &runtime, EventLog &log, std::optional<AndroidRuntimeLaunchConfiguration> c = std::nullopt)
    {
        const auto configuration = c.value_or(fixture.configuration());
        runtime.start(configuration.edition, configuration.profile, configuration.effectsQuality, configuration.language,
                      configuration.cpuCores, configuration.memoryMB, configuration.uiScalePercent, configuration.state,
                      configuration.gameRelease, configuration.gameResources, log.handler());
    }
    QString failureOfStart(RuntimeController &runtime, EventLog &log, const AndroidRuntimeLaunchConfiguration &c)
    {
        return failureOf([&] { start(runtime, log, c); });
    }
    QString marker() const { return fixture.scratch("marker"); }

    RuntimeFixture fixture;
};

RuntimeEvent eventOf(Kind kind)
{
    RuntimeEvent event;
    event.event = kind;
    return event;
}
}

TEST_F(RuntimeControllerTest, EveryLineTheScriptPrintedArrivesBeforeStoppedWithItsStatus)
{
    // The first event is split over two writes, so the reader has to join pieces until a line
    // feed. The empty line, the free text and the unknown event "launching" are skipped, and
    // standard error goes to the launcher log. The last ready has no line feed before the exit and
    // so gives no event.
    fixture.writeRuntimeScript(
        "printf '{\"event\":\"boo'\n"
        "sleep 0.2\n"
        "printf 'ting\"}\\n'\n"
        "printf '{\"event\":\"installing_game\"}\\n{\"event\":\"ready\"}\\n{\"event\":\"game_stopped\"}\\n'\n"
        "printf '\\nfree text\\n{\"event\":\"launching\"}\\n'\n"
        "printf 'diagnostics go to the log\\n' >&2\n"
        "printf '{\"event\":\"error\",\"message\":\"last words\"}\\n'\n"
        "printf '{\"event\":\"ready\"}'\n"
        "exit 3\n");
    auto runtime = fixture.makeController();
    EventLog log;
    start(*runtime, log);
    EXPECT_TRUE(runtime->isRunning());
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    // Ready appears once, from the complete line; the unfinished one at the end is missing.
    // Stopped comes after everything else, even after an error printed just before the exit.
    EXPECT_EQ(log.kinds(), (QList<Kind>{Kind::booting, Kind::installingGame, Kind::ready, Kind::gameStopped, Kind::error,
                                        Kind::stopped}));
    EXPECT_EQ(log.events[4].message, "last words");
    RuntimeEvent stopped = eventOf(Kind::stopped);
    stopped.code = 3;
    EXPECT_EQ(log.events.last(), stopped);
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_TRUE(readFile(fixture.paths().launcherLog()).contains("diagnostics go to the log\n"));
}

TEST_F(RuntimeControllerTest, SilentScriptStillEndsWithStopped)
{
    fixture.writeRuntimeScript("exit 3\n");
    auto runtime = fixture.makeController();
    EventLog log;
    start(*runtime, log);
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    RuntimeEvent stopped = eventOf(Kind::stopped);
    stopped.code = 3;
    // The controller itself adds stopped, with the exit status as its code; the script need not
    // print anything.
    EXPECT_EQ(log.events, QList<RuntimeEvent>{stopped});
}

TEST_F(RuntimeControllerTest, StartWhileRunningFailsAndAfterTheExitSucceeds)
{
    // The script stays alive until the marker file appears, so the test decides when the session
    // ends.
    fixture.writeRuntimeScript("printf '{\"event\":\"booting\"}\\n'\nwhile [ ! -e \"$1$MARKER\" ]; do sleep 0.05; done\n");
    qputenv("MARKER", marker().toUtf8());
    auto runtime = fixture.makeController();
    EventLog first;
    start(*runtime, first);
    ASSERT_TRUE(waitUntil([&] { return first.has(Kind::booting); }));
    EventLog second;
    // The refused start must leave the running session alone and send nothing to the second log.
    EXPECT_EQ(failureOfStart(*runtime, second, fixture.configuration()), "TFT is already launching");
    writeFile(marker(), "go");
    ASSERT_TRUE(waitUntil([&] { return first.stopped(); }));
    EXPECT_EQ(first.events.last().code, 0);
    // The marker left from the first session would end the second script at once, so it is removed
    // before the restart.
    QFile::remove(marker());
    start(*runtime, second);
    ASSERT_TRUE(waitUntil([&] { return second.has(Kind::booting); }));
    writeFile(marker(), "go");
    ASSERT_TRUE(waitUntil([&] { return second.stopped(); }));
    // Each log holds exactly booting and stopped.
    EXPECT_TRUE(first.events.size() == 2 && second.events.size() == 2); // nothing crossed sessions
    qunsetenv("MARKER");
}

TEST_F(RuntimeControllerTest, PreflightMessagesInOrderAfterTheOverlayAndProfileArePrepared)
{
    fixture.writeRuntimeScript("touch \"$MARKER\"\n");
    qputenv("MARKER", marker().toUtf8());
    auto runtime = fixture.makeController();
    struct Case {
        int cpuCores, memoryMB, uiScale;
        QString message;
    };
    // Each row also carries the faults of the later ones, which proves the order: with 12 cores,
    // 99999 MB and scale 1 the core count is reported; with 4 cores it is the memory, and with
    // 6144 MB the scale.
    const Case cases[] = {
        {12, 99999, 1, "The selected Android vCPU count is unavailable on this Mac"},
        {4, 99999, 1, "The selected Android RAM size is unavailable on this Mac"},
        {4, 6144, 1, "The selected interface scale is unavailable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // The results of the previous row are removed, so that the files found below must come
        // from this attempt.
        QDir(fixture.paths().runtimeProject()).removeRecursively();
        QFile::remove(fixture.paths().overlayAPK(GameEdition::global));
        auto configuration = fixture.configuration();
        configuration.cpuCores = c.cpuCores;
        configuration.memoryMB = c.memoryMB;
        configuration.uiScalePercent = c.uiScale;
        EventLog log;
        try {
            start(*runtime, log, configuration);
            ADD_FAILURE() << "started";
        } catch (const LauncherError &error) {
            EXPECT_EQ(error.kind(), LauncherError::Kind::preflight);
            EXPECT_EQ(error.errorDescription(), c.message);
        }
        // The overlay is there although the start failed, because cores, memory and scale are
        // checked only after the preparation.
        EXPECT_TRUE(QFileInfo::exists(fixture.paths().overlayAPK(GameEdition::global)));
        const QByteArray profile = readFile(fixture.paths().effectsProfile(EffectsQuality::maximum));
        EXPECT_TRUE(profile.contains("[Android_MatchedFragments DeviceProfile]"));
        EXPECT_FALSE(profile.contains("[Android_Codex DeviceProfile]"));
        EXPECT_FALSE(runtime->isRunning());
    }
    // A condition that is never true makes this a plain pause of 200 ms, time for a script started
    // by mistake to create the marker.
    waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(QFileInfo::exists(marker())) << "the script ran";
    qunsetenv("MARKER");
}

TEST_F(RuntimeControllerTest, ChecksBeforeThePreparationFailFirst)
{
    fixture.writeRuntimeScript("exit 0\n");
    auto runtime = fixture.makeController();
    EventLog log;
    auto notReady = fixture.configuration();
    // Without a game entry in the install state, nothing is installed that could match the
    // release.
    notReady.state.games.clear();
    EXPECT_EQ(failureOfStart(*runtime, log, notReady), "The installed TFT version is not supported by this launcher build");
    auto invalid = fixture.configuration();
    invalid.gameRelease.baseSHA256 = "not a digest";
    EXPECT_TRUE(failureOfStart(*runtime, log, invalid).startsWith("Invalid"));
    // Both failures come before any work on disk: neither the runtime project nor the launcher log
    // has been created.
    EXPECT_FALSE(QFileInfo::exists(fixture.paths().runtimeProject())) << "prepared before the checks";
    EXPECT_FALSE(QFileInfo::exists(fixture.paths().launcherLog()));
}

TEST_F(RuntimeControllerTest, TheTableWinsOverTheLaunchersEnvironmentAndTheRestPassesThrough)
{
    fixture.writeRuntimeScript("env > \"$MARKER\"\n");
    qputenv("MARKER", marker().toUtf8());
    // Deliberately differs from the serial the controller sets, so the check below shows which of
    // the two values reaches the script.
    qputenv("TFT_SERIAL", "emulator-5554");
    qputenv("KESTRELYN_UNRELATED_SETTING", "kept as is");
    auto runtime = fixture.makeController();
    EventLog log;
    start(*runtime, log);
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    qunsetenv("TFT_SERIAL");
    qunsetenv("KESTRELYN_UNRELATED_SETTING");
    qunsetenv("MARKER");
    QMap<QString, QString> seen;
    for (const QByteArray &line : readFile(marker()).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Splits at the first equals sign only, so A=b=c gives the value b=c. Lines without a name
        // before the sign are skipped.
        if (equals > 0)
            seen.insert(QString::fromUtf8(line.first(equals)), QString::fromUtf8(line.sliced(equals + 1)));
    }
    EXPECT_EQ(seen.value("TFT_SERIAL"), "emulator-5582");
    EXPECT_EQ(seen.value("KESTRELYN_UNRELATED_SETTING"), "kept as is");
    // The digests handed to the script must describe the files as they are on disk after the
    // preparation, so they are computed again here.
    EXPECT_EQ(seen.value("TFT_ANGLE_OPENGL_APK_SHA256"), SystemServices::sha256(fixture.paths().overlayAPK(GameEdition::global)));
    EXPECT_EQ(seen.value("TFT_ANGLE_OPENGL_PROFILE_SHA256"),
              SystemServices::sha256(fixture.paths().effectsProfile(EffectsQuality::maximum)));
    EXPECT_EQ(seen.value("TFT_ORIGINAL_BASE_APK_SHA256"), fixture.release().baseSHA256);
    // The scale is set in percent but reaches the script as a decimal factor.
    EXPECT_EQ(seen.value("TFT_UI_SCALE"), "1.0");
    EXPECT_TRUE(seen.contains("ADB_MDNS_AUTO_CONNECT"));
    int tableEntries = 0;
    for (const auto &name : seen.keys())
        tableEntries += name.startsWith("TFT_") || name.startsWith("MVK_CONFIG_") || name == "ANDROID_ADB_SERVER_PORT" ||
                        name == "ADB_MDNS_AUTO_CONNECT";
    // Counts every name with these prefixes, including inherited ones, so a variable of that kind
    // added to or dropped from the table changes this number.
    EXPECT_EQ(tableEntries, 37);
}

TEST_F(RuntimeControllerTest, StopAsksTheEmulatorConsoleThenTerminatesTheScript)
{
    const SimulatorHome home = SimulatorHome::forSdk(fixture.paths().sdk());
    fixture.installDevice();
    // Preparing the device may already have logged such commands, so later checks count from this
    // value.
    const int killsBefore = home.journalCount("adb", {"-s", "emulator-5582", "emu", "kill"});
    // Exit code 7 can only come from the TERM trap, since the loop never ends by itself. It shows
    // that the script was asked to end and not killed.
    fixture.writeRuntimeScript("trap 'exit 7' TERM\nprintf '{\"event\":\"booting\"}\\n'\n"
                               "while :; do sleep 0.05; done\n");
    auto runtime = fixture.makeController();
    runtime->stop(); // nothing runs: no adb command
    EventLog log;
    start(*runtime, log);
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::booting); }));
    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    EXPECT_EQ(log.events.last().code, 7);
    // The console command may be logged later than the script's exit, so the count is waited for.
    EXPECT_TRUE(waitUntil([&] { return home.journalCount("adb", {"-s", "emulator-5582", "emu", "kill"}) == killsBefore + 1; }));
    runtime->stop(); // after the exit: nothing more
    // A pause, so that an extra console command would have time to reach the journal before the
    // count is checked again.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(home.journalCount("adb", {"-s", "emulator-5582", "emu", "kill"}), killsBefore + 1);
    EXPECT_EQ(log.events.size(), 2);
}

TEST_F(RuntimeControllerTest, AScriptThatIgnoresTheRequestIsKilledWithWhatItStarted)
{
    // An ignored signal stays ignored in child processes, so the sleep survives TERM as well. Its
    // process id is written before booting is printed, so it can be read as soon as that event
    // arrives.
    fixture.writeRuntimeScript("trap '' TERM\nsleep 300 &\necho $! > \"$MARKER\"\n"
                               "printf '{\"event\":\"booting\"}\\n'\nwhile :; do sleep 0.05; done\n");
    qputenv("MARKER", marker().toUtf8());
    auto runtime = fixture.makeController();
    RuntimeStopTimeouts quick;
    // Shortens the time between the request to end and the kill, so the test need not sit through
    // the default.
    quick.scriptGrace = 500ms;
    runtime->setStopTimeouts(quick);
    EventLog log;
    start(*runtime, log);
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::booting); }));
    // Taken while the script runs, because it is needed after the session has ended.
    const qint64 script = runtime->scriptProcessID();
    const qint64 child = readFile(marker()).trimmed().toLongLong();
    ASSERT_TRUE(processIsAlive(child));
    runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    // A script ended by a signal reports the signal's number as its code, here 9 for SIGKILL.
    EXPECT_EQ(log.events.last().code, SIGKILL);
    EXPECT_FALSE(processIsAlive(script));
    // The child is not the controller's own process and may disappear slightly later than the
    // script, hence the short wait.
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(child); }, 2s));
    qunsetenv("MARKER");
}

TEST_F(RuntimeControllerTest, FloodsOfTextBadBytesAndHugeLinesLeaveTheSessionAlive)
{
    // 8 MB of free text, a line that is not UTF-8, then a 1 MB line without a line feed that
    // is finished later; the event after it still arrives and the script keeps running.
    fixture.writeRuntimeScript(
        "i=0\nline=$(printf '%0100d' 0)\n"
        "yes \"$line\" | head -c 8000000\n"
        "printf '{\"event\":\"error\",\"message\":\"\\377\\376\"}\\n'\n"
        "head -c 1048576 /dev/zero | tr '\\0' x\n"
        "sleep 0.2\n"
        "printf 'tail of the long line\\n{\"event\":\"ready\"}\\n'\n"
        "while [ ! -e \"$MARKER\" ]; do sleep 0.05; done\n");
    qputenv("MARKER", marker().toUtf8());
    auto runtime = fixture.makeController();
    EventLog log;
    start(*runtime, log);
    // The longer limit leaves time to read about 9 MB of output before the ready line.
    ASSERT_TRUE(waitUntil([&] { return log.has(Kind::ready); }, 60s));
    EXPECT_TRUE(runtime->isRunning());
    // The free text, the line with the bad bytes and the long line give no event at all, not even
    // an error.
    EXPECT_EQ(log.kinds(), QList<Kind>{Kind::ready});
    writeFile(marker(), "done");
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    // The 1 MB piece and its later tail are one line, so the drop is logged once and reading
    // resumes after the tail's line feed.
    EXPECT_EQ(readFile(fixture.paths().launcherLog()).count("Dropped a runtime script output line"), 1);
    qunsetenv("MARKER");
}

TEST_F(RuntimeControllerTest, StoppedStillArrivesWhenTheControllerIsGone)
{
    fixture.writeRuntimeScript("printf '{\"event\":\"booting\"}\\n'\nsleep 0.3\nexit 5\n");
    auto runtime = fixture.makeController();
    EventLog log;
    start(*runtime, log);
    // Destroys the controller while the script still sleeps. Code 5 below shows that the script
    // ran to its own end and that its exit was still reported.
    runtime.reset();
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    EXPECT_EQ(log.events.last().code, 5);
}

TEST_F(RuntimeControllerTest, ALaunchFailureLeavesTheControllerStartable)
{
    // Removing the file first matters: writing over the old one would keep its executable
    // permission, and the launch would not fail.
    QFile::remove(fixture.paths().runtimeHelper());
    writeFile(fixture.paths().runtimeHelper(), "not executable");
    auto runtime = fixture.makeController();
    EventLog log;
    EXPECT_THROW(start(*runtime, log), SystemError);
    EXPECT_FALSE(runtime->isRunning());
    fixture.writeRuntimeScript("exit 0\n");
    start(*runtime, log);
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    // The failed launch sent no event; the single one is the stopped of the second start.
    EXPECT_EQ(log.events.size(), 1);
}

TEST_F(RuntimeControllerTest, AdapterProbesLaunchesAndRefusesIPadConfigurations)
{
    fixture.writeRuntimeScript("printf '{\"event\":\"booting\"}\\n'\n");
    AndroidRuntimeControllerAdapter adapter(fixture.makeController());
    EXPECT_EQ(adapter.kind(), GameRuntimeKind::androidEmulator);
    const auto ipad = RuntimeLaunchConfiguration::nativeIPad(nullptr);
    // Probe reports a problem as a result, while launch below throws an error with the same text.
    EXPECT_EQ(adapter.probe(ipad), RuntimeProbeResult::unavailable("Invalid Android runtime configuration"));
    auto notReady = fixture.configuration();
    // The game entry is still present, but a stage before ready is enough to refuse the launch.
    notReady.state.stage = InstallStage::sdkInstalled;
    EXPECT_EQ(adapter.probe(RuntimeLaunchConfiguration::android(notReady)),
              RuntimeProbeResult::unavailable("The installed TFT version is not supported by this launcher build"));
    EXPECT_EQ(adapter.probe(RuntimeLaunchConfiguration::android(fixture.configuration())), RuntimeProbeResult::ready());

    EventLog log;
    try {
        adapter.launch(ipad, log.handler());
        ADD_FAILURE() << "launched";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error, LauncherError::process("Invalid Android runtime configuration"));
    }
    // Neither the probes, even the one that answered ready, nor the refused launch prepared
    // anything on disk.
    EXPECT_FALSE(QFileInfo::exists(fixture.paths().runtimeProject()));
    EXPECT_EQ(failureOf([&] { adapter.launch(RuntimeLaunchConfiguration::android(notReady), log.handler()); }),
              "The installed TFT version is not supported by this launcher build");

    adapter.launch(RuntimeLaunchConfiguration::android(fixture.configuration()), log.handler());
    // The script ends right after its only line, so the session may already be over here; either
    // state is correct.
    EXPECT_TRUE(adapter.isRunning() || log.stopped());
    ASSERT_TRUE(waitUntil([&] { return log.stopped(); }));
    EXPECT_EQ(log.kinds(), (QList<Kind>{Kind::booting, Kind::stopped}));
    EXPECT_FALSE(adapter.isRunning());
    adapter.shutdown(); // harmless when nothing runs
}
