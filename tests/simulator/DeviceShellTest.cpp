/*
 * Drives a simulated Android device through adb and checks its answers, exit codes and files
 * against what the simulator itself reports. The fixture boots the emulator and installs the game
 * before each test body, and stops the emulator afterwards. Tests steer the game through m_home,
 * by choosing its activity or cueing an exit, then look at it from the other side with pidof,
 * dumpsys, logcat and /proc, so both views have to agree. Changes to the game arrive with a delay,
 * so they are polled with waitUntil rather than read once. The last test compares whole answers
 * with recorded samples.
 */
#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");
const QString component = package + QStringLiteral("/com.epicgames.unreal.GameActivity");

// A booted device with the game installed.
class DeviceShell : public AndroidSimulator {
protected:
    // The order matters: the install needs a booted device, and the base class has to be set up
    // before its helpers are used. A failed ASSERT here makes GoogleTest skip the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        AndroidSimulator::SetUp();
        release = fixtureGame(package);
        startEmulator(true);
        ASSERT_TRUE(waitForState(true));
        ASSERT_TRUE(adb(QStringList{"install-multiple", "-r"} + apkPaths(release)).exit.succeeded());
        // Set before any test launches the game, so that the short start time applies to the first
        // launch.
        m_home->setGameStartSeconds(0.05);
    }
    // The emulator is stopped first, while the base fixture that tracks it is still set up.
    void TearDown() override
    {
        killEmulator();
        AndroidSimulator::TearDown();
    }
    // Filled in by SetUp; its APK paths also serve as a real file for the push test.
    GameRelease release;
};
}

TEST_F(DeviceShell, RunsShellStringsWithPipesSubstitutionsAndTheDevicesFiles)
{
    // What a later service sends: a multi-line script with pipes, $(...) and /proc.
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", component}).exit.succeeded());
    // Exit status 3 marks a game that is not running, so a failure there differs from a failed
    // command later on. The state is the third space-separated field of /proc/PID/stat: in "1234
    // (name) S 1" it is "S". This works because the process name in the second field holds no
    // space.
    const QString script = "p=$(pidof " + package + ")\n"
                           "[ -n \"$p\" ] || exit 3\n"
                           "state=$(cut -d ' ' -f 3 /proc/$p/stat)\n"
                           "log=/sdcard/Android/data/" + package + "/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log\n"
                           "echo \"pid=$p state=$state lines=$(grep -c . \"$log\")\"\n"
                           "dumpsys activity activities | grep -m 1 -F '  ResumedActivity: ' | sed 's/.* u0 //; s/ t[0-9]*}$//'\n"
                           "getprop ro.build.version.sdk; id -u\n"
                           "echo $(ls /data/app/~~sim==/ | wc -l) package\n";
    const ToolResult result = adb({"shell", script});
    ASSERT_TRUE(result.exit.succeeded()) << result;
    // One entry per output line, so the indexes below follow the order of the script's commands.
    const QList<QByteArray> lines = result.out.split('\n');
    const qint64 game = m_home->gameProcessID(package);
    ASSERT_GT(game, 0);
    const QByteArray first = lines.value(0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("pid=%1 state=").arg(game).toUtf8())) << result;
    EXPECT_TRUE(first.contains("state=S") || first.contains("state=R")) << result; // alive, not a zombie
    // The 6 skips "lines=" itself. toInt gives 0 for text that is not a number, so a malformed
    // count fails too.
    EXPECT_GT(first.mid(first.indexOf("lines=") + 6).toInt(), 3) << result;
    // The sed call removes everything up to " u0 " and the closing " t", task number and brace, so
    // "... u0 pkg/cls t12}" becomes "pkg/cls".
    EXPECT_EQ(lines.value(1), component.toUtf8());
    EXPECT_EQ(lines.value(2), "36");
    // 2000 is the user ID of Android's shell user, so the script did not run as root.
    EXPECT_EQ(lines.value(3), "2000");
    EXPECT_EQ(lines.value(4), "1 package");
    // The device's exit status passes through adb.
    EXPECT_EQ(adb({"shell", "exit 7"}).exit.code, 7);
    // Its files are the home's: nothing outside /sdcard and /data is writable for adb push.
    EXPECT_TRUE(QFileInfo::exists(m_home->gameLog(package)));
    const ToolResult push = adb({"push", apkPaths(release).value(0), "/system/base.apk"});
    EXPECT_EQ(push.exit.code, 1);
    EXPECT_TRUE((push.out + push.err).contains("Read-only file system")) << push; // adb says it on standard output
}

