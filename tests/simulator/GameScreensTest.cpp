// The simulated game's screens in the emulator's window, read back from the screen through the
// desktop host and classified by the bundled scenewright as the scene the game is in.
#include "AndroidSimulatorFixture.h"
#include "TestSupport.h"
#include "X11DesktopHost.h"
#include "XSession.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <cstdio>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {
// The fixture game is booted under this name, and the activity started later with am belongs to
// it, so both must use the same one.
const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

class GameScreens : public AndroidSimulator {
protected:
    // The launcher's windowed launch with a 3840 x 2160 skin: the window shows half of it,
    // 1920 x 1080, the size scenewright reads on standard input.
    static QStringList fullHDWindowArguments()
    {
        QStringList arguments = windowedEmulatorArguments();
        // An option's value is the element right after it, so this replaces what follows -skin.
        // The list must contain -skin: indexOf gives -1 for a missing entry, and the first
        // argument would be overwritten instead.
        arguments[arguments.indexOf(QStringLiteral("-skin")) + 1] = QStringLiteral("3840x2160");
        return arguments;
    }
};

QByteArray png(const HostImage &image)
{
    // QImage borrows the pixels without copying, so image must outlive picture. The stride is
    // passed because QImage otherwise expects rows padded to four bytes: a packed row 1921 pixels
    // wide has 5763 bytes, where QImage would step 5764.
    const QImage picture(reinterpret_cast<const uchar *>(image.rgb.constData()), image.width, image.height,
                         image.width * 3, QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// An empty stage means that the answer named none. The seconds cover the whole process, from its
// start to its exit.
struct Verdict {
    QString state, stage;
    double seconds = 0;
};

Verdict scenewright(const QByteArray &screenshot)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(SCENEWRIGHT_EXECUTABLE), {QStringLiteral("--telemetry-stdin")});
    process.write(screenshot);
    // Ends the child's input once the queued bytes are written, so that a reader waiting for the
    // end of the picture can go on.
    process.closeWriteChannel();
    // The checks here are EXPECT because a function that returns a value cannot use ASSERT. After
    // a failure the output is still parsed, and text that is not JSON gives an empty state, which
    // matches none of the expected ones.
    EXPECT_TRUE(process.waitForFinished(60000));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    return {result.value("state").toString(), result.value("stage").toString(), seconds};
}
}

TEST_F(GameScreens, ScenewrightReadsEachSceneTheGameShowsInTheEmulatorWindow)
{
    // The screen is larger than the 1920 x 1080 window, so the window can fit on it whole.
    XSession session(QStringLiteral("2048x1280"));
    ASSERT_TRUE(session.ready());
    ASSERT_NO_FATAL_FAILURE(bootWithFixtureGame(package, fullHDWindowArguments(), session.environment()));
    const auto host = makeX11DesktopHost(session.display());
    const qint64 emulator = m_emulator->pid();
    ASSERT_TRUE(waitUntil([&] { return session.windowOfPID(emulator) != 0; }, 10s)) << emulatorLog().toStdString();
    session.activate(session.windowOfPID(emulator));
    ASSERT_TRUE(adb({"shell", "am", "start", "-W", "-n", package + "/com.epicgames.unreal.GameActivity"}).exit.succeeded());

    struct Case {
        const char *scene;
        bool signInPage;
        const char *state, *stage;
    };
    // Neighbouring cases must look different even where the expected state is the same, as with
    // lobby and matchmaking: the wait below rejects a picture equal to the previous one and would
    // run out of time.
    const Case cases[] = {
        {"lobby", false, "lobby", ""},
        {"matchmaking", false, "lobby", ""}, // queueing happens on the home screen
        {"afk_check", false, "match_found", ""},
        {"in_progress", false, "battle", "1-1"},
        {"match", false, "battle", "4-6"},
        {"lobby", true, "login", ""},
    };
    const QString artefacts = buildDir() + QStringLiteral("/test-artifacts/simulator");
    QDir().mkpath(artefacts);
    std::printf("%-12s %-8s %-12s %-12s %-6s %s\n", "scene", "sign-in", "expected", "scenewright", "stage", "seconds");
    QByteArray previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scene) + (c.signInPage ? " (sign-in page)" : ""));
        m_home->setGameScene(QString::fromLatin1(c.scene));
        // Set on every turn, so a case never inherits the page of the one before it.
        m_home->setGameActivity(c.signInPage ? SimulatorHome::signInActivity() : SimulatorHome::gameplayActivity());
        // The window redraws within a tenth of a second of the change; the picture that differs
        // from the last one and then holds still is the new screen.
        HostImage shown;
        const bool changed = waitUntil([&] {
            const auto first = host->windowContents(emulator);
            // Rejects a missing capture, the previous scene's picture and one whose bytes are all
            // zero, which is wholly black. An empty buffer falls under the last test too, since 0
            // equals 0.
            if (!first || first->rgb == previous || first->rgb.count('\0') == first->rgb.size())
                return false;
            QThread::msleep(250);
            // Both captures must agree byte for byte. If the window was still changing, the
            // attempt fails and the next one starts again with a fresh first capture.
            const auto second = host->windowContents(emulator);
            if (!second || second->rgb != first->rgb)
                return false;
            shown = *second;
            return true;
        }, 20s);
        ASSERT_TRUE(changed) << "the window never showed the scene";
        previous = shown.rgb;
        ASSERT_EQ(shown.width, 1920);
        ASSERT_EQ(shown.height, 1080);
        const QByteArray screenshot = png(shown);
        // Saved before the verdict, so a misread scene leaves its picture behind. The suffix keeps
        // the two lobby cases apart: emulator-window-lobby.png and
        // emulator-window-lobby-sign-in.png.
        writeFile(artefacts + QStringLiteral("/emulator-window-%1%2.png").arg(c.scene, c.signInPage ? "-sign-in" : ""), screenshot);
        const Verdict verdict = scenewright(screenshot);
        std::printf("%-12s %-8s %-12s %-12s %-6s %.3f\n", c.scene, c.signInPage ? "yes" : "no", c.state,
                    qPrintable(verdict.state), qPrintable(verdict.stage.isEmpty() ? QStringLiteral("-") : verdict.stage),
                    verdict.seconds);
        // A wrong verdict does not end the loop, so one run reports on the remaining scenes as
        // well.
        EXPECT_EQ(verdict.state, QString::fromLatin1(c.state));
        EXPECT_EQ(verdict.stage, QString::fromLatin1(c.stage));
    }
    std::printf("screenshots: %s\n", qPrintable(artefacts));
    // The drawn window still takes the player's keys.
    session.activate(session.windowOfPID(emulator));
    session.xdotool({"key", "space"});
    EXPECT_TRUE(waitUntil([&] { return readFile(m_home->path() + "/emulator-window.log").contains("press 65 "); }, 5s));
    std::fflush(stdout);
    killEmulator();
}
