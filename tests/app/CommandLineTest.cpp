/*
 * Runs the launcher as a separate process and judges it by what a user or script would see: exit
 * code, both output streams, and the files and processes it leaves. The CommandLine fixture builds
 * an app bundle and a simulated release in a temporary folder, and its run() and
 * playUntilUpThenSignal() start the launcher there, either alone or inside a simulator world that
 * serves the release. Within a test the commands share one data folder and one settings folder, so
 * later steps build on what earlier ones installed or stored. Two tests start several launchers at
 * once to check who may own the data folder and whose emulator gets stopped. One test runs the API
 * tool instead and needs no bundle.
 */
#include "FileOperations.h"
#include "InstallState.h"
#include "LauncherL10n.h"
#include "KestrelynIdentity.h"
#include "LauncherPaths.h"
#include "SimulatedRelease.h"
#include "SimulatedSdk.h"
#include "SimulatorHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace testsupport;

namespace {
struct Outcome {
    // Stays -1 for a process that ended through a signal, a value no normal exit can give.
    int exitCode = -1;
    QString out, err;
};

// A bundle around a copy of the launcher, shipping a simulated release whose archives
// the simulator's world serves.
class CommandLine : public ::testing::Test {
protected:
    // The game is made first, inside the bundle, because the simulated release is built from its
    // description. That release's manifest is then written both to the release folder and into the
    // bundle, so what the launcher expects and what the world serves agree; changing only one of
    // them would break the installations.
    void SetUp() override
    {
        const QString resources = contents() + "/Resources";
        const GameRelease game = makeFixtureGame(resources + "/Game", "com.riotgames.league.teamfighttactics");
        FileOperations::copyItem(sourceDir() + "/resources/RuntimeTemplate", resources + "/RuntimeTemplate");
        // Written after the template was copied, so the copy cannot replace this script, which
        // does nothing and succeeds.
        writeFile(resources + "/RuntimeTemplate/run-tft-angle-opengl.command", "#!/bin/sh\n", true);
        writeFile(resources + "/launcher-runtime.command",
                  readFile(sourceDir() + "/tests/model/runtime-script-standin.sh"), true);
        writeFile(contents() + "/Helpers/Kestrelyn Game Host.app/Contents/Info.plist", "<plist/>");
        FileOperations::copyItem(sourceDir() + "/resources/QEMU-Hypervisor.entitlements",
                                 resources + "/QEMU-Hypervisor.entitlements");
        FileOperations::copyItem(sourceDir() + "/resources/Localizable", resources + "/Localizable");
        const SimulatedRelease release = makeSimulatedRelease(releaseFolder(), game);
        writeFile(releaseFolder() + "/release-manifest.json", release.manifest.encode());
        writeFile(resources + "/release-manifest.json", release.manifest.encode());
        FileOperations::createDirectory(contents() + "/MacOS");
        // The launcher has to run from inside this bundle, because it reads the Resources folder
        // next to it; InvalidResourcesAreFatal depends on that.
        FileOperations::copyItem(KESTRELYN_EXECUTABLE, executable());
    }

    QString contents() const { return dir.filePath("Kestrelyn.app/Contents"); }
    QString executable() const { return contents() + "/MacOS/Kestrelyn"; }
    QString releaseFolder() const { return dir.filePath("release"); }
    // Not created by SetUp(), so a test can conclude from its absence that a command wrote
    // nothing.
    QString dataRoot() const { return dir.filePath("data"); }
    QString worldFolder() const { return dir.filePath("world"); }

    // The launcher with `arguments`, inside the world unless `alone`.
    Outcome run(const QStringList &arguments, bool alone = false) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        if (alone)
            process.start(executable(), arguments);
        else
            process.start(KESTRELYN_SIMULATOR_WORLD, QStringList{releaseFolder(), worldFolder(), "--", executable()} + arguments);
        // An expectation and not an assertion, since a function that returns a value cannot use
        // ASSERT; the caller still gets an Outcome to compare.
        EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(' ').toStdString();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // Redirects everything the launcher would otherwise take from the user's session, namely data,
    // settings, runtime folder and tools, into the test's folders. All ways of starting the
    // launcher in these tests go through here.
    QProcessEnvironment environment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTRELYN_DATA_ROOT", dataRoot());
        // Tests that prepare user defaults write them below this same folder, so the two paths
        // must change together.
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        // A desktop session has one; play's badge runs a GUI application, which asks for it.
        const QString runtime = dir.filePath("runtime");
        QDir().mkpath(runtime);
        // Access for the owner alone is what the XDG specification demands of a runtime folder.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("KESTRELYN_TOOL_DIR", KESTRELYN_SIMULATOR_HOST_TOOLS);
        // curl looks in this folder for its .curlrc; without the variable, personal settings kept
        // there cannot change a download.
        environment.remove("CURL_HOME");
        return environment;
    }

