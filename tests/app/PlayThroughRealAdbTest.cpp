// The whole flow a person runs on the command line, through the build's own bundle and
// simulated release (whose platform-tools carry Debian's adb): install, play with JSON lines,
// keys typed over the emulator's window, the FPS badge read off the screen, an audio failure in
// the device's log, and Ctrl-C, on a private X display with openbox.
#include "LauncherPaths.h"
#include "PrivateNetwork.h"
#include "ProcessTable.h"
#include "SimulatedSdk.h"
#include "SimulatorHome.h"
#include "TestSupport.h"
#include "TextRecognizer.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <xcb/xcb.h>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
XSession *xsession = nullptr;

// The launcher the world started: its child running the bundle's executable.
qint64 launcherOf(qint64 world)
{
    for (const qint64 pid : processesRunning(KESTRELYN_EXECUTABLE))
        if (ProcessTable::parent(pid_t(pid)) == world)
            return pid;
    return 0;
}

// What the badge says, read as a person reads it: the screen where the badge window is (read
// from the root window, as it is shown), in grey, inverted and enlarged six times for the
// recognizer.
QString badgeText(scenewright::TextRecognizer &recognizer, DesktopHost &desktop, const QString &display, qint64 launcher)
{
    std::optional<HostRect> where;
    for (const HostWindow &window : desktop.onScreenWindows().value_or(QList<HostWindow>()))
        if (window.ownerPID == launcher && window.title == "FPS")
            where = window.bounds;
    if (!where)
        return {};
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t *screen = xcb_connection_has_error(connection) ? nullptr : xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int width = int(where->width), height = int(where->height);
    xcb_get_image_reply_t *reply =
        screen ? xcb_get_image_reply(connection,
                                     xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(where->x),
                                                   int16_t(where->y), uint16_t(width), uint16_t(height), ~0U),
                                     nullptr)
               : nullptr;
    scenewright::RgbaImage image;
    constexpr int scale = 6;
    if (reply && xcb_get_image_data_length(reply) >= width * height * 4) {
        const std::uint8_t *bgrx = xcb_get_image_data(reply);
        image = {width * scale, height * scale, std::vector<std::uint8_t>(std::size_t(width * scale) * std::size_t(height * scale) * 4)};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const std::uint8_t *from = bgrx + (std::size_t(y / scale) * std::size_t(width) + std::size_t(x / scale)) * 4;
                std::uint8_t *to = image.pixels.data() + (std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4;
                // Light text on the badge's dark ground becomes dark on white, as print is.
                const std::uint8_t shade = 255 - std::uint8_t((from[0] + 2 * from[1] + from[2]) / 4);
                to[0] = to[1] = to[2] = shade, to[3] = 255;
            }
    }
    std::free(reply);
    xcb_disconnect(connection);
    if (image.width == 0)
        return {};
    QStringList lines;
    for (const scenewright::OCRLine &line : recognizer.recognizeText(image))
        lines << QString::fromStdString(line.text).trimmed();
    return lines.join(' ');
}

QStringList taps(const SimulatorHome &home)
{
    QStringList found;
    for (const QStringList &command : home.deviceJournal())
        if (command.mid(0, 2) == QStringList({"input", "tap"}))
            found << command.join(' ');
    return found;
}

// adb clients following the device's log (the audio monitor), by their command lines.
int logcatClients(const QString &adb)
{
    int clients = 0;
    for (const qint64 pid : processesRunning(adb))
        clients += readFile("/proc/" + QString::number(pid) + "/cmdline").split('\0').contains("logcat");
    return clients;
}

int audioServerKills(const SimulatorHome &home)
{
    int kills = 0;
    for (const QStringList &command : home.deviceJournal())
        kills += command == QStringList({"su", "0", "killall", "audioserver"});
    return kills;
}
}

