/*
 * Writes an executable shell script into a temporary folder and steers it through plain files
 * there: write() and appendDeviceLog() set what it answers, while calls() and journal() parse what
 * it has logged. The files are the only link between the test and the script's processes, so a new
 * answer counts from the next call on. FakeDesktop answers from memory instead, and its getters
 * and setters here take one mutex, so a test can change a value while another thread reads it.
 */
#include "AdbStandIn.h"

#include <QFile>
#include <QMutexLocker>

namespace {

// The call is logged before the options are shifted away, so the log also holds -P and -s. The
// exec lines replace the shell, so ending the started process ends the tail or sleep itself.
// Latency rows count back from now: with the default step the oldest of the 128 lies 127 *
// 16666667 ns, about 2.1 s, in the past.
const char script[] = R"sh(#!/bin/bash
dir="$(dirname "$0")"
printf '%s\t' "$@" >> "$dir/calls.log"; printf '\n' >> "$dir/calls.log"
while [ "$1" = "-P" ] || [ "$1" = "-s" ]; do shift 2; done
case "$1" in
get-state) echo device ;;
forward)
  if [ "$2" = "--remove" ]; then exit 0; fi
  cat "$dir/forward" 2>/dev/null ;;
logcat) exec tail -n 0 -F "$dir/device.log" 2>/dev/null ;;
shell)
  shift
  case "$*" in
  "dumpsys activity activities")
    if [ -e "$dir/activities-hang" ]; then exec sleep 600; fi
    cat "$dir/activities" 2>/dev/null ;;
  pidof\ *) cat "$dir/pidof" 2>/dev/null || exit 1 ;;
  "dumpsys SurfaceFlinger --list") cat "$dir/layers" 2>/dev/null ;;
  "dumpsys SurfaceFlinger --latency "*)
    step=$(cat "$dir/frame-interval" 2>/dev/null || echo 16666667)
    now=$(date +%s%N)
    echo 16666667
    for i in $(seq 127 -1 0); do t=$((now - i * step)); echo "$((t - 4000000)) $t $((t + 1000))"; done ;;
  "su 0 killall audioserver")
    echo "killall audioserver" >> "$dir/journal.log"
    exit "$(cat "$dir/killall-status" 2>/dev/null || echo 0)" ;;
  *) exit 1 ;;
  esac ;;
*) exit 1 ;;
esac
)sh";

// A file that does not exist reads as empty, so a log without entries gives an empty list and not
// a failure.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

AdbStandIn::AdbStandIn()
{
    write(QStringLiteral("adb"), script);
    // The script is started as a program and needs the execute bit. write() puts a new file in
    // place, so the bit has to be set after it.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    write(QStringLiteral("device.log"), {});
}

QString AdbStandIn::path() const
{
    return m_folder.filePath(QStringLiteral("adb"));
}

void AdbStandIn::write(const QString &name, const QByteArray &contents)
{
    // Replaced whole, so the script never reads half a file.
    const QString target = m_folder.filePath(name);
    QFile file(target + QStringLiteral(".new"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
    file.close();
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    QFile::remove(target);
    QFile::rename(target + QStringLiteral(".new"), target);
}

void AdbStandIn::appendDeviceLog(const QByteArray &lines)
{
    // Added in place, not through write(): a replaced file would make tail -F start over and
    // repeat the old lines.
    QFile file(m_folder.filePath(QStringLiteral("device.log")));
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.write(lines);
}

QList<QStringList> AdbStandIn::calls() const
{
    QList<QStringList> calls;
    for (const QByteArray &line : readFile(m_folder.filePath(QStringLiteral("calls.log"))).split('\n')) {
        if (line.isEmpty())
            continue;
        // The script puts a tab after each argument, so "-s", a serial and "get-state" split into
        // four parts, the last one empty.
        QStringList arguments = QString::fromUtf8(line).split(QLatin1Char('\t'));
        arguments.removeLast(); // after the last tab
        calls << arguments;
    }
    return calls;
}

QStringList AdbStandIn::journal() const
{
    return QString::fromUtf8(readFile(m_folder.filePath(QStringLiteral("journal.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::optional<HostApplication> FakeDesktop::frontmostApplication()
{
    QMutexLocker lock(&m_lock);
    return m_frontmost;
}

std::optional<QList<HostWindow>> FakeDesktop::onScreenWindows()
{
    QMutexLocker lock(&m_lock);
    return m_windows;
}

double FakeDesktop::uptimeSeconds()
{
    QMutexLocker lock(&m_lock);
    return m_uptime;
}

void FakeDesktop::setWindows(const QList<HostWindow> &windows)
{
    QMutexLocker lock(&m_lock);
    m_windows = windows;
}

void FakeDesktop::setFrontmost(std::optional<HostApplication> application)
{
    QMutexLocker lock(&m_lock);
    m_frontmost = application;
}

void FakeDesktop::setUptime(double seconds)
{
    QMutexLocker lock(&m_lock);
    m_uptime = seconds;
}
