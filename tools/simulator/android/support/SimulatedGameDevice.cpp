/*
 * Builds a simulated device in a folder, boots it, installs a fixture game and drives it through
 * adb for tests. The constructor works in strict order: paths, SDK, device files, emulator, boot
 * check, game install. After that, commands run as separate adb processes, while frame rate and
 * scene are set through the simulator's home folder and frame times are read back from it. The
 * destructor shuts the emulator down.
 */
#include "SimulatedGameDevice.h"

#include "Device.h"
#include "Home.h"
#include "Presents.h"
#include "SimulatedSdk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <stdexcept>

namespace {

// QSaveFile writes to a temporary file and renames it on commit, so a reader finds the old content
// or the whole new content, never a part. Missing parent folders are made first, and a short write
// counts as failure.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}


}

void createSimulatedDevice(const LauncherPaths &paths)
{
    write(paths.avdDirectory() + "/config.ini",
          "AvdId=Tft\nabi.type=arm64-v8a\nimage.sysdir.1=system-images/android-36/google_apis/arm64-v8a/");
    write(paths.avdINI(),
          ("avd.ini.encoding=UTF-8\npath=" + paths.avdDirectory() + "\npath.rel=Tft.avd\ntarget=android-36").toUtf8());
    ProcessSpec disk = ProcessSpec::command(
        paths.qemuImg(), {"create", "-f", "qcow2", paths.avdDirectory() + "/userdata-qemu.img", "12G"});
    disk.standardOutput = ChildOutput::null();
    ChildProcess diskProcess;
    // qemu-img runs while the key is copied; its exit status is collected afterwards.
    diskProcess.start(disk);
    QFile::copy(paths.systemImage() + "/encryptionkey.img", paths.avdDirectory() + "/encryptionkey.img");
    if (!diskProcess.wait().succeeded())
        throw std::runtime_error("qemu-img could not create the device's disk");
}

QStringList simulatedEmulatorArguments()
{
    return {"@Tft", "-id", "TFT-Tft", "-port", "5582", "-gpu", "host", "-skin", "1920x1080", "-vsync-rate", "60",
            "-dns-server", "1.1.1.1,8.8.8.8", "-cores", "6", "-memory", "6144", "-no-snapshot", "-no-metrics",
            "-no-boot-anim", "-no-window", "-no-audio", "-crash-report-mode", "disabled"};
}

SimulatedGameDevice::SimulatedGameDevice(const QString &folder, const QStringList &extraEmulatorArguments,
                                         const QString &package)
    : m_package(package)
{
    QDir().mkpath(folder + "/Resources");
    m_paths = std::make_unique<LauncherPaths>(LauncherPaths::resolve(folder + "/data", folder + "/Resources"));
    // The SDK has to be in place before createSimulatedDevice, which runs its qemu-img.
    m_home = std::make_unique<SimulatorHome>(installSimulatedSdk(*m_paths));
    m_home->setBootSeconds(0.05);
    m_home->setAdbDelaySeconds(0.02);
    m_home->setGameStartSeconds(0.05);
    createSimulatedDevice(*m_paths);

    ProcessSpec launch = ProcessSpec::command(m_paths->emulator(), simulatedEmulatorArguments() + extraEmulatorArguments);
    launch.environment = QMap<QString, QString>{{"ANDROID_SDK_ROOT", m_paths->sdk()},
                                                {"ANDROID_AVD_HOME", m_paths->avdHome()},
                                                {"ANDROID_ADB_SERVER_PORT", "5038"}};
    launch.standardOutput = ChildOutput::null();
    launch.standardError = ChildOutput::null();
    m_emulator = std::make_unique<ChildProcess>();
    m_emulator->start(launch);

    // Up to 300 tries with 20 ms between them, so at least six seconds plus the time adb itself
    // takes. Only the exact output "1\n" counts, so an adb call that fails without output is just
    // another try.
    bool booted = false;
    for (int attempt = 0; attempt < 300 && !booted; ++attempt) {
        booted = shell("getprop sys.boot_completed").output == "1\n";
        if (!booted)
            QThread::msleep(20);
    }
    if (!booted)
        throw std::runtime_error("the simulated device did not boot");

    const GameRelease release = makeFixtureGame(folder + "/game", package);
    // All APKs go into one install-multiple command, since the splits of a package are installed
    // together.
    QStringList install{"install-multiple", "-r"};
    for (const GameAPK &apk : release.apks)
        install << folder + "/game/" + apk.name;
    if (!adb(install).succeeded)
        throw std::runtime_error("the fixture game could not be installed");
}

