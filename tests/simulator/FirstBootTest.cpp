/*
 * Walks a device through its whole life: first boot, root, install, verification and shutdown,
 * then a restart that keeps the data and one that wipes it. The first test compares the complete
 * journal with the expected commands, so every adb call added to its body, or moved within it,
 * also changes that list. Polling repeats a command an unpredictable number of times, which is why
 * the journal is collapsed before it is compared. The install comes after the root request in both
 * tests, and each emulator is killed before the next start.
 */
#include "AndroidSimulatorFixture.h"

#include "SystemServices.h"

#include <QFileInfo>

using namespace std::chrono_literals;

namespace {
// What adb() puts before its arguments, as the expected journal shows; needed here for direct runs
// of the executable and for that journal.
const QStringList device{"-P", "5038", "-s", "emulator-5582"};

// The journal with repeated polls collapsed into one line each.
QList<QStringList> withoutRepeats(const QList<QStringList> &lines)
{
    // Only neighbouring equal lines are merged: A A B A becomes A B A, so a command that comes
    // back later still counts.
    QList<QStringList> result;
    for (const QStringList &line : lines)
        if (result.isEmpty() || result.back() != line)
            result.append(line);
    return result;
}
}

TEST_F(AndroidSimulator, FirstBootInstallsAndVerifiesTheGameThenShutsDown)
{
    m_checkStandInLeaks = true; // every command's main path, with the sanitizer's leak check
    const GameRelease release = fixtureGame();
    const QString package = release.packageName;
    // Where the simulated device puts the base APK; pm path and sha256sum below must agree on it.
    const QString base = "/data/app/~~sim==/" + package + "-1==/base.apk";

    // Starting the server concerns no device, so this call carries the port but no serial number.
    const ToolResult server = adbServer({"start-server"});
    EXPECT_TRUE(server.exit.succeeded()) << server;
    const ToolResult absent = adb({"get-state"});
    EXPECT_EQ(absent.exit.code, 1);
    EXPECT_EQ(absent.err, "error: device 'emulator-5582' not found\n");

    ChildProcess &emulator = startEmulator(true);
    ASSERT_TRUE(waitForState(false)) << emulatorLog().toStdString();
    EXPECT_TRUE(emulatorProcessIDs(m_paths->root()).contains(emulator.pid()));
    EXPECT_TRUE(m_home->isEmulatorRunning());

    // Every answer while booting is either "not yet" or "booted".
    bool booted = false;
    // Polls by hand instead of with waitForState(true), so that each answer on the way is checked
    // as well. After 500 attempts the loop gives up and the assertion behind it fails.
    for (int attempt = 0; attempt < 500 && !booted; ++attempt) {
        const ToolResult prop = adb({"shell", "getprop", "sys.boot_completed"});
        ASSERT_TRUE(prop.exit.succeeded()) << prop;
        ASSERT_TRUE(prop.out == "\n" || prop.out == "1\n") << prop;
        booted = prop.out == "1\n";
    }
    ASSERT_TRUE(booted);
    EXPECT_TRUE(QFileInfo::exists(m_paths->avdBootCompleted()));

    // 2000 is the shell user. The device has to start with it and change to 0 only after the root
    // request.
    EXPECT_EQ(adb({"shell", "id", "-u"}).out, "2000\n");
    EXPECT_EQ(adb({"root"}).out, "restarting adbd as root\n");
    EXPECT_EQ(adb({"shell", "id", "-u"}).out, "0\n");

    const ToolResult install = run(m_paths->adb(), device + QStringList{"install-multiple", "--no-streaming", "-r", "-g"} + apkPaths(release));
    EXPECT_EQ(install.out, "Success\n") << install;
    EXPECT_TRUE(install.exit.succeeded());

    const ToolResult path = adb({"shell", "pm", "path", package});
    // One line per installed APK, the base first and the split after it.
    EXPECT_EQ(path.out, "package:" + base.toUtf8() + "\npackage:/data/app/~~sim==/" + package.toUtf8() +
                            "-1==/split_config.arm64_v8a.apk\n");
    const ToolResult digest = adb({"shell", "sha256sum", base});
    EXPECT_EQ(digest.out, (release.baseSHA256 + "  " + base + "\n").toUtf8()) << digest;
    // Hashes the file stored for the device on the host, so the digest is confirmed without the
    // simulated sha256sum. If nothing were installed, value(0) would be an empty path.
    EXPECT_EQ(release.baseSHA256, SystemServices::sha256(m_home->installedPackageFiles(package).value(0)));

    const ToolResult sync = adb({"shell", "sync"});
    EXPECT_TRUE(sync.exit.succeeded() && sync.out.isEmpty() && sync.err.isEmpty()) << sync;

    // Read while the process still runs, to look for it in the process list after the kill.
    const qint64 pid = emulator.pid();
    killEmulator();
    EXPECT_FALSE(emulatorProcessIDs(m_paths->root()).contains(pid));
    EXPECT_FALSE(m_home->isEmulatorRunning());
    EXPECT_EQ(adb({"get-state"}).exit.code, 1);
    EXPECT_TRUE(emulatorLog().contains("Boot completed")) << emulatorLog().toStdString();

    // Nothing in the test body runs qemu-img, so the first line comes from the fixture's
    // preparation of the device. The get-state after the emulator line stands for all polls of
    // waitForState, and the "emu kill" comes from killEmulator().
    const QList<QStringList> expected{
        {"qemu-img", "create", "-f", "qcow2", m_paths->avdDirectory() + "/userdata-qemu.img", "12G"},
        QStringList{"adb", "-P", "5038", "start-server"},
        QStringList{"adb"} + device + QStringList{"get-state"},
        QStringList{"emulator"} + emulatorArguments(true),
        QStringList{"adb"} + device + QStringList{"get-state"},
        QStringList{"adb"} + device + QStringList{"shell", "getprop", "sys.boot_completed"},
        QStringList{"adb"} + device + QStringList{"shell", "id", "-u"},
        QStringList{"adb"} + device + QStringList{"root"},
        QStringList{"adb"} + device + QStringList{"shell", "id", "-u"},
        QStringList{"adb"} + device + QStringList{"install-multiple", "--no-streaming", "-r", "-g"} + apkPaths(release),
        QStringList{"adb"} + device + QStringList{"shell", "pm", "path", package},
        QStringList{"adb"} + device + QStringList{"shell", "sha256sum", base},
        QStringList{"adb"} + device + QStringList{"shell", "sync"},
        QStringList{"adb"} + device + QStringList{"emu", "kill"},
        QStringList{"adb"} + device + QStringList{"get-state"},
    };
    EXPECT_EQ(withoutRepeats(m_home->journal()), expected);
    // Collapsing would hide a command run twice in a row, so those that must happen exactly once
    // are counted in the full journal.
    EXPECT_EQ(m_home->journalCount("emulator"), 1);
    EXPECT_EQ(m_home->journalCount("adb", device + QStringList{"install-multiple"}), 1);
    EXPECT_EQ(m_home->journalCount("adb", {"-P", "5038", "start-server"}), 1);
}

