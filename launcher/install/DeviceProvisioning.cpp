// The device-side installation steps: runtime project, overlay package, the virtual
// device and its first boot with the game installed.
#include "AndroidDevice.h"
#include "FileOperations.h"
#include "InstallerService.h"
#include "LauncherError.h"
#include "SystemServices.h"
#include "Utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

using namespace std::chrono;

// Builds the new project whole in staging, host app included, and then swaps it in with moves. A
// copy that fails part way therefore leaves the installed project as it was.
void InstallerService::refreshRuntimeProject(const LauncherPaths &paths)
{
    FileOperations::createDirectory(paths.staging());
    const QString fresh = paths.staging() + QStringLiteral("/runtime-project-") + FileOperations::newUUID();
    // Deletes the staged tree if a copy or move below throws. It is released only once the tree
    // has been moved to its final place.
    FileOperations::ScopedRemoval removeFresh(fresh);
    FileOperations::copyItem(paths.runtimeTemplate(), fresh);
    FileOperations::copyItem(paths.emulatorHostTemplate(), fresh + QStringLiteral("/Kestrelyn Game Host.app"));

    const QString project = paths.runtimeProject();
    // On a first installation there is nothing to set aside, so one move completes the job.
    if (!QFileInfo::exists(project)) {
        FileOperations::moveItem(fresh, project);
        removeFresh.release();
        return;
    }
    // The old project is moved aside and not deleted, so it can be moved back if the new one can't
    // take its place.
    const QString previous =
        paths.staging() + QStringLiteral("/runtime-project-") + FileOperations::newUUID() + QStringLiteral(".previous");
    FileOperations::moveItem(project, previous);
    try {
        FileOperations::moveItem(fresh, project);
    } catch (...) {
        try {
            FileOperations::moveItem(previous, project);
        } catch (const std::exception &) {
            // The first failure is the one worth reporting; the project waits in staging.
        }
        // The inner handler has ended by now, so this rethrows the failure of the move into place,
        // even when moving the old project back failed as well.
        throw;
    }
    removeFresh.release();
    // The old tree goes last: if its removal throws, the new project is already in place.
    FileOperations::removeItem(previous);
}

// The trailing newline is part of the text. prepareOverlay writes this string and compares the
// entry it reads back with it exactly, so a change here reaches both sides.
QString InstallerService::unrealCommandLine(const GameLanguage &language)
{
    return QStringLiteral("-project=\"../../../TFT/TFT.uproject\" -opengl -novsync -ResX=1600 -ResY=900 -culture=") +
           language.id + QLatin1Char('\n');
}

// Takes the release's base.apk from `resources`, checks it against the release's hash and returns
// the digest of the finished overlay, not that of the source.
QString InstallerService::buildOverlay(const GameRelease &release, const QString &resources, GameEdition edition)
{
    return prepareOverlay(resources + QStringLiteral("/base.apk"), release.baseSHA256, m_paths.overlayAPK(edition),
                          m_paths.staging(), GameLanguage::english(), m_host.tools);
}

