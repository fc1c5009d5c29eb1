// Boots the simulated device in a network namespace of its own and times, interleaved, the
// same device work through the simulator's stand-in adb and through Debian's real adb (its
// server, the transport on 5583 and the device's adbd): a shell command, a push of 1 MiB,
// and install-multiple of the fixture game. Prints the median and slowest wall time of each.
// Needs root (the namespace). Usage: real_adb_benchmark [rounds]
#include "PrivateNetwork.h"
#include "SimulatedGameDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Timing {
    std::vector<double> milliseconds;
    int failures = 0;
};

void runTimed(const QString &adb, const QStringList &arguments, Timing &timing)
{
    QProcess process;
    const auto start = std::chrono::steady_clock::now();
    process.start(adb, QStringList{"-P", "5038", "-s", "emulator-5582"} + arguments);
    const bool finished = process.waitForFinished(60000);
    timing.milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ++timing.failures;
}

void print(const char *what, const char *adb, Timing timing)
{
    std::sort(timing.milliseconds.begin(), timing.milliseconds.end());
    std::printf("  %-22s %-9s median %7.1f ms  max %7.1f ms  (%zu runs, %d failed)\n", what, adb,
                timing.milliseconds[timing.milliseconds.size() / 2], timing.milliseconds.back(), timing.milliseconds.size(),
                timing.failures);
}

}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    try {
        enterPrivateNetwork();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s (run as root)\n", error.what());
        return 1;
    }
    QTemporaryDir folder;
    // adb's keys and the console's token stay in this run's folder.
    QDir().mkpath(folder.filePath("user"));
    qputenv("HOME", folder.filePath("user").toUtf8());
    qputenv("ANDROID_ADB_SERVER_PORT", "5038");
    SimulatedGameDevice device(folder.filePath("device"));
    const QString standIn = device.adb();
    const QString real = realAdbExecutable();

    QProcess::execute(real, {"-P", "5038", "start-server"});
    QProcess wait;
    wait.start(real, {"-P", "5038", "-s", "emulator-5582", "wait-for-device"});
    if (!wait.waitForFinished(30000) || wait.exitCode() != 0) {
        std::fprintf(stderr, "the real adb did not find the device\n");
        endAdbServersInThisNetwork("5038");
        return 1;
    }
    QFile blob(folder.filePath("blob.bin"));
    blob.open(QIODevice::WriteOnly);
    blob.write(QByteArray(1 << 20, 'k'));
    blob.close();
    // The installed game's own files are the fixture APKs; copies keep their names.
    QStringList apks;
    for (const QString &file : device.home().installedPackageFiles(device.package())) {
        apks << folder.filePath(QFileInfo(file).fileName());
        QFile::copy(file, apks.last());
    }

    std::map<std::string, Timing> timings;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[name, adb] : {std::pair{"stand-in", standIn}, std::pair{"real", real}}) {
            runTimed(adb, {"shell", "getprop", "sys.boot_completed"}, timings[std::string("shell ") + name]);
            runTimed(adb, {"push", blob.fileName(), "/sdcard/blob.bin"}, timings[std::string("push ") + name]);
            if (round % 4 == 0)
                runTimed(adb, QStringList{"install-multiple", "-r", "-g"} + apks, timings[std::string("install ") + name]);
        }
    }
    std::printf("the same device work through each adb, interleaved (%d rounds):\n", rounds);
    for (const char *what : {"shell", "push", "install"})
        for (const char *adb : {"stand-in", "real"})
            print(what == std::string("shell")     ? "shell getprop"
                  : what == std::string("push") ? "push 1 MiB"
                                                : "install-multiple game",
                  adb, timings[std::string(what) + " " + adb]);
    endAdbServersInThisNetwork("5038");
    return 0;
}
