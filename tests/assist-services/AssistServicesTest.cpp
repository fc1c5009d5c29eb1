/*
 * Runs the sign-in page repair service and the FPS overlay session as whole objects against a
 * scripted adb, and judges them by what they leave behind: lines in a log file, recorded adb calls
 * and published updates. Both work in the background, so a test changes the script's answer files
 * or the fake desktop, polls with waitUntil for the effect and then compares counts. The DevTools
 * side of the repair is a real Chromium in one test and an endpoint that stops answering at a
 * chosen depth in another.
 */
#include "AdbStandIn.h"
#include "FPSOverlaySession.h"
#include "HeadlessChromium.h"
#include "RiotLoginAnimationRepairService.h"
#include "RiotLoginDevTools.h"
#include "SilentDevTools.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

// A log that cannot be opened gives an empty list, so callers can poll before the service has
// written its first line. Lines are matched by containment, which leaves room for whatever the log
// puts in front of the message.
QStringList logLines(const QString &log, const QString &containing)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.contains(containing))
            lines << line;
    return lines;
}

// Names the same activity in both lines, so the answer does not depend on which of the two the
// reader looks at.
QByteArray activities(const QString &activity)
{
    return ("    topResumedActivity=ActivityRecord{96745503 u0 " + activity.toUtf8() + " t5}\n"
            "  ResumedActivity: ActivityRecord{96745503 u0 " + activity.toUtf8() + " t5}\n");
}

// Component names in the form package/class. With the first in front the service attempts a
// repair, with the second it makes no forward.
const QString signIn = package + QStringLiteral("/com.riotgames.platformui.mobilefre.MobileFREWebViewActivity");
const QString gameplay = package + QStringLiteral("/com.epicgames.unreal.GameActivity");

// Compares one or two words after the serial; an empty second word matches any. It fits calls that
// begin with -s and a serial only: the FPS session puts -P and a port in front of those, so its
// tests index the calls themselves.
int countCalls(const AdbStandIn &adb, const QString &first, const QString &second = QString())
{
    int count = 0;
    for (const QStringList &call : adb.calls()) {
        // mid() on a shorter call gives an empty list, hence the check before own[0].
        const auto own = call.mid(2); // after "-s serial"
        if (!own.isEmpty() && own[0] == first && (second.isEmpty() || (own.size() > 1 && own[1] == second)))
            ++count;
    }
    return count;
}

// One such line in the log stands for one successful repair, so the tests count repairs by it.
const char successLine[] = "Riot login WebView: removed finished field animations; focus, keyboard, and form data were unchanged.";
}