// Copies the verified APK, replaces its UECommandLine entry and returns the SHA-256 of the result.
// All the work happens on a hidden copy beside the destination, which changes only with the final
// rename, so a failure at any earlier step leaves the previous overlay usable.
QString InstallerService::prepareOverlay(const QString &source, const QString &expectedSHA256, const QString &destination,
                                         const QString &stagingRoot, const GameLanguage &language, const ToolPaths &tools)
{
    // Checked before any directory or copy is made, so a wrong source changes nothing on disk.
    if (SystemServices::sha256(source) != expectedSHA256)
        throw LauncherError::integrity(QStringLiteral("The source TFT base.apk failed verification"));
    const QFileInfo destinationInfo(destination);
    FileOperations::createDirectory(destinationInfo.absolutePath());
    FileOperations::createDirectory(stagingRoot);

    const QString entry = QStringLiteral("assets/UECommandLine.txt");
    // The copy sits in the destination's own directory so that the final mv is a rename within one
    // file system. For a destination named a.apk it is called .a.apk.<uuid>.next, which is the
    // pattern the sweep below looks for; the leading dot is why that sweep needs QDir::Hidden.
    const QString workingCopy = destinationInfo.absolutePath() + QStringLiteral("/.") + destinationInfo.fileName() +
                                QLatin1Char('.') + FileOperations::newUUID() + QStringLiteral(".next");
    // Sweep working copies an interrupted run left beside the destination.
    for (const QString &name : QDir(destinationInfo.absolutePath())
                                   .entryList({QLatin1Char('.') + destinationInfo.fileName() + QStringLiteral(".*.next")},
                                              QDir::Files | QDir::Hidden))
        QFile::remove(destinationInfo.absolutePath() + QLatin1Char('/') + name);
    FileOperations::ScopedRemoval removeWorkingCopy(workingCopy);
    // zip rewrites the copy right away, so flushing it here would only write it twice: the
    // copy is flushed once, after its last write, before it is renamed into place.
    FileOperations::copyFileUnflushed(source, workingCopy);
    // The source's own entry is dropped first, so the one added below is a new entry with its own
    // time and mode.
    SystemServices::run(toolInvocation(tools.zip, {QStringLiteral("-q"), QStringLiteral("-d"), workingCopy, entry}));

    const QString overlayDirectory = stagingRoot + QStringLiteral("/overlay-") + FileOperations::newUUID();
    FileOperations::ScopedRemoval removeOverlayDirectory(overlayDirectory);
    // The folder layout repeats the entry's path, because zip stores a file under the relative
    // name it is given.
    FileOperations::createDirectory(overlayDirectory + QStringLiteral("/assets"));
    const QString commandLine = unrealCommandLine(language);
    const QString entryFile = overlayDirectory + QLatin1Char('/') + entry;
    FileOperations::writeAtomically(entryFile, commandLine.toUtf8());
    // The same source and language give the same bytes (so the same digest): the added entry
    // carries a fixed time and mode, and -X leaves out the owner and extra time stamps.
    const struct timeval fixedTime[2] = {{1577836800, 0}, {1577836800, 0}}; // 2020-01-01T00:00:00Z
    // Both calls must follow the write, which would change the modification time again, and
    // precede zip, which records mode and time in the archive.
    if (::chmod(QFile::encodeName(entryFile).constData(), 0644) != 0 ||
        ::utimes(QFile::encodeName(entryFile).constData(), fixedTime) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not prepare ") + entryFile, errno);
    auto add = toolInvocation(tools.zip, {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-9"), workingCopy, entry});
    // zip has to run from here for the relative name to resolve. The archive's own path still
    // works because it is built from an absolute one.
    add.workingDirectory = overlayDirectory;
    SystemServices::run(std::move(add));

    // Reads the entry back out of the finished archive, so a zip run that reported success but
    // stored something else is caught before the overlay is put in place.
    if (SystemServices::run(toolInvocation(tools.unzip, {QStringLiteral("-p"), workingCopy, entry})) != commandLine)
        throw LauncherError::integrity(QStringLiteral("The ANGLE/OpenGL overlay contains an unexpected UECommandLine"));
    // Nothing writes to the copy after this, so the digest describes exactly the bytes that are
    // renamed into place.
    const QString digest = SystemServices::sha256(workingCopy);
    FileOperations::flushFile(workingCopy);
    SystemServices::run(tools.mv, {QStringLiteral("-f"), workingCopy, destination});
    // Released only after the rename succeeded; until then a failure still deletes the working
    // copy.
    removeWorkingCopy.release();
    return digest;
}

// Rewrites the device profile file in place. A file that has already been converted holds neither
// of the two texts, so running this again writes back the same bytes.
void InstallerService::prepareAndroidGraphicsProfile(const QString &file)
{
    QByteArray bytes = FileOperations::readAll(file);
    // Refused before anything is written, so a file in another encoding stays untouched.
    if (!Utf8::isValid(bytes))
        throw SystemError(QStringLiteral("The file %1 couldn't be opened because it isn't in the correct format (not UTF-8).")
                              .arg(QFileInfo(file).fileName()));
    // Both texts are ASCII, so replacing their bytes keeps everything else (a byte-order mark too).
    bytes.replace("[Android_Codex DeviceProfile]", "[Android_MatchedFragments DeviceProfile]");
    // Needed together with the renaming above: a section now called Android_MatchedFragments that
    // still gave that name as its base would be its own parent.
    bytes.replace("BaseProfileName=Android_MatchedFragments", "BaseProfileName=Android");
    FileOperations::writeAtomically(file, bytes);
}

// Only the memory size varies; 4096 gives the line hw.ramSize=4096. The image path is relative and
// is resolved against the SDK root that androidEnvironment sets. The data partition size has to
// agree with the disk image made in createAVDIfNeeded: 12288M there is 12G, since 12 * 1024 =
// 12288.
QString InstallerService::avdConfig(int memoryMB)
{
    const QStringList lines{
        QStringLiteral("AvdId=Tft"),
        QStringLiteral("avd.ini.displayname=Kestrelyn"),
        QStringLiteral("abi.type=arm64-v8a"),
        QStringLiteral("hw.cpu.arch=arm64"),
        QStringLiteral("hw.cpu.ncore=6"),
        QStringLiteral("hw.lcd.density=320"),
        QStringLiteral("hw.lcd.height=1080"),
        QStringLiteral("hw.lcd.width=1920"),
        QStringLiteral("hw.ramSize=%1").arg(memoryMB),
        QStringLiteral("hw.vmHeapSize=576"),
        QStringLiteral("hw.gpu.enabled=yes"),
        QStringLiteral("hw.gpu.mode=host"),
        QStringLiteral("hw.gltransport=pipe"),
        QStringLiteral("hw.keyboard=yes"),
        QStringLiteral("skin.name=1920x1080"),
        QStringLiteral("showDeviceFrame=no"),
        QStringLiteral("disk.dataPartition.size=12288M"),
        QStringLiteral("image.sysdir.1=system-images/android-36/google_apis/arm64-v8a/"),
        QStringLiteral("tag.id=google_apis"),
        QStringLiteral("tag.display=Google APIs"),
        QStringLiteral("PlayStore.enabled=false"),
        QStringLiteral("fastboot.forceColdBoot=yes"),
        QStringLiteral("fastboot.forceFastBoot=no"),
        QStringLiteral("avd.ini.encoding=UTF-8"),
    };
    return lines.join(QLatin1Char('\n'));
}

// Tests only that the pointer file and the three device files exist, not what they contain. A file
// that createAVDIfNeeded starts to create, and that the device can't do without, belongs in this
// list too.
bool InstallerService::avdIsComplete() const
{
    const QString device = m_paths.avdDirectory();
    return QFileInfo::exists(m_paths.avdINI()) && QFileInfo::exists(device + QStringLiteral("/config.ini")) &&
           QFileInfo::exists(device + QStringLiteral("/userdata-qemu.img")) &&
           QFileInfo::exists(device + QStringLiteral("/encryptionkey.img"));
}

// The pointer file decides the case. If it exists, the device is either complete and kept, or
// incomplete and reported as an error. If it is missing, whatever lies in the device directory was
// never finished and is replaced.
void InstallerService::createAVDIfNeeded(int memoryMB)
{
    if (QFileInfo::exists(m_paths.avdINI())) {
        if (avdIsComplete())
            return;
        // It holds the user's sign-in and game data: never rebuilt behind their back.
        throw LauncherError::integrity(QStringLiteral("The AVD is corrupted. Use Reset Data to create it again."));
    }
    // The staged device is moved to this same path below, so the path has to be free.
    FileOperations::removeItem(m_paths.avdDirectory()); // left over from an interrupted creation
    const QString staged = m_paths.staging() + QStringLiteral("/Tft-") + FileOperations::newUUID() + QStringLiteral(".avd");
    // Covers a failure while the device is being put together, such as qemu-img running out of
    // space.
    FileOperations::ScopedRemoval removeStaged(staged);
    FileOperations::createDirectory(staged);
    FileOperations::writeAtomically(staged + QStringLiteral("/config.ini"), avdConfig(memoryMB).toUtf8());
    SystemServices::run(m_paths.qemuImg(), {QStringLiteral("create"), QStringLiteral("-f"), QStringLiteral("qcow2"),
                                            staged + QStringLiteral("/userdata-qemu.img"), QStringLiteral("12G")});
    FileOperations::copyItem(m_paths.systemImage() + QStringLiteral("/encryptionkey.img"),
                             staged + QStringLiteral("/encryptionkey.img"));
    FileOperations::createDirectory(m_paths.avdHome());
    FileOperations::moveItem(staged, m_paths.avdDirectory());
    // If writing the pointer fails after this, the moved directory stays behind; the next call
    // finds no pointer and clears it at the top.
    removeStaged.release();
    // Written last: an interruption never leaves a pointer to an incomplete device.
    FileOperations::writeAtomically(m_paths.avdINI(), QStringList{QStringLiteral("avd.ini.encoding=UTF-8"),
                                                                  QStringLiteral("path=") + m_paths.avdDirectory(),
                                                                  QStringLiteral("path.rel=Tft.avd"),
                                                                  QStringLiteral("target=android-36")}
                                                          .join(QLatin1Char('\n'))
                                                          .toUtf8());
}

// The fixed ID and console port let adb find this emulator under a known serial. It runs without
// window, sound or boot animation, and -no-snapshot makes each start a full boot. The -cores and
// -memory values take precedence over those in config.ini for this run.
QStringList InstallerService::emulatorArguments(bool initializeData, int logicalProcessors, int memoryMB)
{
    QStringList arguments{QStringLiteral("@Tft"), QStringLiteral("-id"), AndroidDevice::emulatorID,
                          QStringLiteral("-port"), AndroidDevice::consolePort, QStringLiteral("-gpu"),
                          QStringLiteral("host"), QStringLiteral("-skin"), QStringLiteral("1920x1080"),
                          QStringLiteral("-vsync-rate"), QStringLiteral("60"), QStringLiteral("-dns-server"),
                          QStringLiteral("1.1.1.1,8.8.8.8"), QStringLiteral("-cores"),
                          QString::number(HostSizing::guestCPUCores(logicalProcessors)), QStringLiteral("-memory"),
                          QString::number(memoryMB), QStringLiteral("-no-snapshot"), QStringLiteral("-no-metrics"),
                          QStringLiteral("-no-boot-anim"), QStringLiteral("-no-window"), QStringLiteral("-no-audio"),
                          QStringLiteral("-crash-report-mode"), QStringLiteral("disabled")};
    // provisionGame asks for this as long as the boot-completed file is missing, so a first boot
    // that was cut short starts again from empty data. Passing it later would erase the user's
    // sign-in and game data.
    if (initializeData)
        arguments << QStringLiteral("-wipe-data");
    return arguments;
}

// Adds to adb's environment the two folders the emulator needs: the SDK root, against which
// image.sysdir.1 is resolved, and the AVD home, where it looks up @Tft.
QMap<QString, QString> InstallerService::androidEnvironment(const LauncherPaths &paths)
{
    QMap<QString, QString> environment = AndroidDevice::adbEnvironment();
    environment.insert(QStringLiteral("ANDROID_SDK_ROOT"), paths.sdk());
    environment.insert(QStringLiteral("ANDROID_AVD_HOME"), paths.avdHome());
    return environment;
}

QMap<QString, QString> InstallerService::androidEnvironment() const { return androidEnvironment(m_paths); }

QStringList InstallerService::adbArguments(const QStringList &arguments) { return Adb::server(arguments); }

// The result is a complete argument list: provisionGame hands it straight to the adb program,
// without adb() or adbOnDevice() around it.
QStringList InstallerService::gameInstallArguments(const QStringList &apkPaths)
{
    return Adb::device(Adb::installMultiple(apkPaths));
}

// Returns what adb printed and throws when the command fails, which the polling helpers in
// provisionGame rely on.
QString InstallerService::adb(const QStringList &arguments) const
{
    return SystemServices::run(m_paths.adb(), adbArguments(arguments), androidEnvironment());
}

QString InstallerService::adbOnDevice(const QStringList &arguments) const { return adb(Adb::serial(arguments)); }

// Boots the device without a window, waits for adb, for Android and then for root, installs the
// APKs, compares the installed base.apk with the release's hash and shuts the device down again. A
// failure at any point after the start leaves by exception, and StopEmulator then ends the
// process.
void InstallerService::provisionGame(const GameRelease &release, const QString &resources)
{
    adb(Adb::startServer());
    bool alreadyRunning = false;
    // Here the exception is the good case: it means that no device answers under this serial. The
    // error for a running one is thrown outside the try block, since the handler would swallow it.
    try {
        adbOnDevice(Adb::getState());
        alreadyRunning = true;
    } catch (const std::exception &) {
    }
    if (alreadyRunning)
        throw LauncherError::process(emulatorAlreadyRunning());

    UniqueFd log = SystemServices::appendHandle(m_paths.launcherLog());
    auto launch = ProcessSpec::command(
        m_paths.emulator(),
        emulatorArguments(!QFileInfo::exists(m_paths.avdBootCompleted()), m_host.facts->processorCount(),
                          GuestResourceOptions::installationMemoryMB(m_host.facts->physicalMemoryBytes())));
    launch.environment = androidEnvironment();
    launch.standardOutput = ChildOutput::toFd(log.get());
    launch.standardError = ChildOutput::sameAsStdout();
    launch.newProcessGroup = true; // the emulator's own helpers go down with it
    launch.nullStandardInput = true;
    launch.dataRootLock = m_dataRootLock; // a launcher started after this one dies can end it
    ChildProcess emulator;
    emulator.start(launch);
    // The started child has its own copy of the descriptor, so this one is no longer needed.
    log.reset();

    // Whatever happens below, no emulator is left running.
    struct StopEmulator {
        ChildProcess &emulator;
        // stopEmulator is declared after `emulator`, so it is destroyed first, while the process
        // object still exists. It allows ten seconds after SIGTERM before killing, and does
        // nothing if the emulator has already ended.
        ~StopEmulator()
        {
            if (emulator.isRunning()) {
                emulator.signal(SIGTERM);
                if (!emulator.waitFor(seconds(10)))
                    emulator.kill();
            }
        }
    } stopEmulator{emulator};

    // Polls until `attempt` returns true. The attempt comes before the deadline check, so it runs
    // at least once even with a bound of zero, and a success that arrives late still counts. A
    // slow attempt can make the wait longer than the bound.
    const auto waitFor = [&](milliseconds bound, const QString &what, const std::function<bool()> &attempt) {
        const auto deadline = steady_clock::now() + bound;
        while (true) {
            throwIfCancelled();
            if (attempt())
                return;
            if (steady_clock::now() >= deadline)
                throw LauncherError::process(QStringLiteral("Timed out: ") + what);
            std::this_thread::sleep_for(m_timeouts.retryInterval);
        }
    };
    // While the device starts, failing adb commands are normal, so a failure means "not yet" and
    // not an error.
    const auto succeeds = [&](const QStringList &arguments) {
        try {
            adbOnDevice(arguments);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    // The output is trimmed because shell commands end their answer with a newline: "1\n" has to
    // match "1".
    const auto answers = [&](const QStringList &arguments, const QString &expected) {
        try {
            return adbOnDevice(arguments).trimmed() == expected;
        } catch (const std::exception &) {
            return false;
        }
    };

    // The exit check throws straight through waitFor, so an emulator that dies is reported at once
    // and not after the whole time-out.
    waitFor(m_timeouts.adb, QStringLiteral("ADB"), [&] {
        if (!emulator.isRunning())
            throw LauncherError::process(QStringLiteral("Android Emulator exited during provisioning"));
        return succeeds(Adb::getState());
    });
    // adb answers well before Android has finished starting, and the package manager used below
    // needs the completed boot.
    waitFor(m_timeouts.boot, QStringLiteral("Android boot"), [&] {
        if (!emulator.isRunning())
            throw LauncherError::process(QStringLiteral("Android Emulator exited during provisioning"));
        return answers(Adb::shell({QStringLiteral("getprop"), QStringLiteral("sys.boot_completed")}),
                       QStringLiteral("1"));
    });
    // This restarts the device's adb daemon, so commands may fail for a moment. The wait below
    // treats that as "not yet" until the shell reports user ID 0.
    adbOnDevice(Adb::root());
    waitFor(m_timeouts.root, QStringLiteral("root adbd"), [&] {
        return answers(Adb::shell({QStringLiteral("id"), QStringLiteral("-u")}), QStringLiteral("0"));
    });

    throwIfCancelled();
    QStringList apkPaths;
    for (const auto &apk : release.apks)
        apkPaths << resources + QLatin1Char('/') + apk.name;
    SystemServices::run(m_paths.adb(), gameInstallArguments(apkPaths), androidEnvironment());

    const QStringList packagePaths =
        adbOnDevice(Adb::shell({QStringLiteral("pm"), QStringLiteral("path"), release.packageName}))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString devicePath;
    for (const QString &line : packagePaths) {
        // pm prints one line for each installed APK. "package:/data/app/x/base.apk" gives
        // "/data/app/x/base.apk"; split APKs have other file names and are passed over.
        if (line.endsWith(QLatin1String("/base.apk"))) {
            devicePath = QString(line).remove(QStringLiteral("package:"));
            break;
        }
    }
    if (devicePath.isEmpty())
        throw LauncherError::integrity(QStringLiteral("TFT base.apk was not found after installation"));

    const QString hashOutput = adbOnDevice(Adb::shell({QStringLiteral("sha256sum"), devicePath}));
    // sha256sum prints the digest, then spaces, then the path, so the part before the first space
    // is the digest alone.
    if (hashOutput.section(QLatin1Char(' '), 0, 0) != release.baseSHA256)
        throw LauncherError::unsupportedGame(QStringLiteral("The installed TFT version does not match verified version ") +
                                             release.version);

    // Has the guest write its cached data to the disk image before the emulator is told to stop;
    // otherwise part of the fresh installation could be lost.
    adbOnDevice(Adb::shell({QStringLiteral("sync")}));
    std::this_thread::sleep_for(m_timeouts.settleAfterSync);
    // The connection may drop before the answer arrives, so a failure here is ignored; the wait
    // below shows whether the emulator really ended.
    try {
        adbOnDevice(Adb::emuKill());
    } catch (const std::exception &) {
    }
    // Running past this deadline is not an error: the function returns and StopEmulator ends the
    // process.
    const auto shutdownDeadline = steady_clock::now() + m_timeouts.shutdown;
    while (emulator.isRunning() && steady_clock::now() < shutdownDeadline)
        std::this_thread::sleep_for(m_timeouts.shutdownPoll);
}

QString InstallerService::emulatorAlreadyRunning()
{
    return QStringLiteral("The TFT emulator is already running. Close it and retry the installation.");
}
