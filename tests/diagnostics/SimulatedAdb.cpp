#include "SimulatedAdb.h"

#include "AndroidDevice.h"
#include "SurfaceFlingerTimeStats.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Calls are journaled before their arguments are checked, so rejected ones show up too. `prepared`
// looks for a hang, then a failure, then an answer; hang and answer files are removed on use, a
// failure file stays. Enabling resets the dump counter, so the next dump reads dump.1, or plain
// dump if there is no such file. A prepared answer exits before the counter moves: it uses up no
// dump number, and for enable it skips the reset.
const char *adbScript = R"sh(#!/bin/sh
# Stand-in adb: journals the call, then answers the collector's shell strings.
device='@DEVICE@'
# Calls may run side by side: number them under a lock.
exec 9>>"$device/count.lock"
flock 9
n=$(($(cat "$device/count" 2>/dev/null || echo 0) + 1))
echo "$n" > "$device/count"
exec 9>&-
printf '%s\0' "$@" > "$device/journal/$n.args"
printf '%s|%s|%s' "${ANDROID_ADB_SERVER_PORT-unset}" "${ADB_MDNS_AUTO_CONNECT-unset}" "$(readlink /proc/$$/fd/0)" > "$device/journal/$n.env"
if [ $# -ne 6 ] || [ "$1 $2 $3 $4 $5" != "-P 5038 -s emulator-5582 shell" ]; then
  echo "adb: unexpected arguments" >&2
  exit 1
fi
script=$6
prepared() {
  if [ -e "$device/hang.$1" ]; then
    rm -f "$device/hang.$1"
    sleep 1000
    exit 0
  fi
  [ -e "$device/fail.$1" ] && exit 1
  if [ -e "$device/answer.$1" ]; then
    cat "$device/answer.$1"
    rm -f "$device/answer.$1"
    exit 0
  fi
  return 0
}
case "$script" in
  'dumpsys SurfaceFlinger --timestats -clear -enable') prepared enable; echo 0 > "$device/dumps"; exit 0 ;;
  'dumpsys SurfaceFlinger --timestats -disable') prepared disable; exit 0 ;;
  'dumpsys SurfaceFlinger --timestats -dump')
    prepared dump
    k=$(($(cat "$device/dumps" 2>/dev/null || echo 0) + 1))
    echo "$k" > "$device/dumps"
    f="$device/dump.$k"
    [ -e "$f" ] || f="$device/dump"
    exec cat "$f" ;;
  *KESTRELYN_LOG_END*) prepared gamelog ;;
  *debug.kestrelyn.vk_view_cache*) prepared exposure ;;
  *) echo "adb: unexpected shell string" >&2; exit 1 ;;
esac
# The device's shell: its storage below the device folder, its own pidof and getprop.
script=$(printf '%s' "$script" | sed "s#/sdcard/#$device/sdcard/#g")
PATH="$device/bin:$PATH" exec sh -c "$script"
)sh";

// Exits with 0 whether or not the name matches, so a missing game shows as empty output and not as
// a failed command.
const char *pidofScript = R"sh(#!/bin/sh
[ "$1" = "$(cat '@DEVICE@/game.package' 2>/dev/null)" ] && cat '@DEVICE@/game.pid' 2>/dev/null
exit 0
)sh";

const char *getpropScript = R"sh(#!/bin/sh
cat "@DEVICE@/props/$1" 2>/dev/null
exit 0
)sh";

QByteArray withDevice(const char *script, const QString &device)
{
    // Replaces each occurrence, since a script may name the folder more than once.
    return QByteArray(script).replace("@DEVICE@", device.toUtf8());
}
}

SimulatedAdb::SimulatedAdb()
{
    writeFile(adb(), withDevice(adbScript, device()), true);
    writeFile(device() + "/bin/pidof", withDevice(pidofScript, device()), true);
    writeFile(device() + "/bin/getprop", withDevice(getpropScript, device()), true);
    // The adb script redirects into this folder, and a shell redirection does not create folders.
    QDir().mkpath(device() + "/journal");
    QDir().mkpath(device() + "/props");
}

QString SimulatedAdb::adb() const { return dataRoot() + "/sdk/platform-tools/adb"; }

void SimulatedAdb::setGame(qint64 pid, const QString &package)
{
    writeFile(device() + "/game.pid", QByteArray::number(pid) + "\n");
    writeFile(device() + "/game.package", package.toUtf8());
}

// The package name stays behind, so pidof's comparison may still match; with no pid file it then
// prints nothing.
void SimulatedAdb::clearGame() { QFile::remove(device() + "/game.pid"); }

void SimulatedAdb::setProperty(const QString &name, const QString &value)
{
    writeFile(device() + "/props/" + name, value.toUtf8() + "\n");
}

QString SimulatedAdb::logFile(const QString &package) const
{
    // The adb script rewrites /sdcard/ to this folder's sdcard/, so a shell string that names the
    // log by its device path ends up here.
    return device() + "/sdcard/Android/data/" + package + "/files/UnrealGame/TFT/TFT/Saved/Logs/TFT.log";
}

void SimulatedAdb::appendLog(const QString &lines)
{
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    QFile file(logFile());
    // Append creates the file on first use and keeps earlier lines. A failed assertion leaves this
    // function, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(lines.toUtf8());
}