TEST_F(DeviceShell, AShellFedOnStandardInputRunsEachLineAsItArrives)
{
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> android = androidEnvironment();
    for (auto it = android.cbegin(); it != android.cend(); ++it)
        environment.insert(it.key(), it.value());
    // The child gets the test's own environment with the Android entries laid over it; insert
    // replaces a variable that is already there.
    shell.setProcessEnvironment(environment);
    // Server port and serial are spelled out because this process is started directly. With no
    // command after "shell", adb reads lines from standard input until the channel closes.
    shell.start(m_paths->adb(), {"-P", "5038", "-s", "emulator-5582", "shell"});
    ASSERT_TRUE(shell.waitForStarted());

    // Each answer arrives while the shell still waits for the next line.
    shell.write("getprop sys.boot_completed\n");
    // The byte counts are the lengths of the expected answers with their line feeds: 2 for "1\n",
    // 7 for "tapped\n" and 8 for "dragged\n". The exact comparison that follows catches extra
    // output that has arrived by then.
    ASSERT_TRUE(waitUntil([&] { return shell.bytesAvailable() >= 2; }, 10s));
    EXPECT_EQ(shell.readAll(), "1\n");
    // The echo is a marker: the shell runs lines in order, so once "tapped" arrives the tap has
    // finished and can be looked up in the journal.
    shell.write("input tap 640 360\necho tapped\n");
    ASSERT_TRUE(waitUntil([&] { return shell.bytesAvailable() >= 7; }, 10s));
    EXPECT_EQ(shell.readAll(), "tapped\n");
    EXPECT_EQ(shell.state(), QProcess::Running);
    EXPECT_TRUE(m_home->deviceJournal().contains(QStringList({"input", "tap", "640", "360"})));

    // A drag made of touch events, as one line with pauses between its steps.
    shell.write("input motionevent DOWN 40 846; sleep 0.08; input motionevent MOVE 1560 846; "
                "input motionevent UP 1560 846\necho dragged\n");
    ASSERT_TRUE(waitUntil([&] { return shell.bytesAvailable() >= 8; }, 10s));
    EXPECT_EQ(shell.readAll(), "dragged\n");
    const QList<QStringList> journal = m_home->deviceJournal();
    const qsizetype down = journal.indexOf(QStringList({"input", "motionevent", "DOWN", "40", "846"}));
    // Stops the test if the DOWN event is missing: indexOf would give -1, and down + 1 would then
    // read the journal's first entry.
    ASSERT_GE(down, 0);
    // MOVE and UP must follow DOWN directly, so neither the pause nor any other entry may appear
    // between the steps.
    EXPECT_EQ(journal.value(down + 1), QStringList({"input", "motionevent", "MOVE", "1560", "846"}));
    EXPECT_EQ(journal.value(down + 2), QStringList({"input", "motionevent", "UP", "1560", "846"}));

    shell.write("input swipe 10 20 30 40 250\nexit 4\n");
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(10000));
    // The status of the shell's own "exit 4" becomes adb's exit code, also for a shell fed by
    // lines.
    EXPECT_EQ(shell.exitCode(), 4);
    EXPECT_TRUE(m_home->deviceJournal().contains(QStringList({"input", "swipe", "10", "20", "30", "40", "250"})));
    // Wrong input is refused as the device's input tool refuses it.
    for (const QStringList &wrong : {QStringList{"tap", "x", "1"}, QStringList{"motionevent", "PRESS", "1", "2"},
                                     QStringList{"motionevent", "DOWN", "1"}, QStringList{"motionevent"},
                                     QStringList{"motionevent", "UP", "1", "y"}})
        EXPECT_EQ(adb(QStringList{"shell", "input"} + wrong).exit.code, 1) << wrong.join(' ').toStdString();
    // Accepted variants: an input source before the command, an action in lower case, and a
    // display option before the command.
    for (const QStringList &right : {QStringList{"touchscreen", "tap", "5", "6"}, QStringList{"motionevent", "cancel", "0", "0"},
                                     QStringList{"-d", "0", "motionevent", "MOVE", "7", "8"}})
        EXPECT_EQ(adb(QStringList{"shell", "input"} + right).exit.code, 0) << right.join(' ').toStdString();
}

