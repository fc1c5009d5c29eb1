// Prints: the cost of one frame-rate tick (one adb call, parse, estimate) and of parsing alone,
// then the CPU the assistance services use over an idle game session.
// Usage: assist_services_benchmark [idle seconds, default 60]

#include "AdbStandIn.h"
#include "ChildProcess.h"
#include "EmulatorAudioRecoveryService.h"
#include "FPSOverlaySession.h"
#include "RiotLoginAnimationRepairService.h"
#include "SurfaceFlingerFPS.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

const QString package = QStringLiteral("com.riotgames.league.teamfighttactics");

// Adds user and system time for this process or for its children, as chosen by the argument. The
// children's figure includes only those that have ended and been waited for.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds a refresh period in nanoseconds followed by rows of three tab-separated times. The middle
// column advances 16,666,667 ns per row, which is 60 frames a second; the first row is
// 49996000000, 50000000000, 50000001000.
std::string latencyDump(int rows)
{
    std::string dump = "16666667\n";
    std::uint64_t t = 50'000'000'000;
    for (int i = 0; i < rows; ++i, t += 16'666'667)
        dump += std::to_string(t - 4'000'000) + "\t" + std::to_string(t) + "\t" + std::to_string(t + 1000) + "\n";
    return dump;
}

void parseAlone()
{
    const std::string dump = latencyDump(128);
    constexpr int rounds = 20000;
    QElapsedTimer clock;
    clock.start();
    // Adding up the rates and printing them keeps the compiler from dropping the measured work.
    int fps = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto result = SurfaceFlingerFPS::estimate(SurfaceFlingerFPS::presentationTimestamps(dump), std::nullopt);
        fps += result ? SurfaceFlingerFPS::roundedRate(result->framesPerSecond) : 0;
    }
    std::printf("parse + estimate, 128-row dump: %.2f us (checksum %d)\n", double(clock.nsecsElapsed()) / rounds / 1000.0,
                fps / rounds);

    // Assumes about 40 bytes a row, giving 262,144 rows. Real rows grow from 36 to 42 bytes as the
    // times gain digits, so the printed size comes from the string itself.
    const std::string big = latencyDump(10 * 1024 * 1024 / 40);
    clock.start();
    const auto times = SurfaceFlingerFPS::presentationTimestamps(big);
    const auto result = SurfaceFlingerFPS::estimate(times, std::nullopt);
    std::printf("parse + estimate, %.1f MB dump: %.1f ms (%zu frames, %s)\n", double(big.size()) / 1e6,
                double(clock.nsecsElapsed()) / 1e6, times.size(), result ? "rate found" : "no rate");
}

void oneTick(const AdbStandIn &adb)
{
    constexpr int rounds = 50;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        ProcessSpec invocation = ProcessSpec::command(
            adb.path(), {QStringLiteral("-P"), QStringLiteral("5038"), QStringLiteral("-s"), QStringLiteral("emulator-5582"),
                         QStringLiteral("shell"), QStringLiteral("dumpsys SurfaceFlinger --latency 'layer'")});
        invocation.standardOutput = ChildOutput::pipe();
        invocation.standardError = ChildOutput::null();
        ChildProcess process;
        process.start(invocation);
        // Output is read before waiting, because a child blocked on a full pipe would not exit.
        const auto output = process.readOutput();
        process.wait();
        const auto result = SurfaceFlingerFPS::estimate(
            SurfaceFlingerFPS::presentationTimestamps(output.standardOutput.toStdString()), std::nullopt);
        // A tick without a rate is reported but still counts in the average.
        if (!result)
            std::printf("tick without a rate\n");
    }
    std::printf("one FPS tick (adb stand-in call + parse + estimate): %.2f ms\n",
                double(clock.nsecsElapsed()) / rounds / 1e6);
}

void idle(const AdbStandIn &adb, int seconds)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("launcher.log"));
    const qint32 emulator = 4040;
    auto desktop = std::make_shared<FakeDesktop>();
    // The desktop shows one window for the same id that is set as frontmost and handed to the
    // services.
    desktop->setWindows({{emulator, 0, {0, 0, 1280, 720}, QString()}});
    desktop->setFrontmost(HostApplication{emulator, std::nullopt});

    // Read before the services are constructed, so their start and stop are part of the cost.
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    {
        RiotLoginAnimationRepairService login;
        EmulatorAudioRecoveryService audio(desktop);
        FPSOverlaySession fps({package, emulator, adb.path()}, desktop, [](const FPSOverlayUpdate &) {});
        login.start(adb.path(), log, package);
        audio.start(emulator, adb.path(), log);
        fps.start();
        QElapsedTimer clock;
        clock.start();
        // Events are processed here for anything that relies on this thread's event loop. The
        // sleep stops the loop from spinning, which would add its own CPU time to the launcher's
        // figure.
        while (clock.elapsed() < seconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(100);
        }
        // Everything is stopped and destroyed before the second reading, as child time appears
        // only once a child has been waited for.
        login.stop();
        audio.stop();
        fps.stop();
    }
    const double self = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double children = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    // 0.6 CPU seconds over a 60 second session prints as 1.00 %.
    std::printf("idle session over %d s: launcher threads %.2f %% of one core; adb stand-in processes %.2f %%"
                " (the login watch's two adb calls every 0.4 s dominate)\n",
                seconds, 100.0 * self / seconds, 100.0 * children / seconds);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number, zero or a negative value becomes 1, which also keeps the
    // divisions by the session length valid.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    AdbStandIn adb;
    adb.write(QStringLiteral("layers"), "SurfaceView[" + package.toUtf8() + "/com.epicgames.unreal.GameActivity](BLAST)#3\n");
    adb.write(QStringLiteral("activities"), "  topResumedActivity=ActivityRecord{1 u0 " + package.toUtf8()
                                                + "/com.epicgames.unreal.GameActivity t5}\n");
    parseAlone();
    oneTick(adb);
    idle(adb, seconds);
    return 0;
}