TEST(PlayThroughRealAdb, InstallPlayKeysBadgeAudioRecoveryAndCtrlC)
{
    ASSERT_TRUE(xsession && xsession->ready()) << "Xvfb with openbox did not start";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dataRoot = dir.filePath("data");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRELYN_DATA_ROOT", dataRoot);
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("KESTRELYN_TOOL_DIR", KESTRELYN_SIMULATOR_HOST_TOOLS);
    environment.insert("DISPLAY", xsession->display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("CURL_HOME");
    // The launcher's own processes are checked for leaks by the suites that run them alone.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    const auto world = [&](QProcess &process, const QStringList &words) {
        process.setProcessEnvironment(environment);
        process.start(KESTRELYN_SIMULATOR_WORLD,
                      QStringList{KESTRELYN_SIMULATED_RELEASE, dir.filePath("world"), "--", KESTRELYN_EXECUTABLE} + words);
    };

    QProcess install;
    world(install, {"install", "--accept-license"});
    ASSERT_TRUE(install.waitForFinished(180000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const LauncherPaths paths = LauncherPaths::resolve(dataRoot, dataRoot);
    EXPECT_EQ(readFile(paths.adb()), readFile(realAdbExecutable())) << "the release's adb is Debian's";
    SimulatorHome home = SimulatorHome::forSdk(paths.sdk());

    QProcess play;
    world(play, {"play", "--json"});
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] { return (out += play.readAllStandardOutput()).contains("\"mode\":\"playing\""); }, 90s))
        << out.toStdString() << play.readAllStandardError().toStdString();
    const qint64 launcher = launcherOf(play.processId());
    ASSERT_GT(launcher, 0);
    const QList<qint64> emulators = emulatorProcessIDs(dataRoot);
    ASSERT_EQ(emulators.size(), 1);

    // Keys over the emulator's window become taps on the device once the game's board is up.
    home.setGameActivity(SimulatorHome::gameplayActivity());
    uint32_t emulatorWindow = 0;
    ASSERT_TRUE(waitUntil([&] { return (emulatorWindow = xsession->windowOfPID(emulators.first())) != 0; }, 20s));
    // One key at a time, each given its time to arrive: the first press may come before the
    // bridge has its keys.
    QStringList seen;
    ASSERT_TRUE(waitUntil([&] {
        xsession->activate(emulatorWindow);
        xsession->xdotool({"key", "d"});
        return waitUntil([&] { return !(seen = taps(home)).isEmpty(); }, 2s);
    }, 30s)) << "no tap on the device";
    // Late presses of D settle (a second without a new tap) before Space is typed.
    for (int second = 0; second < 20; ++second) {
        waitUntil([] { return false; }, 1s);
        const QStringList now = taps(home);
        if (now == seen)
            break;
        seen = now;
    }
    const QString reroll = seen.last();
    xsession->xdotool({"key", "space"});
    EXPECT_TRUE(waitUntil([&] { return taps(home).size() == seen.size() + 1; }, 10s)) << taps(home).join('|').toStdString();
    EXPECT_NE(taps(home).last(), reroll) << "Space taps the shop, not the reroll button";

    // The badge over the emulator's window reads the game's rate from the compositor.
    const std::shared_ptr<DesktopHost> desktop = makeX11DesktopHost(xsession->display());
    const std::unique_ptr<scenewright::TextRecognizer> recognizer = scenewright::makeTesseractRecognizer();
    // The game presents in real time: a starved read may show fewer frames, so the badge is
    // read until it shows the rate (or 30 s pass).
    QString badge;
    QStringList reads;
    const auto rate = [&] { return badge.contains(" FPS") ? badge.section(' ', 0, 0).toInt() : 0; };
    EXPECT_TRUE(waitUntil([&] {
        xsession->activate(emulatorWindow);
        badge = badgeText(*recognizer, *desktop, xsession->display(), launcher);
        reads << badge;
        return std::abs(rate() - 60) <= 1;
    }, 30s)) << reads.join(" | ").toStdString();

    // One terminal line of the audio HAL is enough for a recovery.
    ASSERT_TRUE(waitUntil([&] { return logcatClients(paths.adb()) > 0; }, 20s)) << "no audio monitor";
    const int kills = audioServerKills(home);
    home.cueAudioStreamFailure();
    EXPECT_TRUE(waitUntil([&] { return audioServerKills(home) == kills + 1; }, 30s)) << "no audio recovery";

    // Ctrl-C on a terminal reaches the whole foreground group: the world and its launcher.
    ::kill(pid_t(play.processId()), SIGINT);
    ::kill(pid_t(launcher), SIGINT);
    ASSERT_TRUE(play.waitForFinished(60000));
    out += play.readAllStandardOutput();
    const QString errors = QString::fromUtf8(play.readAllStandardError());
    EXPECT_EQ(play.exitCode(), 0) << errors.toStdString();
    // The world ends what a launcher leaves running, and says so: this session left nothing.
    EXPECT_FALSE(errors.contains("left running")) << errors.toStdString();
    QStringList modes;
    for (const QByteArray &line : out.split('\n'))
        if (const QJsonObject object = QJsonDocument::fromJson(line).object(); object.contains("mode"))
            modes << object["mode"].toString();
    EXPECT_EQ(modes, (QStringList{"ready", "launching", "playing", "stopping", "ready"})) << out.toStdString();
}

int main(int argc, char **argv)
{
    restartForQtsXcbPlugin(argv); // the launcher's badge runs on Qt's xcb plugin
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XSession session;
    xsession = &session;
    QCoreApplication app(argc, argv); // the launcher's output arrives through the event loop
    const int result = RUN_ALL_TESTS();
    xsession = nullptr;
    return result;
}
