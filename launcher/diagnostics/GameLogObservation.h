#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// What the game's own log said around one read of its tail inside the device.
struct GameLogObservation {
    static constexpr qint64 maximumLogBytes = 65536;
    static constexpr qint64 maximumResponseBytes = 69632;

    QString outcome;
    QString lifecycle = QStringLiteral("none");
    QString lifecycleAge = QStringLiteral("none");
    QString phaseEvent = QStringLiteral("none");
    QString phaseAge = QStringLiteral("none");
    QString context = QStringLiteral("unknown");
    std::optional<QString> identity;
    std::optional<double> capturedAt;
    std::optional<qint64> fileSize;

    bool operator==(const GameLogObservation &) const = default;

    // The observation for a read that saw nothing, with the reason.
    static GameLogObservation failed(const QString &outcome);

    // The device shell script for one read; nothing for a package that is not the game's.
    static std::optional<QString> command(const QString &package);
    // Never fails: whatever is wrong with the output becomes the outcome.
    static GameLogObservation decode(const std::optional<QByteArray> &output);
    // The scene of the window between two reads, and why.
    static std::pair<QString, QString> bracket(const GameLogObservation &before, const GameLogObservation &after);

    // {"outcome","lifecycle","lifecycleAge","phaseEvent","phaseAge"}, in that order.
    QByteArray toJson() const;
};

// Counters over every game log read of one game run.
struct GameLogDiagnostics {
    QMap<QString, qint64> reads;
    QMap<QString, qint64> lifecycle;
    QMap<QString, qint64> lifecycleAge;
    QMap<QString, qint64> phaseEvents;
    QMap<QString, qint64> phaseAge;
    QMap<QString, qint64> contextsNearEvent;

    bool operator==(const GameLogDiagnostics &) const = default;

    void record(const GameLogObservation &observation, const std::optional<QString> &context);

    QByteArray toJson() const;
    // Throws DecodingError.
    static GameLogDiagnostics fromJson(const class JsonReader &reader);
};

// Adds one to a counter; overflowing a 64-bit count is a programming error.
void incrementCounter(QMap<QString, qint64> &counters, const QString &key, qint64 amount = 1);
// An object of counters under `key`. Throws DecodingError.
QMap<QString, qint64> readCounters(const class JsonReader &reader, const QString &key);
// a + b for counts that must never overflow.
qint64 checkedSum(qint64 a, qint64 b);