TEST_F(DeviceShell, TheTopResumedActivityFollowsTheGameBetweenSignInAndGameplay)
{
    // Asks the device anew on each call, so it can be polled. Trimming removes the indentation,
    // which the startsWith check below depends on.
    const auto topResumed = [&] {
        return adb({"shell", "dumpsys activity activities | grep -m 1 'topResumedActivity='"}).out.trimmed();
    };
    // Nothing of the game's in front yet: the home screen is.
    EXPECT_TRUE(topResumed().contains(" u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity t1}"))
        << topResumed().toStdString();
    // Chosen before the launch, so the game opens on the sign-in page and its "Displayed" line
    // comes first in the log.
    m_home->setGameActivity(SimulatorHome::signInActivity());
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", component}).exit.succeeded());
    const QByteArray signIn = package.toUtf8() + '/' + SimulatorHome::signInActivity().toUtf8();
    EXPECT_TRUE(topResumed().startsWith("topResumedActivity=ActivityRecord{")) << topResumed().toStdString();
    EXPECT_TRUE(topResumed().contains(" u0 " + signIn + " t")) << topResumed().toStdString();

    m_home->setGameActivity(SimulatorHome::gameplayActivity());
    // The game is not launched again; the running one changes its page, which may take a moment.
    EXPECT_TRUE(waitUntil([&] { return topResumed().contains(" u0 " + component.toUtf8() + " t"); }, 5s))
        << topResumed().toStdString();
    // The same process shows both pages; the log buffer says what was displayed, in order.
    const QByteArray log = adb({"shell", "logcat", "-d"}).out;
    // A missing gameplay line gives -1 and fails here; a missing sign-in line is caught by the
    // next check.
    EXPECT_LT(log.indexOf("Displayed " + signIn), log.indexOf("Displayed " + component.toUtf8())) << log.toStdString();
    // Brief lines pad a short tag to eight columns and the pid to five.
    EXPECT_TRUE(log.contains("I/ActivityTaskManager(  631): Displayed " + signIn + " for user 0: +")) << log.toStdString();
    // The field width of 5 pads the pid on the left: 631 becomes "  631", while a pid of five or
    // more digits stays as it is.
    EXPECT_TRUE(log.contains(QStringLiteral("I/UE4     (%1): Starting ").arg(m_home->gameProcessID(package), 5).toUtf8()))
        << log.toStdString();
    EXPECT_EQ(adb({"shell", "pidof", package}).out.trimmed().toLongLong(), m_home->gameProcessID(package));
}

TEST_F(DeviceShell, TheGameIsARealProcessThatEndsOnCueOrWithTheEmulator)
{
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", component}).exit.succeeded());
    qint64 game = m_home->gameProcessID(package);
    ASSERT_GT(game, 0);
    // The kernel ends each argument in cmdline with a NUL byte, so the package name must be the
    // only argument.
    EXPECT_EQ(readFile(QStringLiteral("/proc/%1/cmdline").arg(game)), package.toUtf8() + '\0');
    EXPECT_EQ(adb({"shell", "pidof", package}).out, QByteArray::number(game) + "\n");
    // A second start finds the game running and only brings it forward; no second process is
    // expected.
    EXPECT_TRUE(adb({"shell", "am", "start", "-n", component}).out.contains("brought to the front"));

    m_home->cueGame("exit");
    // gameProcessID gives 0 once no game is running.
    EXPECT_TRUE(waitUntil([&] { return m_home->gameProcessID(package) == 0; }, 5s));
    EXPECT_EQ(adb({"shell", "pidof", package}).exit.code, 1);
    const QByteArray afterExit = adb({"shell", "dumpsys", "activity", "activities"}).out;
    EXPECT_FALSE(afterExit.contains(package.toUtf8() + "/")) << afterExit.toStdString();
    // With the game gone, the home screen must be the resumed activity again.
    EXPECT_TRUE(afterExit.contains("  ResumedActivity: ActivityRecord{74120583 u0 com.google.android.apps.nexuslauncher/"));
    EXPECT_TRUE(readFile(m_home->gameLog(package)).contains("LogExit: Exiting."));

    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", component}).exit.succeeded());
    // The second launch is a new process, so the old ID must not be reused below.
    game = m_home->gameProcessID(package);
    ASSERT_GT(game, 0);
    ::kill(pid_t(m_emulator->pid()), SIGKILL); // a device that dies takes its processes with it
    m_emulator->wait();
    // The game counts as ended when its stat file is gone or shows it as a zombie, dead but not
    // yet reaped, as in "1234 (name) Z". Looking for the bracket as well ties the Z to the state
    // field.
    EXPECT_TRUE(waitUntil([&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(game));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z");
    }, 5s));
    startEmulator(false);
    // A fresh emulator has to boot after the killed one, so nothing left behind may block it.
    ASSERT_TRUE(waitForState(true));
}