    // Starts `play` (inside the world unless `alone`), waits until the game is up, sends
    // `signal` and returns what the session printed.
    Outcome playUntilUpThenSignal(const QStringList &options, bool alone, int signal) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        const QStringList words = QStringList{"play"} + options;
        if (alone)
            process.start(executable(), words);
        else
            process.start(KESTRELYN_SIMULATOR_WORLD, QStringList{releaseFolder(), worldFolder(), "--", executable()} + words);
        // Reading takes the output out of the process, so it is gathered here piece by piece; a
        // marker that arrives split over two reads is still found.
        QByteArray out;
        const bool up = waitUntil([&] {
            out += process.readAllStandardOutput();
            // The first text is what `--json` prints, the second is the plain form.
            return out.contains("\"mode\":\"playing\"") || out.contains("playing: TFT is open");
        }, std::chrono::seconds(60));
        // Only an expectation, so that the signal below is sent even when the game did not come up
        // and the launcher is told to end.
        EXPECT_TRUE(up) << out.toStdString() << process.readAllStandardError().toStdString();
        ::kill(pid_t(process.processId()), signal);
        EXPECT_TRUE(process.waitForFinished(30000));
        // Fetches what was printed between the signal and the exit, which is the part that shows
        // the game being stopped.
        out += process.readAllStandardOutput();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(out),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Processes whose command line mentions the test's folder (nginx of the world, emulators).
    QStringList processesOfTheTest() const
    {
        // Goes through /proc and matches on the temporary folder's path. That path is unique to
        // this test, so launchers and emulators of other runs on the same machine do not show up
        // here.
        QStringList found;
        const QString me = QString::number(QCoreApplication::applicationPid());
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!pid.front().isDigit() || pid == me)
                continue;
            // The kernel separates the arguments with NUL bytes; as spaces they can be printed in
            // a failure message.
            const QByteArray commandLine = readFile("/proc/" + pid + "/cmdline").replace('\0', ' ');
            if (commandLine.contains(dir.path().toUtf8()))
                found << pid + ": " + QString::fromUtf8(commandLine);
        }
        return found;
    }

    // GoogleTest creates a new fixture object for each test, so each one gets its own folder,
    // which is deleted with the object.
    QTemporaryDir dir;
};
}

TEST_F(CommandLine, UsageErrorsExitWithTwoAndTheUsage)
{
    // In turn: an unknown verb, a reset without its confirmation, an unknown edition, an option
    // belonging to another verb, and an option without its value.
    for (const QStringList &words : {QStringList{"bogus"}, QStringList{"reset"}, QStringList{"install", "--edition", "mars"},
                                     QStringList{"status", "--yes"}, QStringList{"install", "--edition"}}) {
        const Outcome result = run(words, true);
        EXPECT_EQ(result.exitCode, 2) << words.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains("usage: Kestrelyn status [--json]")) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(dataRoot())) << "a usage error touches nothing";
}

TEST_F(CommandLine, KeymapChangesTheHotkeysAndSaysWhyAKeyIsRefused)
{
    struct Case {
        QStringList words;
        int exitCode;
        QString out, err;
    };
    // The table expected once reroll has moved from D to R; the cases below are compared with it
    // more than once.
    const QString changed = "shop\tSpace\nreroll\tR\nbuyXP\tF\nsellUnit\tE\ntoggleItemsAndTraits\tTab\n"
                            "togglePlayersAndDamage\tV\n";
    // The order matters, because each command works on the settings the previous ones left. The
    // four refusals in the middle must change nothing: the `off` case after them expects `changed`
    // with a single line altered, and `reset` then has to bring back both D for reroll and V for
    // the last action.
    const Case cases[] = {
        {{"keymap", "show"}, 0, "shop\tSpace\nreroll\tD\nbuyXP\tF\nsellUnit\tE\ntoggleItemsAndTraits\tTab\n"
                                "togglePlayersAndDamage\tV\n", ""},
        {{"keymap", "set", "reroll", "r"}, 0, changed, ""},
        {{"keymap", "show"}, 0, changed, ""},
        {{"keymap", "set", "buyXP", "R"}, 1, "", "R already triggers reroll.\n"},
        {{"keymap", "set", "shop", "Escape"}, 1, "", "Escape is kept for the window and the system; choose another key.\n"},
        {{"keymap", "set", "shop", "Hyper"}, 1, "", "There is no key named \"Hyper\" (for example R, Space, Tab or F5).\n"},
        {{"keymap", "off", "jump"}, 1, "", "There is no hotkey action named \"jump\".\n"},
        {{"keymap", "off", "togglePlayersAndDamage"}, 0, QString(changed).replace("togglePlayersAndDamage\tV", "togglePlayersAndDamage\toff"), ""},
        {{"keymap", "reset"}, 0, "shop\tSpace\nreroll\tD\nbuyXP\tF\nsellUnit\tE\ntoggleItemsAndTraits\tTab\n"
                                 "togglePlayersAndDamage\tV\n", ""},
    };
    for (const Case &c : cases) {
        const Outcome result = run(c.words, true);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.words.join(' ').toStdString() << ": " << result.err.toStdString();
        EXPECT_EQ(result.out, c.out) << c.words.join(' ').toStdString();
        EXPECT_EQ(result.err, c.err) << c.words.join(' ').toStdString();
    }
    // Malformed commands exit with 2 and the usage, unlike the well-formed but refused ones above,
    // which exit with 1 and a reason.
    for (const QStringList &words : {QStringList{"keymap"}, QStringList{"keymap", "set", "reroll"},
                                     QStringList{"keymap", "show", "all"}, QStringList{"keymap", "swap"}}) {
        const Outcome result = run(words, true);
        EXPECT_EQ(result.exitCode, 2) << words.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains("Kestrelyn keymap show | set ACTION KEY | off ACTION | reset")) << result.err.toStdString();
    }
}

