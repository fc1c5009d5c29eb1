#include "SimulatedSdk.h"

#include "LauncherError.h"
#include "LauncherPaths.h"
#include "PrivateNetwork.h"
#include "ProcessTable.h"
#include "SystemServices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {
// QSaveFile collects the content in a temporary file and renames it over `path` on commit, so a
// reader sees either the old file or the whole new one.
void writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw SystemError(QStringLiteral("Could not create the folder of ") + path);
    QSaveFile file(path);
    // The order of the tests matters: commit runs only after the full content was accepted. After
    // a short write the temporary file is dropped and an existing `path` stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw SystemError(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString());
}

void installFile(const QString &source, const QString &destination)
{
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        throw SystemError(QStringLiteral("Could not create the folder of ") + destination);
    // QFile::copy refuses to overwrite, so an existing destination has to go first. Unlinking it
    // also lets a process that still runs the old executable keep its own file, which writing into
    // it in place would not.
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        throw SystemError(QStringLiteral("Could not replace ") + destination);
    if (!QFile::copy(source, destination))
        throw SystemError(QStringLiteral("Could not copy ") + source + QStringLiteral(" to ") + destination);
    // The copy takes over the source's permissions, so mode 0755 is set here to make the result
    // executable whatever the source had.
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

void installExecutable(const QString &tool, const QString &destination) { installFile(simulatorExecutable(tool), destination); }

// Size and digest are taken from the file as it is at this moment, so call this only once the
// archive is complete.
GameAPK describe(const QString &path)
{
    return {QFileInfo(path).fileName(), QFileInfo(path).size(), SystemServices::sha256(path), std::nullopt};
}

// Zips the files below `tree` (paths relative to it) into `archive` with the system zip. The
// entries carry one fixed time, so the same files always make the same archive: a rebuilt
// fixture game is the release it was, not one changed under the same version code.
void zipTree(const QString &archive, const QString &tree, const QStringList &entries)
{
    // zip adds to an archive that already exists, so entries of an earlier build would survive if
    // the old file were left in place.
    if (QFileInfo::exists(archive) && !QFile::remove(archive))
        throw SystemError(QStringLiteral("Could not replace ") + archive);
    const QDateTime fixed(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString &entry : entries) {
        QFile file(QDir(tree).filePath(entry));
        // setFileTime needs an open file, and ReadWrite opens it without truncating, so only the
        // date changes.
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(fixed, QFileDevice::FileModificationTime))
            throw SystemError(QStringLiteral("Could not date ") + file.fileName());
    }
    // zip works inside `tree`, which keeps entry names relative, such as assets/UECommandLine.txt.
    // A relative `archive` would be looked up there too. -X leaves out extra attributes such as
    // owner ids, which differ between machines.
    SystemServices::run(QStringLiteral("/usr/bin/zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), archive} + entries,
                        std::nullopt, tree);
}

// An empty `split` leaves the attribute out, which marks the base APK. The values go in unescaped,
// so they must not contain characters that XML reserves. The default version gives
// android:versionCode="1604020" android:versionName="16.4.2-1234567".
QByteArray manifest(const QString &packageName, const QString &split, const FixtureGameVersion &version)
{
    QByteArray text = "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"" +
                      packageName.toUtf8() + "\"";
    if (!split.isEmpty())
        text += " split=\"" + split.toUtf8() + "\"";
    return text + " android:versionCode=\"" + QByteArray::number(version.code) + "\" android:versionName=\"" +
           version.name.toUtf8() + "\"/>\n";
}
}

QString simulatorExecutable(const QString &tool)
{
    return QStringLiteral(KESTRELYN_SIMULATOR_ANDROID_BIN "/") + tool;
}

// Installing over an existing SDK replaces these files but leaves its .simulator folder alone, so
// faults and journals from before stay in force.
SimulatorHome installSimulatedSdk(const LauncherPaths &paths, SdkAdb adb)
{
    const QString sdk = paths.sdk();
    installExecutable(QStringLiteral("emulator"), paths.emulator());
    installExecutable(QStringLiteral("qemu-img"), paths.qemuImg());
    switch (adb) {
    case SdkAdb::recordedReal:
        installExecutable(QStringLiteral("recording-adb"), paths.adb());
        break;
    case SdkAdb::real:
        installFile(realAdbExecutable(), paths.adb()); // its libraries are found by absolute run path
        break;
    case SdkAdb::standIn:
        installExecutable(QStringLiteral("adb"), paths.adb());
        break;
    }
    writeFile(sdk + QStringLiteral("/emulator/source.properties"),
              "Pkg.Desc=Android Emulator\nPkg.Path=emulator\nPkg.Revision=37.1.11\n");
    writeFile(sdk + QStringLiteral("/platform-tools/source.properties"),
              "Pkg.Desc=Android SDK Platform-Tools\nPkg.Path=platform-tools\nPkg.Revision=36.0.2\n");
    const QString image = paths.systemImage();
    writeFile(image + QStringLiteral("/source.properties"),
              "Pkg.Desc=Google APIs ARM 64 v8a System Image\nPkg.Revision=7\nAndroidVersion.ApiLevel=36\n"
              "SystemImage.Abi=arm64-v8a\nSystemImage.TagId=google_apis\n");
    writeFile(image + QStringLiteral("/system.img"), QByteArray("simulated Android 36 arm64 system image\n"));
    writeFile(image + QStringLiteral("/encryptionkey.img"), QByteArray(4096, '\0'));
    // This only derives the home's path below the SDK; the folder appears when something is first
    // written to it.
    return SimulatorHome::forSdk(sdk);
}