namespace {
// The lines of `text` that start with one of `prefixes`, in order; layer ids and parents
// (which differ with each game process) written as '#'.
QList<QByteArray> linesStartingWith(const QByteArray &text, const QList<QByteArray> &prefixes)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        // The test is made on the unchanged line, indentation included, so "    Resumed: " and "
        // ResumedActivity: " stay distinct.
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QByteArray &p) { return line.startsWith(p); }))
            continue;
        // Keeps the captured prefix and replaces the digits: "parentId=57" becomes "parentId=#"
        // and "#12" becomes "##". Display and Hist numbers are masked in the same way.
        lines << QString::fromUtf8(line).replace(QRegularExpression(QStringLiteral("(#|parentId=)[0-9]+")), QStringLiteral("\\1#")).toUtf8();
    }
    return lines;
}
}

// The device answers in the shapes of the Android 36 samples in tests/fixtures/android.
TEST_F(DeviceShell, TheDevicesAnswersHaveTheShapesOfTheAndroid36Samples)
{
    const QList<QByteArray> activityLines{"ACTIVITY MANAGER ACTIVITIES", "Display #", "    topResumedActivity=",
                                          "    * Hist  #", "      state=", "    Resumed: ", "  ResumedActivity: "};
    const auto activities = [&] { return adb({"shell", "dumpsys activity activities"}).out; };
    // Guards the comparisons below: if the prefixes matched nothing, two empty lists would be
    // equal and prove nothing.
    ASSERT_EQ(linesStartingWith(androidFixture("activity-activities-sign-in.txt"), activityLines).size(), 11);
    // This has to come before the launch, since the sample shows a device without the game.
    EXPECT_EQ(linesStartingWith(activities(), activityLines),
              linesStartingWith(androidFixture("activity-activities-no-game.txt"), activityLines));

    const struct {
        QStringList arguments;
        const char *sample;
    } answers[] = {
        {{"devices"}, "adb-devices.txt"},
        {{"shell", "getprop", "sys.boot_completed"}, "getprop-sys.boot_completed.txt"},
        {{"shell", "getprop", "ro.build.version.sdk"}, "getprop-ro.build.version.sdk.txt"},
        {{"shell", "getprop", "kestrelyn.no.such.property"}, "getprop-unset.txt"},
        {{"shell", "pidof", "com.example.not.running"}, "empty.txt"},
    };
    // These answers hold no varying part, so they are compared byte for byte, line feeds included.
    for (const auto &answer : answers)
        EXPECT_EQ(adb(answer.arguments).out, androidFixture(answer.sample)) << answer.sample;
    // With tcp:0 adb picks a free port and prints it, so only the shape of the answer can be
    // compared.
    const QRegularExpression port(QStringLiteral("^[0-9]+\n$"));
    EXPECT_TRUE(port.match(QString::fromUtf8(androidFixture("adb-forward-tcp-0.txt"))).hasMatch());
    const ToolResult forward = adb({"forward", "tcp:0", "localabstract:webview_devtools_remote_1"});
    EXPECT_TRUE(port.match(QString::fromUtf8(forward.out)).hasMatch()) << forward;
    adb({"forward", "--remove-all"});

    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", component}).exit.succeeded());
    EXPECT_EQ(linesStartingWith(activities(), activityLines),
              linesStartingWith(androidFixture("activity-activities-game.txt"), activityLines));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\n$")).match(QString::fromUtf8(adb({"shell", "pidof", package}).out)).hasMatch());
    // The process can exist before its layers do, so the list is compared only after a BLAST layer
    // has appeared.
    ASSERT_TRUE(waitUntil([&] { return m_home->gameProcessID(package) > 0 && adb({"shell", "dumpsys SurfaceFlinger --list"}).out.contains("(BLAST)"); }, 5s));
    const QList<QByteArray> layerLines{"RequestedLayerState{"};
    EXPECT_EQ(linesStartingWith(adb({"shell", "dumpsys SurfaceFlinger --list"}).out, layerLines),
              linesStartingWith(androidFixture("surfaceflinger-list-game.txt"), layerLines));

    m_home->setGameActivity(SimulatorHome::signInActivity());
    // Waits for the sign-in page to be resumed, because the comparison below reads the device just
    // once.
    EXPECT_TRUE(waitUntil([&] { return activities().contains("  ResumedActivity: ActivityRecord{181904455 "); }, 5s));
    EXPECT_EQ(linesStartingWith(activities(), activityLines),
              linesStartingWith(androidFixture("activity-activities-sign-in.txt"), activityLines));
}
