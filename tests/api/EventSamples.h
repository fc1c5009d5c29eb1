#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// Valid records of each kind the launcher uploads, built the way its encoder writes them,
// for tests to send as they are or to spoil one field at a time.
namespace samples {
QString newEventID();
QByteArray encode(const QJsonObject &object);

QJsonObject firstSession(const QString &day = QStringLiteral("2026-12-01"), const QString &bucket = QStringLiteral("5_15m"));
QJsonObject activationSnapshot();
QJsonObject sessionSummary(qint64 seconds);
QJsonObject dailyActive(const QString &day = QStringLiteral("2026-12-01"));
QJsonObject diagnostics(const QString &occurredAt = QStringLiteral("2026-12-01T20:15:00Z"));
// One segment per scene; each map gives frames per bucket index.
QJsonObject performance(qint64 revision, const QMap<QString, QMap<int, qint64>> &framesPerScene,
                        const QString &occurredAt = QStringLiteral("2026-12-01T20:15:00Z"));
// The largest counts the schema accepts: one segment per age band of `scene`, each with
// the most windows and milliseconds allowed and as many frames as milliseconds, nine
// tenths at 16 ms and the rest at 33 ms.
QJsonObject largestPerformance(const QString &scene);
QList<QJsonObject> oneOfEachKind();
}