void SimulatedAdb::setDump(int n, const QByteArray &output) { writeFile(device() + QStringLiteral("/dump.%1").arg(n), output); }
void SimulatedAdb::setDump(const QByteArray &output) { writeFile(device() + "/dump", output); }
void SimulatedAdb::clearDumps()
{
    // The pattern also matches the script's counter file, `dumps`, so numbering starts again: the
    // next dump is number 1.
    for (const QString &name : QDir(device()).entryList({"dump*"}, QDir::Files))
        QFile::remove(device() + "/" + name);
}

void SimulatedAdb::hangOnce(const QString &kind) { writeFile(device() + "/hang." + kind, ""); }
void SimulatedAdb::failAlways(const QString &kind) { writeFile(device() + "/fail." + kind, ""); }
void SimulatedAdb::answerOnce(const QString &kind, const QByteArray &output) { writeFile(device() + "/answer." + kind, output); }

QList<SimulatedAdb::Call> SimulatedAdb::journal() const
{
    QList<Call> calls;
    for (int n = 1;; ++n) {
        QFile args(device() + QStringLiteral("/journal/%1.args").arg(n));
        // The first missing number ends the list. A call takes its number before it writes its
        // file, so read the journal once the calls have finished.
        if (!args.open(QIODevice::ReadOnly))
            break;
        Call call;
        QByteArray raw = args.readAll();
        // The script ends each argument with a NUL; without dropping the last one, split() would
        // add an empty argument.
        raw.chop(1);
        for (const QByteArray &argument : raw.split('\0'))
            call.arguments << QString::fromUtf8(argument);
        call.environment = QString::fromUtf8(readFile(device() + QStringLiteral("/journal/%1.env").arg(n)));
        calls << call;
    }
    return calls;
}

void SimulatedAdb::clearJournal()
{
    // The counter must go along with the entries: journal() starts at 1, and if the next call were
    // written as 5.args it would find nothing.
    QFile::remove(device() + "/count");
    QDir(device() + "/journal").removeRecursively();
    QDir().mkpath(device() + "/journal");
}

QStringList SimulatedAdb::kinds() const
{
    QStringList kinds;
    for (const Call &call : journal()) {
        const QString shell = call.shell();
        // The timestats kinds keep their dash, being the last word of the string: enabling gives
        // "-enable", without the "-clear" before it.
        if (shell.contains("KESTRELYN_LOG_END"))
            kinds << "gamelog";
        else if (shell.contains("debug.kestrelyn.vk_view_cache"))
            kinds << "exposure";
        else if (shell.startsWith("dumpsys SurfaceFlinger --timestats -"))
            kinds << shell.section(' ', -1);
        else
            kinds << shell;
    }
    return kinds;
}

GameProcess::GameProcess(const QString &folder, const QString &name, bool withCacheLayer)
{
    QDir().mkpath(folder);
    const QString executable = QDir(folder).filePath(name);
    // QFile::link() does not replace an existing file, so one left by an earlier process in this
    // folder has to go first.
    QFile::remove(executable);
    // The kernel takes a process's command name from the path it was started by, so a link is
    // enough to rename sleep.
    QFile::link("/bin/sleep", executable);
    ProcessSpec invocation = ProcessSpec::command(executable, {"600"});
    invocation.standardOutput = ChildOutput::null();
    invocation.standardError = ChildOutput::null();
    // An empty value overrides a preload that the test run itself may have been started with.
    invocation.environment = QMap<QString, QString>{{"LD_PRELOAD", ""}};
    if (withCacheLayer) {
        // Any harmless shared library under the layer's file name shows up in the maps.
        QString libm;
        for (const QByteArray &line : readFile("/proc/self/maps").split('\n'))
            if (line.contains("/libm.so") || line.contains("/libm-")) {
                // The path is the last field of a maps line and starts at its first slash.
                libm = QString::fromUtf8(line.mid(line.indexOf('/')));
                break;
            }
        EXPECT_FALSE(libm.isEmpty());
        const QString layer = QDir(folder).filePath("libVkLayer_Kestrelyn_buffer_view_cache.so");
        // A copy and not a link, because maps shows the resolved path and a link would appear
        // under libm's own name.
        QFile::remove(layer);
        QFile::copy(libm, layer);
        invocation.environment = QMap<QString, QString>{{"LD_PRELOAD", layer}};
    }
    m_process.start(invocation);
}

GameProcess::~GameProcess() { m_process.kill(); }

QString unrealStamp(int secondsAgo)
{
    // Whole seconds, so the millisecond part of the stamp is 000.
    const qint64 now = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    return "[" + QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString("yyyy.MM.dd-HH.mm.ss:zzz") + "]";
}

QByteArray timeStatsDump(const std::vector<qint64> &histogram, const QString &package)
{
    QStringList pieces;
    for (size_t i = 0; i < histogram.size(); ++i)
        pieces << QStringLiteral("%1ms=%2").arg(SurfaceFlingerTimeStats::buckets()[i]).arg(histogram[i]);
    return QStringLiteral("SurfaceFlinger TimeStats:\nstatsStart = 1738326000\n"
                          "layerName = SurfaceView[com.android.systemui/Wallpaper](BLAST)#3\n"
                          "present2present histogram is as below:\n0ms=4\n"
                          "layerName = %1#812\npackageName = \ntotalFrames = 412\n"
                          "present2present histogram is as below:\n%2\n"
                          "post2present histogram is as below:\n0ms=1 1ms=2\n")
        .arg(AndroidDevice::gameLayer(package), pieces.join(' '))
        .toUtf8();
}