QString fixtureGameCommandLine()
{
    return QStringLiteral("\"../../../TFT/TFT.uproject\" -vulkan -culture=en-US\n");
}

GameRelease makeFixtureGame(const QString &folder, const QString &packageName, const QString &commandLine,
                            const FixtureGameVersion &version)
{
    if (!QDir().mkpath(folder))
        throw SystemError(QStringLiteral("Could not create the folder ") + folder);
    // The work folder is deleted when this function is left, by an exception too. The archives are
    // written to `folder` and outlive it.
    QTemporaryDir work;
    if (!work.isValid())
        throw SystemError(QStringLiteral("Could not create a temporary folder: ") + work.errorString());

    const QString base = work.filePath(QStringLiteral("base"));
    writeFile(base + QStringLiteral("/AndroidManifest.xml"), manifest(packageName, QString(), version));
    writeFile(base + QStringLiteral("/assets/UECommandLine.txt"), commandLine.toUtf8());
    const QString basePath = QDir(folder).filePath(QStringLiteral("base.apk"));
    // Only the entries listed here are packed, so a file added to the tree above must be named
    // here as well.
    zipTree(basePath, base, {QStringLiteral("AndroidManifest.xml"), QStringLiteral("assets/UECommandLine.txt")});

    const QString split = work.filePath(QStringLiteral("split"));
    writeFile(split + QStringLiteral("/AndroidManifest.xml"), manifest(packageName, QStringLiteral("config.arm64_v8a"), version));
    // The literal is split after \x7f because a hex escape takes every hex digit that follows: the
    // E of ELF would otherwise become part of the number.
    writeFile(split + QStringLiteral("/lib/arm64-v8a/libUnreal.so"), QByteArray("\x7f" "ELF simulated game library\n"));
    const QString splitPath = QDir(folder).filePath(QStringLiteral("split_config.arm64_v8a.apk"));
    zipTree(splitPath, split, {QStringLiteral("AndroidManifest.xml"), QStringLiteral("lib/arm64-v8a/libUnreal.so")});

    GameRelease release;
    release.packageName = packageName;
    release.version = version.name;
    release.versionCode = version.code;
    // The base APK must stay first, since baseSHA256 is taken from the front of this list.
    release.apks = {describe(basePath), describe(splitPath)};
    release.baseSHA256 = release.apks.front().sha256;
    return release;
}

QList<qint64> processesRunning(const QString &path)
{
    // A replaced file is gone: its folder's real path names it.
    const QFileInfo info(path);
    // canonicalFilePath resolves links but returns an empty string for a path that does not exist.
    // With /tmp/link pointing to /tmp/real, a query for /tmp/link/adb looks for /tmp/real/adb; if
    // the folder is gone too, the absolute path is compared as given.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString wanted = folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
    QList<qint64> pids;
    for (const pid_t pid : ProcessTable::processesOfCurrentUser())
        if (ProcessTable::executable(pid) == wanted)
            pids << pid;
    return pids;
}

QList<qint64> emulatorProcessIDs(const QString &root)
{
    // Copies of the stand-in are recognised by content, so an emulator started from a test
    // SDK counts too, even after that SDK's folder has been deleted. Only copies under `root`
    // count: other tests run emulators of their own at the same time.
    QFile reference(simulatorExecutable(QStringLiteral("emulator")));
    if (!reference.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read ") + reference.fileName());
    const QByteArray referenceBytes = reference.readAll();
    // The trailing slash keeps siblings apart: root /tmp/a must not match /tmp/ab/emulator.
    const QString prefix = QDir::cleanPath(QDir(root).absolutePath()) + QLatin1Char('/');

    QList<qint64> pids;
    for (const pid_t pid : ProcessTable::processesOfCurrentUser()) {
        const QString entry = QString::number(pid);
        const QString exe = QStringLiteral("/proc/") + entry + QStringLiteral("/exe");
        const QString target = ProcessTable::executable(pid);
        // The cheap path and name tests come first, so only likely candidates have their files
        // opened and read.
        if (!target.startsWith(prefix) || QFileInfo(target).fileName() != QLatin1String("emulator"))
            continue;
        // The device's audio server runs from the emulator's executable under its own name.
        QFile commandLine(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // Arguments in cmdline are separated by NUL bytes. Including the NUL in the prefix makes
        // the whole first argument match, so a name that merely begins with audioserver would not.
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().startsWith(QByteArrayLiteral("audioserver\0")))
            continue;
        // Opening /proc/<pid>/exe reaches the running file itself, even after its path was deleted
        // or replaced. A process that ended since the scan fails to open and is left out, and
        // comparing sizes first avoids reading files that cannot match.
        QFile executable(exe);
        if (executable.open(QIODevice::ReadOnly) && executable.size() == referenceBytes.size() &&
            executable.readAll() == referenceBytes)
            pids.append(pid);
    }
    return pids;
}
