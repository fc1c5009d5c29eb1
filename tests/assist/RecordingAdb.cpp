/*
 * Writes a shell script that stands in for adb and talks to the test through plain files in one
 * folder. Each run of the script appends to the logs there, and the readers below parse those
 * files afresh on every call. Orders travel the same way: `activity` holds the answer to a query,
 * and the mere existence of `hang` stalls one. The script tells a long-lived shell from a query by
 * argument count, five against six.
 */
#include "RecordingAdb.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

RecordingAdb::RecordingAdb(const QString &adbPath, const QString &folder) : m_adb(adbPath), m_folder(folder)
{
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(adbPath).path());
    // POSIX sh with builtins only on the per-line path, so a line costs no process start.
    const QString script = QStringLiteral(R"(#!/bin/sh
records='%1'
printf '%s\n' "$*" >> "$records/calls.log"
printf '%s|%s\n' "$ANDROID_ADB_SERVER_PORT" "${ADB_MDNS_AUTO_CONNECT-unset}" > "$records/environment"
if [ "$#" -eq 5 ] && [ "$5" = shell ]; then
  echo "$$" >> "$records/shells"
  while IFS= read -r line; do printf '%s\n' "$line" >> "$records/shell.log"; done
  exit 0
fi
if [ "$#" -eq 6 ] && [ "$5" = shell ]; then
  if [ -e "$records/hang" ]; then exec sleep 600; fi
  exec cat "$records/activity"
fi
echo "adb: unknown command $*" >&2
exit 1
)").arg(folder);
    testsupport::writeFile(adbPath, script.toUtf8(), true);
    // The script answers a query with `cat` on this file, so an empty one has to exist before the
    // first query.
    setActivity(QByteArray());
}

void RecordingAdb::setActivity(const QByteArray &dump)
{
    // Renamed into place, so a query never reads half a dump.
    testsupport::writeFile(m_folder + QStringLiteral("/activity.new"), dump);
    // QFile::rename refuses to replace an existing file, so the old dump has to go first.
    QFile::remove(m_folder + QStringLiteral("/activity"));
    QFile::rename(m_folder + QStringLiteral("/activity.new"), m_folder + QStringLiteral("/activity"));
}

void RecordingAdb::setHanging(bool hanging)
{
    // The script looks for this file as a query begins, so clearing it does not wake one already
    // sleeping.
    if (hanging)
        testsupport::writeFile(m_folder + QStringLiteral("/hang"), QByteArray());
    else
        QFile::remove(m_folder + QStringLiteral("/hang"));
}

static QStringList lines(const QString &file)
{
    return QString::fromUtf8(testsupport::readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList RecordingAdb::calls() const { return lines(m_folder + QStringLiteral("/calls.log")); }

QStringList RecordingAdb::shellLines() const { return lines(m_folder + QStringLiteral("/shell.log")); }

QList<pid_t> RecordingAdb::shells() const
{
    QList<pid_t> pids;
    for (const QString &line : lines(m_folder + QStringLiteral("/shells")))
        pids << pid_t(line.toInt());
    return pids;
}

QByteArray RecordingAdb::gameplayDump(const QString &package)
{
    return "  topResumedActivity=ActivityRecord{9c1f2e7 u0 " + package.toUtf8()
           + "/com.epicgames.unreal.GameActivity t21}\n";
}

QByteArray RecordingAdb::signInDump()
{
    return "  topResumedActivity=ActivityRecord{41a0b3c u0 com.riotgames.league.teamfighttactics/"
           "com.riotgames.leagueoflegends.RiotSignInActivity t21}\n";
}