TEST_F(CommandLine, InvalidResourcesAreFatal)
{
    // Valid JSON up to the point where it breaks off, so the failure comes from parsing and not
    // from a missing file.
    writeFile(contents() + "/Resources/release-manifest.json", "{\"schemaVersion\": 1,");
    const Outcome result = run({"status"}, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.startsWith("Launcher resources are invalid: ")) << result.err.toStdString();
}

TEST_F(CommandLine, InstallNeedsTheAgreementThenInstallsResetsAndLeavesNothingRunning)
{
    const Outcome refused = run({"install"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("Accept the Android SDK License Agreement before installing.")) << refused.err.toStdString();
    // The refusal has to come before any download starts.
    EXPECT_FALSE(QFileInfo::exists(dataRoot() + "/downloads"));

    const Outcome installed = run({"install", "--accept-license"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString() << installed.out.toStdString();
    const QStringList lines = installed.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 3);
    EXPECT_TRUE(lines.first().contains("  0%  Installing\u2026  [checking]")) << lines.first().toStdString();
    EXPECT_TRUE(installed.out.contains("Extracting emulator\u2026  [extracting]"));
    EXPECT_FALSE(installed.out.contains('\r')) << "no live line when the output is not a terminal";
    EXPECT_EQ(lines.last(), "Ready to play");

    // Status is asked from a new process, so these values must have been stored by the
    // installation and not just held in its memory.
    const Outcome status = run({"status", "--json"});
    ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(status.out.toUtf8()).object();
    EXPECT_EQ(object["mode"].toString(), "ready");
    EXPECT_EQ(object["status"].toString(), "Ready to play");
    EXPECT_EQ(object["installStage"].toString(), "ready");
    EXPECT_EQ(object["installedComponents"].toObject()["emulator"].toString(), "37.1.11");
    EXPECT_EQ(object["selectedEdition"].toString(), "global");
    EXPECT_EQ(object["gameRelease"].toObject()["version"].toString(), "16.4.2-1234567");

    // Run without a world, which shows that status needs no server once the game is installed.
    const Outcome plain = run({"status"}, true);
    EXPECT_TRUE(plain.out.startsWith("Mode: ready\nStatus: Ready to play\n")) << plain.out.toStdString();

    // A world that publishes no feed: the check cannot answer, and says why.
    const Outcome update = run({"update"});
    EXPECT_EQ(update.exitCode, 1) << update.out.toStdString();
    EXPECT_EQ(update.err, "No game update: Could not download Global update information. Check your connection and try again.\n");

    const Outcome reset = run({"reset", "--yes"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err.toStdString();
    EXPECT_TRUE(reset.out.startsWith("Data deleted\n"));
    EXPECT_FALSE(QFileInfo::exists(dataRoot()));

    // Two different searches: the first finds any process whose command line names the folder, the
    // second looks for emulators in particular.
    EXPECT_EQ(processesOfTheTest(), QStringList());
    EXPECT_TRUE(emulatorProcessIDs(dir.path()).isEmpty());
}

TEST_F(CommandLine, APublishedUpdateIsOfferedAndInstalledAndAnOlderReleaseChangesNothing)
{
    const QString package = "com.riotgames.league.teamfighttactics";
    // Changes what the world's feed offers to later `update` runs; an empty option list publishes
    // a newer release and `--older` one that precedes the installed one.
    const auto publish = [&](const QStringList &options) {
        QProcess process;
        process.start(KESTRELYN_PUBLISH_GAME_UPDATE, options + QStringList{releaseFolder(), worldFolder()});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    // The version code in the manifest of the base APK the device holds.
    const auto deviceVersionCode = [&] {
        // Looks at the simulated device directly and not through the launcher, so that a launcher
        // which merely records an update without installing it is caught.
        const QStringList files =
            SimulatorHome::forSdk(LauncherPaths::resolve(dataRoot(), QStringLiteral("/")).sdk()).installedPackageFiles(package);
        // A readable word makes the failed comparison explain itself.
        if (files.isEmpty())
            return QString("not installed");
        // `-p` prints the entry to standard output, so nothing is unpacked to disk.
        const QString manifest = QString::fromUtf8(commandOutput("/usr/bin/unzip", {"-p", files.front(), "AndroidManifest.xml"}));
        return QRegularExpression("android:versionCode=\"(\\d+)\"").match(manifest).captured(1);
    };
    // What the launcher itself believes is installed, joined as in "16.4.2-1234567 1604020".
    // Checking it beside deviceVersionCode() shows whether record and device still agree after
    // each step.
    const auto gameRelease = [&] {
        const Outcome status = run({"status", "--json"}, true);
        EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
        const QJsonObject release = QJsonDocument::fromJson(status.out.toUtf8()).object()["gameRelease"].toObject();
        return release["version"].toString() + " " + QString::number(release["versionCode"].toInteger());
    };
    const Outcome installed = run({"install", "--accept-license"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString();
    ASSERT_EQ(deviceVersionCode(), "1604020");

    // A release older than the installed one is refused by the check; nothing is installed.
    EXPECT_TRUE(publish({"--older"}).startsWith("Published Global 16.4.1-1234557 (versionCode 1604010, older than"));
    // 1604010 is below the installed 1604020. The feed itself is acceptable at this point, as none
    // was accepted before, so the message speaks of the release.
    const Outcome older = run({"update"});
    EXPECT_EQ(older.exitCode, 1) << older.out.toStdString();
    EXPECT_EQ(older.err, "No game update: The Global release is older than the installed game\n");
    EXPECT_EQ(gameRelease(), "16.4.2-1234567 1604020");
    EXPECT_EQ(deviceVersionCode(), "1604020");

    // A newer one: the check offers it, the update installs it on the device.
    const QString published = publish({});
    EXPECT_TRUE(published.startsWith("Published Global 16.4.3-1234577 (versionCode 1604030, newer than")) << published.toStdString();
    const Outcome updated = run({"update"});
    EXPECT_EQ(updated.exitCode, 0) << updated.err.toStdString();
    EXPECT_TRUE(updated.out.contains("Updating TFT \u2014 Global\u2026  [installingGame]")) << updated.out.toStdString();
    EXPECT_TRUE(updated.out.endsWith("\nTFT updated\n")) << updated.out.toStdString();
    const QString log = QString::fromUtf8(readFile(dataRoot() + "/logs/launcher.log"));
    EXPECT_TRUE(log.contains("TFT update available: 16.4.3-1234577 (versionCode 1604030).")) << log.toStdString();
    EXPECT_TRUE(log.contains("Game update check completed: installed 16.4.3-1234577 (versionCode 1604030).")) << log.toStdString();
    EXPECT_EQ(deviceVersionCode(), "1604030");
    EXPECT_EQ(gameRelease(), "16.4.3-1234577 1604030");
    // The plain status shows the version without its build part: 16.4.3 and not 16.4.3-1234577.
    EXPECT_TRUE(run({"status"}, true).out.contains("\nGame: Global \u00B7 16.4.3\n"));
    // The feed is unchanged, and having nothing to install is a success, reported on standard
    // output with exit code 0.
    const Outcome current = run({"update"});
    EXPECT_EQ(current.exitCode, 0) << current.err.toStdString();
    EXPECT_EQ(current.out, "No game update is available.\n");

    // Once a release was accepted from the feed, an older feed is refused before its release is looked at.
    publish({"--older"});
    const Outcome replayed = run({"update"});
    EXPECT_EQ(replayed.exitCode, 1) << replayed.out.toStdString();
    EXPECT_EQ(replayed.err, "No game update: The Global update information is older than the one already accepted\n");
    EXPECT_EQ(gameRelease(), "16.4.3-1234577 1604030");
    EXPECT_EQ(deviceVersionCode(), "1604030");
    EXPECT_EQ(processesOfTheTest(), QStringList());
}

TEST_F(CommandLine, PlayFollowsTheSessionAndStopsTheGameOnASignal)
{
    // Nothing is installed yet, so play must refuse at once and not wait for a game.
    const Outcome refused = run({"play"}, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith("Cannot play: Initial installation required")) << refused.err.toStdString();

    const Outcome installed = run({"install", "--accept-license"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString();

    // Scripts follow the fields as JSON lines; SIGTERM reaches the launcher through the world.
    const Outcome json = playUntilUpThenSignal({"--json"}, false, SIGTERM);
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    // Not every line carries every field, so each list collects a field only where it appears.
    // Comparing the whole mode list also catches a skipped, repeated or reordered state.
    QStringList modes;
    QStringList hotkeyStatuses;
    const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        // Each line has to be a JSON object by itself; a plain message mixed into the stream would
        // fail here.
        ASSERT_FALSE(object.isEmpty()) << line.toStdString();
        if (object.contains("mode"))
            modes << object["mode"].toString();
        if (object.contains("hotkeyStatus"))
            hotkeyStatuses << object["hotkeyStatus"].toString();
    }
    EXPECT_EQ(modes, (QStringList{"ready", "launching", "playing", "stopping", "ready"}));
    EXPECT_EQ(hotkeyStatuses, QStringList{"permissionRequired"});
    const QJsonObject last = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_EQ(last["status"].toString(), "Emulator closed");

    // Ctrl-C on a terminal: SIGINT to the launcher itself; plain lines.
    const Outcome plain = playUntilUpThenSignal({}, true, SIGINT);
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.startsWith("ready: Ready to play")) << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains("playing: TFT is open \u2014 Space \u2014 shop")) << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains("\nstopping: Stopping emulator\u2026")) << plain.out.toStdString();
    // Stopping through a signal must take the full way down, including the restoring of what play
    // had changed, and still count as success.
    EXPECT_TRUE(plain.out.endsWith("ready: Emulator closed \u2014 Temporary overlays and settings were restored.\n"))
        << plain.out.toStdString();

    EXPECT_EQ(processesOfTheTest(), QStringList());
}

TEST_F(CommandLine, IpadValidateSaysWhyABundleIsRefused)
{
    const QString ipadTools = buildDir() + "/tools/simulator/ipad/tools";
    const auto validate = [&](const QStringList &words) {
        QProcess process;
        // `this->` is required: the new variable already hides the fixture's method of the same
        // name within its own initializer.
        QProcessEnvironment environment = this->environment();
        // Replaces the tool folder that environment() chose, for this command only.
        environment.insert("KESTRELYN_TOOL_DIR", ipadTools);
        process.setProcessEnvironment(environment);
        process.start(executable(), QStringList{"ipad"} + words);
        EXPECT_TRUE(process.waitForFinished(60000));
        return Outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    const Outcome valid = validate({"validate", buildDir() + "/tools/simulator/ipad/Fixture Game.app"});
    EXPECT_EQ(valid.exitCode, 0) << valid.err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(valid.out.toUtf8()).isObject()) << valid.out.toStdString();

    // No such bundle exists. The check accepts a reason on either stream, as long as something is
    // said.
    const Outcome refused = validate({"validate", dir.filePath("Nothing.app")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE((refused.out + refused.err).trimmed().isEmpty());

    EXPECT_EQ(validate({}).exitCode, 2);
    EXPECT_FALSE(QFileInfo::exists(dataRoot())) << "validating touches no data";
}

TEST_F(CommandLine, APlayedSessionReachesTheWebApiOnlyOnceTheConsentNoticeWasAnswered)
{
    const Outcome installed = run({"install", "--accept-license"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err.toStdString();
    const QString database = worldFolder() + "/api/events.db";
    // Queries the world's database file directly. Each kind is listed once however many events
    // were stored, and without rows the result is an empty list.
    const auto storedKinds = [&] {
        const QByteArray rows = commandOutput("sqlite3", {database, "SELECT DISTINCT kind FROM events ORDER BY kind"});
        return QString::fromUtf8(rows).split('\n', Qt::SkipEmptyParts);
    };

    // The notice was never answered: the session plays at once and nothing is recorded or sent.
    const QString defaultsFile =
        dir.filePath("config/" + KestrelynIdentity::userDefaultsDomain() + "/" + KestrelynIdentity::appName() + ".conf");
    const Outcome unanswered = playUntilUpThenSignal({}, false, SIGTERM);
    EXPECT_EQ(unanswered.exitCode, 0) << unanswered.err.toStdString();
    EXPECT_EQ(storedKinds(), QStringList());
    // A measured session would leave its summary waiting for the next start.
    const QStringList kept = QSettings(defaultsFile, QSettings::NativeFormat).allKeys().filter(QRegularExpression("^telemetry\\."));
    EXPECT_EQ(kept, QStringList()) << "nothing was even recorded";

    // Answered in the window (stored in the user defaults): the session is measured and sent.
    QSettings defaults(defaultsFile, QSettings::NativeFormat);
    // The notice counts as answered while extended consent is denied: basic events may go out,
    // diagnostics may not, which is what the checks after the session tell apart.
    defaults.setValue("telemetry.noticeShown.v4", true);
    defaults.setValue("telemetry.extendedConsent.state.v1", "denied");
    defaults.setValue("telemetry.extendedConsent.version.v1", 2);
    // Writes the values to disk before the launcher starts; they would otherwise still be pending
    // in this process.
    defaults.sync();
    const Outcome answered = playUntilUpThenSignal({}, false, SIGTERM);
    EXPECT_EQ(answered.exitCode, 0) << answered.err.toStdString();
    // What the launcher records at its start once the notice is answered went out while the game ran.
    const QStringList kinds = storedKinds();
    EXPECT_TRUE(kinds.contains("activation_snapshot")) << kinds.join(", ").toStdString();
    EXPECT_TRUE(kinds.contains("daily_active")) << kinds.join(", ").toStdString();
    EXPECT_FALSE(kinds.contains("game_session_diagnostics")) << "diagnostics only with consent";
    EXPECT_EQ(processesOfTheTest(), QStringList());
}

namespace {
// A launcher running in the background whose standard output is collected as it comes.
struct Running {
    // Held by pointer because a QProcess can be neither copied nor moved, while a Running is
    // returned by value from the function that starts it.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray out;
    // Each call drains the process and searches everything collected so far, so it can be polled
    // repeatedly without losing text that later checks need.
    bool printed(const QByteArray &text)
    {
        out += process->readAllStandardOutput();
        return out.contains(text);
    }
};
}

TEST_F(CommandLine, ASecondLauncherIsRefusedWhileTheFirstOwnsTheDataFolder)
{
    // Loads the English texts into the test process, so that the expected refusals come from the
    // string table and are not repeated here.
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    ASSERT_EQ(run({"install", "--accept-license"}).exitCode, 0);
    // A boot long enough that a second launcher always meets the first one's emulator.
    SimulatorHome::forSdk(dataRoot() + "/sdk").setBootSeconds(2);
    const QString stateFile = dataRoot() + "/install-state.json";
    const QString emulator = dataRoot() + "/sdk/emulator/emulator";

    // In a world of its own (`world` names its folder), or alone: then the feed is out of reach
    // and the shipped game is installed.
    const auto start = [&](const QStringList &words, const QString &world) {
        Running running;
        running.process->setProcessEnvironment(environment());
        if (world.isEmpty())
            running.process->start(executable(), words);
        else
            running.process->start(KESTRELYN_SIMULATOR_WORLD, QStringList{releaseFolder(), dir.filePath(world), "--", executable()} + words);
        EXPECT_TRUE(running.process->waitForStarted());
        return running;
    };
    // Appends the remaining output to what polling already collected, so the Outcome holds the
    // whole text. The Running is changed in the process, and it is meant to be finished once.
    const auto finish = [](Running &running) {
        EXPECT_TRUE(running.process->waitForFinished(120000));
        running.out += running.process->readAllStandardOutput();
        return Outcome{running.process->exitStatus() == QProcess::NormalExit ? running.process->exitCode() : -1,
                       QString::fromUtf8(running.out), QString::fromUtf8(running.process->readAllStandardError())};
    };
    // The installer is booting its emulator, which holds the folder with it.
    const QByteArray installerWorking = "[installingGame]";
    const QString installing = LauncherL10n::text("data_root.busy.installing");
    const QString playing = LauncherL10n::text("data_root.busy.playing");

    // `firstWorking` is the output after which the first launcher is known to hold the folder, and
    // `refusal` is the exact text the second must print. Both depend on the first command alone;
    // what the second wanted makes no difference.
    struct Pair {
        const char *name;
        QStringList first, second;
        QByteArray firstWorking;
        QString refusal;
    };
    const QList<Pair> pairs{
        {"play + reset", {"play"}, {"reset", "--yes"}, "playing: TFT is open", playing},
        {"play + install", {"play"}, {"install", "--accept-license"}, "playing: TFT is open", playing},
        {"install + reset", {"install", "--accept-license"}, {"reset", "--yes"}, installerWorking, installing},
        {"install + install", {"install", "--accept-license"}, {"install", "--accept-license"}, installerWorking, installing},
    };
    // Counts only the complete refusals, with the right exit code and the exact message, for the
    // summary printed at the end.
    std::map<std::string, int> refusedByPair;
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : pairs) {
            SCOPED_TRACE(std::string(pair.name) + ", round " + std::to_string(round));
            Running first = start(pair.first, "world-first");
            const bool installs = pair.first.first() == "install";
            // For an installation the printed stage is not enough; the emulator process must exist
            // as well, or the second launcher could arrive before there is one to protect.
            ASSERT_TRUE(waitUntil([&] { return first.printed(pair.firstWorking) && (!installs || !emulatorProcessIDs(dataRoot()).isEmpty()); },
                                  std::chrono::seconds(60)))
                << first.out.toStdString();
            // Uses a different world but the same data folder, so the folder is the thing they
            // compete for.
            Running started = start(pair.second, "world-second");
            const Outcome second = finish(started);
            EXPECT_EQ(second.exitCode, 1) << second.out.toStdString();
            EXPECT_EQ(second.err, pair.refusal + "\n");
            refusedByPair[pair.name] += second.exitCode == 1 && second.err == pair.refusal + "\n";
            // Play runs until it is told to stop, whereas an installation ends by itself and is
            // left to finish.
            if (pair.first.first() == "play") {
                EXPECT_EQ(first.process->state(), QProcess::Running) << "the game survives the second launcher";
                ::kill(pid_t(first.process->processId()), SIGTERM);
            }
            // The launcher that came first must complete as though nothing had happened, with its
            // normal last line.
            const Outcome alone = finish(first);
            EXPECT_EQ(alone.exitCode, 0) << alone.err.toStdString();
            EXPECT_TRUE(alone.out.endsWith(pair.first.first() == "play" ? "Temporary overlays and settings were restored.\n"
                                                                        : "Ready to play\n"))
                << alone.out.toStdString();
            // Checked after every pair: the state file must still say ready and the emulator must
            // still be executable, which a reset or a second installation slipping through would
            // have put at risk.
            EXPECT_EQ(InstallState::decode(readFile(stateFile)).stage, InstallStage::ready) << "no file is lost";
            EXPECT_TRUE(QFileInfo(emulator).isExecutable());
        }
    }

    // A launcher killed while its emulator boots leaves the lock held by that emulator; two
    // launchers started together after it: one takes over, the other is told, neither kills the other.
    QRandomGenerator random(3402);
    int takeovers = 0, crashRounds = 0;
    for (int round = 0; round < rounds + 1; ++round, ++crashRounds) {
        SCOPED_TRACE("two installs after a crash, round " + std::to_string(round));
        // Alone: no world takes the emulator down after its launcher.
        Running killed = start({"install", "--accept-license"}, QString());
        ASSERT_TRUE(waitUntil([&] { return killed.printed("[installingGame]") && !emulatorProcessIDs(dataRoot()).isEmpty(); },
                              std::chrono::seconds(60)));
        ::kill(pid_t(killed.process->processId()), SIGKILL);
        // Waits for the killed process to be gone before the next ones start; its outcome is of no
        // interest.
        finish(killed);
        EXPECT_FALSE(emulatorProcessIDs(dataRoot()).isEmpty()) << "the emulator outlives its launcher";

        Running one = start({"install", "--accept-license"}, "world-a");
        // A pause of 0 to 50 ms varies which of the two reaches the lock first.
        QThread::msleep(random.bounded(51));
        Running other = start({"install", "--accept-license"}, "world-b");
        // Both are already running, so waiting for them one after the other does not put them in
        // sequence.
        const Outcome a = finish(one), b = finish(other);
        // Either may win. If both succeeded, b would count as refused and fail the check for exit
        // code 1; if neither did, b would count as the winner and fail the check for 0.
        const Outcome &winner = a.exitCode == 0 ? a : b, &refused = a.exitCode == 0 ? b : a;
        EXPECT_EQ(winner.exitCode, 0) << a.err.toStdString() << b.err.toStdString();
        EXPECT_TRUE(winner.out.endsWith("Ready to play\n")) << winner.out.toStdString();
        EXPECT_EQ(refused.exitCode, 1) << "never killed by the other: " << refused.err.toStdString();
        EXPECT_EQ(refused.err, installing + "\n");
        takeovers += winner.exitCode == 0 && refused.exitCode == 1 && refused.err == installing + "\n";
        EXPECT_EQ(InstallState::decode(readFile(stateFile)).stage, InstallStage::ready);
        // The one that took over has to end the emulator left by the killed launcher as well as
        // its own.
        EXPECT_TRUE(emulatorProcessIDs(dataRoot()).isEmpty()) << "the dead launcher's emulator was ended";
    }
    // Five crash rounds plus four pairs of four rounds each make 21, which meets the minimum of 20
    // below. Lowering `rounds` to 3 would give 4 + 12 = 16 and fail.
    int contended = crashRounds;
    for (const auto &[name, count] : refusedByPair) {
        std::printf("[ owner test ] %s: %d of %d second launchers refused with their message\n", name.c_str(), count, rounds);
        contended += rounds;
    }
    std::printf("[ owner test ] two installs after a crash: %d of %d pairs with one takeover and one refusal\n", takeovers,
                crashRounds);
    std::printf("[ owner test ] %d contended pairs\n", contended);
    EXPECT_GE(contended, 20);
    EXPECT_EQ(processesOfTheTest(), QStringList());
}

TEST_F(CommandLine, EveryVerbTheModelRefusesExitsWithOneAndItsReason)
{
    LauncherL10n::useStringTable(sourceDir() + "/resources/Localizable/en.json");
    const QString defaultsFile =
        dir.filePath("config/" + KestrelynIdentity::userDefaultsDomain() + "/" + KestrelynIdentity::appName() + ".conf");
    const QString nativeSelected = LauncherL10n::text("refusal.native_runtime");
    // Like run() without a world, but with the native runtime enabled through the environment,
    // which the first three cases combine with the stored selection.
    const auto runNative = [&](const QStringList &words) {
        QProcess process;
        QProcessEnvironment environment = this->environment();
        environment.insert("KESTRELYN_ENABLE_NATIVE_IPAD_RUNTIME", "1");
        process.setProcessEnvironment(environment);
        process.start(executable(), words);
        EXPECT_TRUE(process.waitForFinished(60000));
        return Outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    struct Case {
        QStringList words;
        bool native;
        QString reason;
    };
    const QList<Case> cases{
        {{"reset", "--yes"}, true, nativeSelected},
        {{"install", "--accept-license"}, true, nativeSelected},
        {{"update"}, true, nativeSelected},
        {{"update"}, false, LauncherL10n::text("refusal.not_ready")},
    };
    {
        QSettings defaults(defaultsFile, QSettings::NativeFormat);
        defaults.setValue("selectedGameRuntime", "nativeIPadExperimental");
        defaults.sync();
    }
    for (const Case &refusedCase : cases) {
        SCOPED_TRACE(refusedCase.words.join(' ').toStdString() + (refusedCase.native ? " (native)" : ""));
        QSettings defaults(defaultsFile, QSettings::NativeFormat);
        // Written before every case, since the stored selection would otherwise carry over from
        // the case before.
        defaults.setValue("selectedGameRuntime", refusedCase.native ? "nativeIPadExperimental" : "androidEmulator");
        defaults.sync();
        // Also creates the data folder. A reset that went ahead despite the refusal would take
        // this file with it.
        writeFile(dataRoot() + "/keep", "a file the refused verb must leave");
        const Outcome outcome = refusedCase.native ? runNative(refusedCase.words) : run(refusedCase.words, true);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out.toStdString();
        EXPECT_EQ(outcome.err, refusedCase.reason + "\n");
        EXPECT_TRUE(QFileInfo::exists(dataRoot() + "/keep")) << "a refused verb changes nothing";
        EXPECT_FALSE(QFileInfo::exists(dataRoot() + "/downloads"));
    }
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput)
{
    // Help that was asked for is a success on standard output, whereas the same usage text after a
    // mistake goes to standard error with exit code 2.
    for (const char *help : {"--help", "-h"}) {
        const Outcome result = run({help}, true);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.out.startsWith("usage: Kestrelyn status [--json]")) << result.out.toStdString();
        EXPECT_TRUE(result.err.isEmpty());
    }
    const Outcome version = run({"--version"}, true);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("Kestrelyn v")) << version.out.toStdString();
    EXPECT_TRUE(version.out.contains(" build ")) << version.out.toStdString();
    EXPECT_TRUE(version.out.endsWith('\n'));
    // Asking for help or the version must not create the data folder.
    EXPECT_FALSE(QFileInfo::exists(dataRoot()));
}

TEST(ApiCommandLine, HelpGoesToStandardOutputForTheToolAndEachCommand)
{
    // Runs the API tool with the inherited environment; no data folder or world is involved.
    const auto runApi = [](const QStringList &words) {
        QProcess process;
        process.start(KESTRELYN_API_EXECUTABLE, words);
        EXPECT_TRUE(process.waitForFinished(30000));
        return Outcome{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    const Outcome all = runApi({"--help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_TRUE(all.out.startsWith("usage:\n  kestrelyn-api serve")) << all.out.toStdString();
    EXPECT_TRUE(all.err.isEmpty()) << all.err.toStdString();
    for (const char *command : {"serve", "message", "image", "release", "report"}) {
        SCOPED_TRACE(command);
        const Outcome one = runApi({command, "--help"});
        EXPECT_EQ(one.exitCode, 0);
        // The leading spaces and the command's name match an entry of the usage text, so each
        // command has to list its own form.
        EXPECT_TRUE(one.out.contains(QStringLiteral("  kestrelyn-api ") + command + " ")) << one.out.toStdString();
        EXPECT_TRUE(one.err.isEmpty());
    }
    // The tool's build, as the launcher names its own; `release publish` keeps its --version.
    const Outcome version = runApi({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("kestrelyn-api ") && version.out.contains(" build ")) << version.out.toStdString();
    // Here --version is an option of the subcommand and takes a value. If the tool took it for its
    // own, the exit code would be 0; the incomplete command has to end with 64, the usage status
    // of sysexits.h.
    EXPECT_EQ(runApi({"release", "publish", "--version", "1.2"}).exitCode, 64);
    // A usage error keeps its status and its words on standard error, ending in a line feed.
    const Outcome missing = runApi({"serve", "--listen"});
    EXPECT_EQ(missing.exitCode, 64);
    EXPECT_EQ(missing.err, "kestrelyn-api: --listen needs a value\n");
    EXPECT_TRUE(missing.out.isEmpty());
}

TEST_F(CommandLine, TheWorldEndsOnlyWhatItsOwnLauncherLeftRunning)
{
    ASSERT_EQ(run({"install", "--accept-license"}).exitCode, 0);
    // Worlds differ by folder name but share the bundle, the release and the data folder, which is
    // what could lead one to touch the other's emulator.
    const auto startInWorld = [&](const QString &world, const QStringList &words) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->start(KESTRELYN_SIMULATOR_WORLD, QStringList{releaseFolder(), dir.filePath(world), "--", executable()} + words);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    };
    // Output goes into the caller's buffer, because the caller later checks how the whole text
    // ends.
    const auto emulatorRuns = [&](QProcess &process, QByteArray &out) {
        return waitUntil([&] {
            out += process.readAllStandardOutput();
            return out.contains("[installingGame]") && !emulatorProcessIDs(dataRoot()).isEmpty();
        }, std::chrono::seconds(60));
    };

    // Another run's world comes and goes while this run's installation boots its emulator.
    QByteArray out;
    auto installing = startInWorld("world-a", {"install", "--accept-license"});
    ASSERT_TRUE(emulatorRuns(*installing, out));
    // Status may run while the installation holds the data folder, so this world starts, succeeds
    // and shuts down in the middle of the other's work.
    auto status = startInWorld("world-b", {"status"});
    ASSERT_TRUE(status->waitForFinished(60000));
    EXPECT_EQ(status->exitCode(), 0);
    EXPECT_FALSE(status->readAllStandardError().contains("stopped")) << "nothing of the other run is stopped";
    ASSERT_TRUE(installing->waitForFinished(120000));
    out += installing->readAllStandardOutput();
    // Had the second world stopped the emulator on its way out, this installation could not have
    // completed.
    EXPECT_EQ(installing->exitCode(), 0) << installing->readAllStandardError().toStdString();
    EXPECT_TRUE(out.endsWith("Ready to play\n")) << out.toStdString();

    // Its own launcher killed, the world stops the emulator that launcher left.
    out.clear();
    auto killed = startInWorld("world-a", {"install", "--accept-license"});
    ASSERT_TRUE(emulatorRuns(*killed, out));
    // The test only knows the world's process ID, so the launcher is looked up as its child.
    pid_t launcher = 0;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readFile("/proc/" + entry + "/stat");
        // The name in parentheses may itself contain spaces or parentheses, so the split starts
        // after the last one. From "412 (Kestrelyn) S 405" it leaves "S" and "405": the state,
        // then the parent's ID at index 1.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // The world may have other children, so the command line must begin with the launcher's
        // path too.
        if (fields.size() > 1 && fields[1].toLongLong() == killed->processId() &&
            readFile("/proc/" + entry + "/cmdline").startsWith(executable().toUtf8()))
            launcher = pid_t(entry.toInt());
    }
    // Protects the kill below: an ID of 0 would signal the test's own process group.
    ASSERT_GT(launcher, 1);
    ::kill(launcher, SIGKILL);
    // The world is not signalled itself; it has to notice that its launcher died, clean up and
    // exit on its own.
    ASSERT_TRUE(killed->waitForFinished(60000));
    EXPECT_TRUE(killed->readAllStandardError().contains("simulator-world: stopped 1 simulated emulator(s) left running"));
    EXPECT_TRUE(emulatorProcessIDs(dataRoot()).isEmpty());
    EXPECT_EQ(processesOfTheTest(), QStringList());
}

TEST_F(CommandLine, TheSimulatedMacsToolFolderServesTheNativeIpadRuntime)
{
    // The folder `./setup.sh run` gives the launcher, as the README's `ipad validate` uses it.
    const Outcome valid = run({"ipad", "validate", buildDir() + "/tools/simulator/ipad/Fixture Game.app"});
    EXPECT_EQ(valid.exitCode, 0) << valid.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(valid.out.toUtf8()).object()["architectures"].toArray().first().toString(), "arm64")
        << valid.out.toStdString();
    // The folder has to offer each of these macOS commands as an executable under its usual name.
    for (const char *tool : {"lipo", "open", "codesign", "uname", "sysctl", "sw_vers"})
        EXPECT_TRUE(QFileInfo(QString(KESTRELYN_SIMULATOR_HOST_TOOLS) + "/" + tool).isExecutable()) << tool;
}