SimulatedGameDevice::~SimulatedGameDevice()
{
    // Asks the emulator to quit through its console and allows it 15 seconds before killing it.
    // The members are still alive in this body, so adb can use the paths.
    adb({"emu", "kill"});
    if (!m_emulator->waitFor(std::chrono::seconds(15)))
        m_emulator->kill();
}

SimulatedGameDevice::Result SimulatedGameDevice::adb(const QStringList &arguments)
{
    ProcessSpec invocation =
        ProcessSpec::command(m_paths->adb(), QStringList{"-P", "5038", "-s", "emulator-5582"} + arguments);
    invocation.environment = QMap<QString, QString>{{"ANDROID_ADB_SERVER_PORT", "5038"}, {"ADB_MDNS_AUTO_CONNECT", ""}};
    invocation.standardOutput = ChildOutput::pipe();
    invocation.standardError = ChildOutput::null();
    invocation.nullStandardInput = true;
    ChildProcess process;
    process.start(invocation);
    // The deadline is 30 seconds from here. A process that overruns it is killed before wait,
    // which would otherwise block on it, and the result counts as failed but keeps the output read
    // so far.
    const auto output = process.readOutput(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (output.timedOut)
        process.kill();
    const ExitStatus status = process.wait();
    return {status.succeeded() && !output.timedOut, output.standardOutput};
}

qint64 SimulatedGameDevice::startGame()
{
    const Result started = adb({"shell", "am", "start", "-S", "-W", "-n", m_package + "/com.epicgames.unreal.GameActivity"});
    // A zero exit status is not enough: am must also report "Status: ok" before the process id is
    // looked up.
    return started.succeeded && started.output.contains("Status: ok") ? gamePID() : 0;
}

void SimulatedGameDevice::setGameFramesPerSecond(double rate)
{
    // Written as plain decimal text, for example 59.94, with no newline.
    write(m_home->path() + "/config/game-fps", QByteArray::number(rate));
}

void SimulatedGameDevice::setGameScene(const QString &scene) { m_home->setGameScene(scene); }

void SimulatedGameDevice::pushVulkanLayer(const QString &library, const QString &manifest)
{
    // The folder is not there on a fresh device; adb pushes several files only into a folder.
    const Result folder = adb({"shell", "mkdir", "-p", "/data/local/debug/vulkan"});
    // When mkdir fails its result takes the place of the push's, so the one check below covers
    // both steps and reports the output of the one that failed.
    const Result push = folder.succeeded ? adb({"push", library, manifest, "/data/local/debug/vulkan/"}) : folder;
    if (!push.succeeded)
        throw std::runtime_error("the Vulkan layer could not be pushed: " + push.output.toStdString());
}

QList<std::uint64_t> SimulatedGameDevice::presentedFrames() const
{
    // The device is opened afresh from the home folder on each call, so the list is a snapshot of
    // that moment. No presents record gives an empty list.
    const sim::Device device(sim::Home(m_home->path().toStdString()));
    const auto presents = sim::readPresents(device, m_package.toStdString());
    QList<std::uint64_t> times;
    if (presents)
        for (const std::uint64_t time : presents->times)
            times.append(time);
    return times;
}
