/*
 * Exercises device creation and game provisioning in InstallerService against a simulated SDK,
 * with no real emulator. The fixture builds a temporary data root, a simulator home and a fixture
 * game; the tests create the device first, then provision. Faults are injected by step name
 * through SimulatorHome, and results are read back from its journal of tool calls, from files on
 * disk and from the exact error text. After every test the fixture checks that no emulator process
 * survives.
 */
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "OutsideEmulator.h"
#include "SimulatedMac.h"
#include "SimulatedSdk.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {
// A data root with the simulated SDK in place and a fixture game beside it.
class Provisioning : public ::testing::Test {
protected:
    // The order matters: the simulator home is built from the SDK installed under the resolved
    // paths, and the installer takes those same paths. Simulated delays of 0.2 s and 0.05 s sit
    // far below the 3 s limits set here, so a healthy run finishes in time while an injected hang
    // fails after seconds.
    void SetUp() override
    {
        paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
        home = std::make_unique<SimulatorHome>(installSimulatedSdk(paths));
        home->setBootSeconds(0.2);
        home->setAdbDelaySeconds(0.05);
        // Child processes inherit the environment they are started with, so this has to be set
        // before a test launches one.
        qputenv("KESTRELYN_SIMULATOR_HOME", home->path().toUtf8());
        release = makeFixtureGame(dir.filePath("game"), GameEdition(GameEdition::global).packageName());
        InstallerHost host;
        host.facts = std::make_shared<SimulatedMac>();
        installer = std::make_unique<InstallerService>(paths, ReleaseManifest{}, host);
        ProvisioningTimeouts fast;
        fast.adb = fast.boot = fast.root = fast.shutdown = 3s;
        fast.retryInterval = 50ms;
        fast.settleAfterSync = 0ms;
        fast.shutdownPoll = 20ms;
        installer->setProvisioningTimeouts(fast);
    }
    void TearDown() override
    {
        // The variable belongs to the whole test process and would otherwise carry over into later
        // tests.
        qunsetenv("KESTRELYN_SIMULATOR_HOME");
        EXPECT_TRUE(emulatorProcessIDs(dir.path()).isEmpty()) << "an emulator was left running";
    }

    void provision() { installer->provisionGame(release, dir.filePath("game")); }

    // Keeps only the journal lines that launch the device and drops the program name, so each
    // entry can be compared directly with emulatorArguments(). value() yields an empty string for
    // a short line, so no length check is needed.
    QList<QStringList> emulatorLaunches() const
    {
        QList<QStringList> launches;
        for (const auto &line : home->journal())
            if (line.value(0) == "emulator" && line.value(1) == "@Tft")
                launches << line.mid(1);
        return launches;
    }

    // Members are destroyed in reverse order: the installer goes first and the directory holding
    // its files goes last.
    QTemporaryDir dir;
    // A placeholder that SetUp() replaces before any test body runs.
    LauncherPaths paths = LauncherPaths::resolve(QString("/unused"), QString("/unused"));
    std::unique_ptr<SimulatorHome> home;
    GameRelease release;
    std::unique_ptr<InstallerService> installer;
};
}

TEST_F(Provisioning, FirstBootWipesDataAndLaterBootsDoNot)
{
    installer->createAVDIfNeeded(6144);
    provision();
    EXPECT_TRUE(QFileInfo::exists(paths.avdBootCompleted()));
    EXPECT_EQ(home->installedPackageFiles(release.packageName).size(), 2);
    provision();
    const auto launches = emulatorLaunches();
    ASSERT_EQ(launches.size(), 2);
    // The two launches differ only in the first argument: true for the first boot, false once a
    // boot has completed. 6144 is the memory size given to createAVDIfNeeded() above.
    EXPECT_EQ(launches[0], InstallerService::emulatorArguments(true, 10, 6144));
    EXPECT_EQ(launches[1], InstallerService::emulatorArguments(false, 10, 6144));
    // Both runs install, so the count is 2: base and split packages go together in one adb call
    // each time.
    EXPECT_EQ(home->journalCount("adb", InstallerService::gameInstallArguments(
                                            {dir.filePath("game/base.apk"), dir.filePath("game/split_config.arm64_v8a.apk")})),
              2);
    EXPECT_EQ(home->journalCount("adb", {"-P", "5038", "-s", "emulator-5582", "emu", "kill"}), 2);
}

