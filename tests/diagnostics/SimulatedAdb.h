#pragma once

#include "ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A stand-in adb for the collector's shell strings, placed where the SDK layout puts adb.
// It answers timestats from prepared dump files and runs the game log and cache exposure
// scripts with a real shell against a "device" folder (its storage, pidof and getprop),
// and journals every call: arguments, adb environment and standard input.
class SimulatedAdb {
public:
    SimulatedAdb();

    QString dataRoot() const { return m_dir.filePath("data"); }
    QString adb() const;
    QString device() const { return m_dir.filePath("device"); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The game as pidof finds it, for `package`.
    void setGame(qint64 pid, const QString &package = QStringLiteral("com.riotgames.league.teamfighttactics"));
    // pidof finds no game.
    void clearGame();
    void setProperty(const QString &name, const QString &value);
    QString logFile(const QString &package = QStringLiteral("com.riotgames.league.teamfighttactics")) const;
    void appendLog(const QString &lines);
    // Answers of the n-th timestats dump (1-based); `dump` answers every other one.
    void setDump(int n, const QByteArray &output);
    void setDump(const QByteArray &output);
    void clearDumps();
    // The next call of this kind ("enable", "dump", "disable", "gamelog", "exposure")
    // never ends / fails with status 1 / answers these bytes instead of running its script.
    void hangOnce(const QString &kind);
    void failAlways(const QString &kind);
    void answerOnce(const QString &kind, const QByteArray &output);

    struct Call {
        QStringList arguments;
        QString environment; // "<ANDROID_ADB_SERVER_PORT>|<ADB_MDNS_AUTO_CONNECT>|<stdin>"
        QString shell() const { return arguments.value(5); }
    };
    QList<Call> journal() const;
    void clearJournal();
    // Each call's shell string, shortened to its kind.
    QStringList kinds() const;

private:
    QTemporaryDir m_dir;
};

// A long-running stand-in for the game process; its command name is `name`.
class GameProcess {
public:
    GameProcess(const QString &folder, const QString &name, bool withCacheLayer);
    ~GameProcess();
    qint64 pid() const { return m_process.pid(); }

private:
    ChildProcess m_process;
};

// "[yyyy.MM.dd-HH.mm.ss:SSS]" of the current whole second minus `secondsAgo`.
QString unrealStamp(int secondsAgo);
// A SurfaceFlinger timestats dump holding the game layer's present-to-present histogram.
QByteArray timeStatsDump(const std::vector<qint64> &histogram,
                         const QString &package = QStringLiteral("com.riotgames.league.teamfighttactics"));