TEST(RiotLoginAnimationRepairService, RepairsTheRealSignInPageOncePerAppearance)
{
    QTemporaryDir folder;
    HeadlessChromium chromium(HeadlessChromium::writeSignInPage(folder.path()));

    AdbStandIn adb;
    adb.write(QStringLiteral("activities"), activities(signIn));
    // Two process ids; the first, 4321, is the one expected in the forward's socket name below.
    adb.write(QStringLiteral("pidof"), "4321 4400\n");
    // The script prints this as the reply to the forward, so the service connects straight to
    // Chromium's own port.
    adb.write(QStringLiteral("forward"), QByteArray::number(chromium.port()) + "\n");
    const QString log = folder.filePath(QStringLiteral("launcher.log"));

    RiotLoginAnimationRepairService service;
    service.start(adb.path(), log, package);
    ASSERT_TRUE(waitUntil([&] { return logLines(log, QString::fromLatin1(successLine)).size() == 1; }, 20s))
        << logLines(log, QStringLiteral("Riot")).join(QLatin1Char('\n')).toStdString();

    // The page itself, read back over the protocol: no animation left on the fields.
    CDPConnection connection;
    // Goes to Chromium directly and not through adb, so it adds nothing to the calls counted
    // below.
    connection.start(RiotLoginDevTools::chooseTarget(RiotLoginDevTools::fetchTargets(chromium.port())));
    const auto state = connection.call(
        QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"),
          QStringLiteral("Array.from(document.querySelectorAll('.field__input--animate'))"
                         ".reduce((n, e) => n + e.getAnimations().length, 0)")},
         {QStringLiteral("returnByValue"), true}});
    connection.close();
    // With the default of -1 a reply without a value fails here instead of passing as zero
    // animations.
    EXPECT_EQ(state[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")].toInt(-1), 0);

    // The same process on the same page is left alone. (Attempts before the page finished
    // loading may have come first; each removed its forward.)
    const int forwards = countCalls(adb, QStringLiteral("forward"), QStringLiteral("tcp:0"));
    // A fixed pause and not a poll, since the point is that nothing happens during it.
    QThread::msleep(1500);
    EXPECT_EQ(logLines(log, QString::fromLatin1(successLine)).size(), 1);
    EXPECT_EQ(countCalls(adb, QStringLiteral("forward"), QStringLiteral("tcp:0")), forwards);
    // As many removals as forwards: each attempt, failed or not, has cleaned up after itself.
    EXPECT_EQ(countCalls(adb, QStringLiteral("forward"), QStringLiteral("--remove")), forwards);
    for (const QStringList &call : adb.calls()) {
        if (call.mid(2, 2) == QStringList{QStringLiteral("forward"), QStringLiteral("tcp:0")}) {
            EXPECT_EQ(call.last(), QStringLiteral("localabstract:webview_devtools_remote_4321"));
        }
        EXPECT_EQ(call.mid(0, 2), (QStringList{QStringLiteral("-s"), QStringLiteral("emulator-5582")}));
    }

    // Leaving the page and coming back repairs again.
    adb.write(QStringLiteral("activities"), activities(gameplay));
    // The script logs a query before it answers, so one new entry shows only that the question was
    // asked. The second shows that the loop went on past an answer with the game in front.
    const int queries = countCalls(adb, QStringLiteral("shell"), QStringLiteral("dumpsys"));
    ASSERT_TRUE(waitUntil([&] { return countCalls(adb, QStringLiteral("shell"), QStringLiteral("dumpsys")) >= queries + 2; }, 5s));
    adb.write(QStringLiteral("activities"), activities(signIn));
    // The log keeps the first success line, so the second repair brings the count to 2.
    ASSERT_TRUE(waitUntil([&] { return logLines(log, QString::fromLatin1(successLine)).size() == 2; }, 10s));

    // After stop the loop ends: no more adb calls.
    service.stop();
    // A call still on its way to the log gets time to arrive, so the two totals compare a settled
    // state.
    QThread::msleep(1200);
    const int total = adb.calls().size();
    QThread::msleep(1000);
    EXPECT_EQ(adb.calls().size(), total);
}

TEST(RiotLoginAnimationRepairService, WaitingMessagesAreRateLimited)
{
    QTemporaryDir folder;
    AdbStandIn adb;
    adb.write(QStringLiteral("activities"), activities(signIn));
    adb.write(QStringLiteral("pidof"), "4321\n");
    // Text where the port belongs, so each attempt gets as far as the forward and fails there.
    adb.write(QStringLiteral("forward"), "error: cannot bind\n");
    const QString log = folder.filePath(QStringLiteral("launcher.log"));

    RiotLoginAnimationRepairService service;
    service.start(adb.path(), log, package);
    // By the time the fourth forward is logged the earlier ones have failed, yet only one waiting
    // line is expected in the log.
    ASSERT_TRUE(waitUntil([&] { return countCalls(adb, QStringLiteral("forward")) >= 4; }, 10s));
    service.stop();
    const auto waiting = logLines(log, QStringLiteral("Riot login WebView repair is waiting for Chromium: "));
    ASSERT_EQ(waiting.size(), 1);
    // logLines splits at line feeds, so the expected text is trimmed of the one it ends in.
    EXPECT_TRUE(waiting[0].endsWith(QStringLiteral("Riot login WebView repair is waiting for Chromium: invalid ADB forward: error: cannot bind\n")
                                        .trimmed()));
    // No port came out of the forward, so there was nothing to remove.
    EXPECT_EQ(countCalls(adb, QStringLiteral("forward"), QStringLiteral("--remove")), 0);
}

// Quitting while the repair waits on an endpoint that accepts and never answers: the
// destructor returns (here within 20 s, far above any wait's bound, or the run is ended as
// hung), the forward it made is removed and nothing is reported.
TEST(RiotLoginAnimationRepairService, DestroyedDuringEachKindOfWaitReturnsAndRemovesItsForward)
{
    using Depth = SilentDevTools::Depth;
    // A case without a depth has no endpoint; queryHangs then tells a loop that idles from one
    // that is stuck inside an adb query.
    struct Case {
        const char *wait;
        std::optional<Depth> depth; // where the endpoint stops answering
        bool queryHangs = false;
    };
    const Case cases[] = {
        {"between two iterations", std::nullopt},
        {"an adb query that never answers", std::nullopt, true},
        {"the target list", Depth::targetList},
        {"the WebSocket handshake", Depth::handshake},
        {"a protocol call", Depth::protocolCall},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.wait);
        const std::optional<Depth> depth = test.depth;
        QTemporaryDir folder;
        AdbStandIn adb;
        // Declared before the service, so it is still there when the service is destroyed, also
        // when a failed assertion leaves the test early.
        std::optional<SilentDevTools> endpoint;
        if (depth)
            endpoint.emplace(*depth);
        // Without an endpoint the page is not in front: the loop waits between iterations.
        adb.write(QStringLiteral("activities"), activities(depth ? signIn : gameplay));
        if (test.queryHangs)
            adb.write(QStringLiteral("activities-hang"), {});
        adb.write(QStringLiteral("pidof"), "4321\n");
        // Without an endpoint no forward is expected, so the number written in that case is not
        // used.
        adb.write(QStringLiteral("forward"), QByteArray::number(endpoint ? endpoint->port() : 1) + "\n");
        const QString log = folder.filePath(QStringLiteral("launcher.log"));

        auto service = std::make_unique<RiotLoginAnimationRepairService>();
        service->start(adb.path(), log, package);
        const bool waiting = waitUntil(
            [&] {
                // A hanging query is never followed by another, so its own log entry is the only
                // sign. In the idle case the second query shows that the loop has been through its
                // wait at least once.
                if (!depth)
                    return countCalls(adb, QStringLiteral("shell"), QStringLiteral("dumpsys")) >= (test.queryHangs ? 1 : 2);
                switch (*depth) {
                case Depth::targetList:
                    return endpoint->listConnections() > 0;
                case Depth::handshake:
                    return endpoint->socketConnections() > 0;
                case Depth::protocolCall:
                    return endpoint->calls() > 0;
                }
                return false;
            },
            10s);
        // If the wait was not reached, destroying the service now would test some other moment
        // than the one the case names.
        ASSERT_TRUE(waiting);

        std::atomic<bool> destroyed{false};
        // The thread that is stuck in a destructor cannot report it, so a second thread watches
        // and aborts the whole run after 20 s. It prints the case first, since SCOPED_TRACE would
        // not show after an abort.
        std::thread watchdog([&] {
            if (!waitUntil([&] { return destroyed.load(); }, 20s)) {
                std::fprintf(stderr, "Destroyed during %s, the repair service's destructor hangs.\n", test.wait);
                std::abort();
            }
        });
        service.reset();
        // Set before the join: otherwise the watchdog would sit out its 20 s and abort a run that
        // was fine.
        destroyed = true;
        watchdog.join();

        EXPECT_EQ(countCalls(adb, QStringLiteral("forward"), QStringLiteral("tcp:0")), depth ? 1 : 0);
        EXPECT_EQ(countCalls(adb, QStringLiteral("forward"), QStringLiteral("--remove")), depth ? 1 : 0);
        if (depth) {
            // The removal is the very last call, so adb is asked nothing after it, and it names
            // the port the forward gave.
            EXPECT_EQ(adb.calls().last().mid(2), (QStringList{QStringLiteral("forward"), QStringLiteral("--remove"),
                                                               QStringLiteral("tcp:") + QString::number(endpoint->port())}));
        }
        // Neither a success nor a waiting message: being shut down does not count as a failed
        // attempt.
        EXPECT_TRUE(logLines(log, QStringLiteral("Riot login WebView")).isEmpty());
    }
}

