#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// An adb on a data root's SDK path that records what the bridge sends: every call's arguments
// (calls.log), each line written into a long-lived `adb shell` (shell.log, one line per
// command), and answers the activity query with the dump the test injects.
class RecordingAdb {
public:
    // Installs the script at `adbPath`; its records live in `folder`.
    RecordingAdb(const QString &adbPath, const QString &folder);

    QString path() const { return m_adb; }
    void setActivity(const QByteArray &dump);
    // The query then never answers (until it is killed).
    void setHanging(bool hanging);
    QStringList calls() const;
    QStringList shellLines() const;
    // Each shell's process id, in the order they started.
    QList<pid_t> shells() const;

    static QByteArray gameplayDump(const QString &package = QStringLiteral("com.riotgames.league.teamfighttactics"));
    static QByteArray signInDump();

private:
    QString m_adb;
    QString m_folder;
};
