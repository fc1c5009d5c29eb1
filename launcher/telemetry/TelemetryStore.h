#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QSettings;

// JSON values kept in the user defaults as bytes, each under a byte (and, for lists, a
// count) limit. Anything oversized or unreadable is removed when it is read.
class TelemetryStore {
public:
    explicit TelemetryStore(QSettings &defaults) : m_defaults(defaults) {}

    std::optional<QJsonObject> loadObject(const QString &key, qint64 byteLimit,
                                          const std::function<bool(const QJsonObject &)> &isValid);
    // False (and nothing stored) when the value encodes to more than `byteLimit`.
    bool saveObject(const QString &key, const QJsonObject &value, qint64 byteLimit);

    // The newest `countLimit` entries; entries failing `isValid` make the whole list unreadable.
    QList<QJsonObject> loadList(const QString &key, int countLimit, qint64 byteLimit,
                                const std::function<bool(const QJsonObject &)> &isValid);
    // Keeps the newest `countLimit`. An empty list, or one over `byteLimit`, removes the key,
    // unless `dropOldestToFit`, which drops the oldest entries one at a time until it fits.
    void saveList(const QString &key, QList<QJsonObject> list, int countLimit, qint64 byteLimit,
                  bool dropOldestToFit = false);

    void remove(const QString &key);
    QSettings &defaults() { return m_defaults; }

private:
    QSettings &m_defaults;
};