namespace {

// Collects what the session publishes while the test polls, so both sides go through the lock.
// all() returns a copy, which the caller can walk after the lock is gone and while the list grows.
struct Updates {
    QMutex lock;
    QList<FPSOverlayUpdate> list;
    void add(const FPSOverlayUpdate &update)
    {
        QMutexLocker locker(&lock);
        list << update;
    }
    QList<FPSOverlayUpdate> all()
    {
        QMutexLocker locker(&lock);
        return list;
    }
};
}

TEST(FPSOverlaySession, MeasuresTheGameSurfaceThroughAdb)
{
    // The window and the configuration below carry the same number, so the session has an emulator
    // window to report.
    const qint32 emulator = 5150;
    const HostRect window{100, 80, 1280, 720};
    auto desktop = std::make_shared<FakeDesktop>();
    desktop->setWindows({{emulator, 0, window, QStringLiteral("Android Emulator")}});

    AdbStandIn adb;
    // A layer name with a quote and spaces, below an older requested-state line.
    const QString layer = QStringLiteral("SurfaceView[") + package
        + QStringLiteral("/com.epicgames.unreal.GameActivity](BLAST)#42 it's live");
    adb.write(QStringLiteral("layers"), "RequestedLayerState{SurfaceView[" + package.toUtf8()
                                            + "/com.epicgames.unreal.GameActivity](BLAST)#7 parentId=3}\n"
                                            + layer.toUtf8() + "\n");
    // Frames 33333333 ns apart are 1e9 / 33333333 = 30 per second. The script's period line stays
    // at 16666667, so a rate taken from that would come out as 60 and fail.
    adb.write(QStringLiteral("frame-interval"), "33333333");

    Updates updates;
    auto session = std::make_unique<FPSOverlaySession>(FPSOverlayConfiguration{package, emulator, adb.path()}, desktop,
                                                        [&](const FPSOverlayUpdate &update) { updates.add(update); });
    session->start();
    ASSERT_TRUE(waitUntil([&] { return updates.all().size() >= 2; }, 10s));
    // Ended before anything is counted, so the updates and the calls can no longer grow apart.
    session.reset();

    const auto all = updates.all();
    ASSERT_TRUE(all[0].fps);
    EXPECT_NEAR(*all[0].fps, 30, 1);
    EXPECT_EQ(all[0].emulatorWindow, window);
    ASSERT_TRUE(all[1].fps);
    EXPECT_NEAR(*all[1].fps, 30, 1);
    // The list is read once; each tick after that is one latency query with the quoted name.
    int lists = 0;
    int latencies = 0;
    for (const QStringList &call : adb.calls()) {
        // Four words of options and then "shell" put the device command at index 5. value(5) gives
        // an empty string for a shorter call, which matches neither command.
        ASSERT_EQ(call.mid(0, 4), (QStringList{QStringLiteral("-P"), QStringLiteral("5038"), QStringLiteral("-s"),
                                               QStringLiteral("emulator-5582")}));
        if (call.value(5) == QStringLiteral("dumpsys SurfaceFlinger --list"))
            ++lists;
        // The device's shell parses the command again, so the name is in single quotes. The
        // apostrophe in "it's" closes the quotes, follows as an escaped quote and opens them
        // again.
        if (call.value(5) == QStringLiteral("dumpsys SurfaceFlinger --latency 'SurfaceView[") + package
                + QStringLiteral("/com.epicgames.unreal.GameActivity](BLAST)#42 it'\\''s live'"))
            ++latencies;
    }
    EXPECT_EQ(lists, 1);
    // One query for each update, the first included: the tick that reads the list goes on to
    // measure.
    EXPECT_EQ(latencies, int(all.size()));
}