TEST_F(Provisioning, CompleteDeviceIsLeftUntouchedAndBrokenOnesAreReported)
{
    installer->createAVDIfNeeded(4096);
    const QString config = paths.avdDirectory() + "/config.ini";
    EXPECT_EQ(readFile(config), InstallerService::avdConfig(4096).toUtf8());
    EXPECT_EQ(readFile(paths.avdINI()), "avd.ini.encoding=UTF-8\npath=" + paths.avdDirectory().toUtf8() +
                                            "\npath.rel=Tft.avd\ntarget=android-36");
    // These four bytes open a qcow image, so the disk came from the image tool and is not an empty
    // file.
    EXPECT_EQ(readFile(paths.avdDirectory() + "/userdata-qemu.img").left(4), "QFI\xfb");
    EXPECT_EQ(readFile(paths.avdDirectory() + "/encryptionkey.img"), readFile(paths.systemImage() + "/encryptionkey.img"));
    const auto stamp = [&](const QString &file) { return QFileInfo(file).lastModified().toMSecsSinceEpoch(); };
    const QString disk = paths.avdDirectory() + "/userdata-qemu.img";
    const auto before = std::tuple(stamp(config), stamp(disk), stamp(paths.avdINI()));
    // Moves the clock past the recorded millisecond stamps, so a rewrite by the next call would
    // show as a changed time.
    QThread::msleep(20);
    // Asking for 8192 on a complete 4096 device changes nothing, and qemu-img is still journaled
    // once.
    installer->createAVDIfNeeded(8192);
    EXPECT_EQ(before, std::tuple(stamp(config), stamp(disk), stamp(paths.avdINI())));
    EXPECT_EQ(home->journalCount("qemu-img"), 1);

    // With the pointer file present but the disk gone, the device is reported as corrupted instead
    // of being silently rebuilt.
    QFile::remove(disk);
    EXPECT_EQ(failureOf([&] { installer->createAVDIfNeeded(6144); }), "The AVD is corrupted. Use Reset Data to create it again.");

    // Without the pointer file the leftover directory does not count as a device: it is rebuilt,
    // and the config now says 6144 instead of 4096.
    QFile::remove(paths.avdINI());
    installer->createAVDIfNeeded(6144);
    EXPECT_TRUE(QFileInfo::exists(disk));
    EXPECT_TRUE(readFile(config).contains("hw.ramSize=6144"));
    EXPECT_TRUE(QDir(paths.staging()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Provisioning, DiskToolFailureLeavesNoPointerFile)
{
    home->failAt("qemu-img-create", "qemu-img: disk full");
    EXPECT_EQ(failureOf([&] { installer->createAVDIfNeeded(6144); }), "qemu-img: disk full");
    // A pointer file left here would make the next attempt report corruption instead of creating
    // the device.
    EXPECT_FALSE(QFileInfo::exists(paths.avdINI()));
    EXPECT_FALSE(QFileInfo::exists(paths.avdDirectory()));
}

TEST_F(Provisioning, RunningEmulatorIsRefusedBeforeAnotherStarts)
{
    installer->createAVDIfNeeded(6144);
    ChildProcess running;
    ASSERT_TRUE(startOutsideEmulator(running, paths));
    EXPECT_EQ(failureOf([&] { provision(); }), "The TFT emulator is already running. Close it and retry the installation.");
    EXPECT_EQ(emulatorLaunches().size(), 1); // only ours
    // The test started this emulator, so it must end and reap it before TearDown() looks for
    // survivors.
    running.signal(SIGTERM);
    running.wait();
}

TEST_F(Provisioning, TimeoutsAndFailuresNeverLeaveAnEmulatorRunning)
{
    // Some faults are adb's own: the simulator's adb injects them.
    installSimulatedSdk(paths, SdkAdb::standIn);
    installer->createAVDIfNeeded(6144);
    struct Case {
        const char *name;
        std::function<void(SimulatorHome &)> fault;
        const char *expected;
    } cases[] = {
        {"adb never sees the device", [](SimulatorHome &h) { h.failAt("adb-get-state", "error: device 'emulator-5582' not found"); }, "Timed out: ADB"},
        {"boot never completes", [](SimulatorHome &h) { h.hangAt("emulator-boot"); }, "Timed out: Android boot"},
        {"adbd never becomes root", [](SimulatorHome &h) { h.outputAt("adb-id", "2000\n"); }, "Timed out: root adbd"},
        {"emulator dies at start", [](SimulatorHome &h) { h.failAt("emulator-start", "PANIC: broken"); }, "Android Emulator exited during provisioning"},
        {"emulator exits once adb sees it", [](SimulatorHome &h) { h.outputAt("emulator-boot", "FATAL: gone\n"); }, "Android Emulator exited during provisioning"},
        {"install fails", [](SimulatorHome &h) { h.failAt("adb-install", "adb: failed to install: INSTALL_FAILED_NO_SPACE"); }, "adb: failed to install: INSTALL_FAILED_NO_SPACE"},
        {"package path garbage", [](SimulatorHome &h) { h.outputAt("adb-pm-path", "Zm9v\x01garbage\npackage:/data/app/split_config.arm64_v8a.apk\n"); }, "TFT base.apk was not found after installation"},
        {"digest differs", [](SimulatorHome &h) { h.outputAt("adb-sha256sum", QString(64, 'f') + "  /data/app/base.apk\n"); }, "The installed TFT version does not match verified version 16.4.2-1234567"},
    };
    for (const auto &c : cases) {
        // Clears every step so that one case's fault cannot decide the next case's error.
        for (const QString &step : SimulatorHome::steps())
            home->clear(step);
        c.fault(*home);
        EXPECT_EQ(failureOf([&] { provision(); }), c.expected) << c.name;
        EXPECT_TRUE(emulatorProcessIDs(dir.path()).isEmpty()) << c.name;
    }
}

TEST_F(Provisioning, CancellationStopsTheBootAndTheEmulator)
{
    installer->createAVDIfNeeded(6144);
    // The boot never finishes by itself, so cancel() has to arrive within the 3 s boot limit for
    // the error to be the cancellation and not a timeout.
    home->hangAt("emulator-boot");
    std::atomic<bool> done{false};
    QString message;
    std::thread worker([&] {
        // The message is stored before done is set and read only after join(), so the plain
        // QString needs no lock.
        message = failureOf([&] { provision(); });
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !emulatorProcessIDs(dir.path()).isEmpty(); }));
    installer->cancel();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 5s));
    worker.join();
    EXPECT_EQ(message, "Operation cancelled");
    EXPECT_TRUE(emulatorProcessIDs(dir.path()).isEmpty());
}