TEST_F(AndroidSimulator, SecondBootKeepsThePackageAndWipeDataErasesIt)
{
    const GameRelease release = fixtureGame();
    startEmulator(true);
    ASSERT_TRUE(waitForState(true));
    // Root is requested so that the next boot can show that it is back to the shell user.
    ASSERT_EQ(adb({"root"}).out, "restarting adbd as root\n");
    ASSERT_EQ(run(m_paths->adb(), device + QStringList{"install-multiple", "-r"} + apkPaths(release)).out, "Success\n");
    killEmulator();

    // false starts without wiping, so the installed package must survive; the true further down
    // erases it.
    startEmulator(false);
    ASSERT_TRUE(waitForState(true));
    const ToolResult kept = adb({"shell", "pm", "path", release.packageName});
    EXPECT_TRUE(kept.exit.succeeded()) << kept;
    EXPECT_EQ(kept.out.count("package:"), 2);
    EXPECT_EQ(adb({"shell", "id", "-u"}).out, "2000\n") << "root does not survive a restart";
    killEmulator();

    startEmulator(true);
    ASSERT_TRUE(waitForState(true));
    const ToolResult wiped = adb({"shell", "pm", "path", release.packageName});
    EXPECT_EQ(wiped.exit.code, 1);
    // A missing package is reported by the exit code alone, with nothing on either stream.
    EXPECT_TRUE(wiped.out.isEmpty() && wiped.err.isEmpty()) << wiped;
    EXPECT_TRUE(m_home->installedPackageFiles(release.packageName).isEmpty());
    killEmulator();
}