TEST(FPSOverlaySession, NoWindowOrNoLayerPublishesNothingToShow)
{
    const qint32 emulator = 5151;
    auto desktop = std::make_shared<FakeDesktop>();
    AdbStandIn adb;
    Updates updates;
    auto session = std::make_unique<FPSOverlaySession>(FPSOverlayConfiguration{package, emulator, adb.path()}, desktop,
                                                        [&](const FPSOverlayUpdate &update) { updates.add(update); });
    session->start();
    ASSERT_TRUE(waitUntil([&] { return updates.all().size() >= 1; }, 5s));
    // A default update carries neither a rate nor a window.
    EXPECT_EQ(updates.all()[0], FPSOverlayUpdate{});
    EXPECT_TRUE(adb.calls().isEmpty()); // no window: adb is not asked

    // A window, but the game has no surface yet: hidden, and the list is asked again next tick.
    desktop->setWindows({{emulator, 0, {0, 0, 800, 450}, QString()}});
    // There is no layers file yet, so the script's cat fails and prints nothing. A second call
    // shows that the session asks again after that.
    ASSERT_TRUE(waitUntil([&] { return adb.calls().size() >= 2; }, 6s));
    // The game's layer listed among bytes that are not UTF-8: the list counts as unanswered.
    adb.write(QStringLiteral("layers"), "SurfaceView[" + package.toUtf8() + "/com.epicgames.unreal.GameActivity](BLAST)#42\n"
                                            "\xff\xfe not text\n");
    // The first new call reads the changed list. Had its layer been accepted, the next would be a
    // latency query, which the last loop of this test rules out.
    const int asked = int(adb.calls().size());
    ASSERT_TRUE(waitUntil([&] { return adb.calls().size() >= asked + 2; }, 6s));
    session.reset();
    // Covers all three stages at once: no window, no layer and the unreadable list.
    for (const auto &update : updates.all())
        EXPECT_EQ(update, FPSOverlayUpdate{});
    for (const QStringList &call : adb.calls())
        EXPECT_EQ(call.value(5), QStringLiteral("dumpsys SurfaceFlinger --list"));
}
