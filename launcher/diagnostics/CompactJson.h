#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <vector>

// Compact JSON text whose object keys keep the order they were added in (QJsonObject
// sorts them), for records whose member order is part of their published form.
namespace CompactJson {
QByteArray string(const QString &text);
QByteArray integer(qint64 value);
QByteArray integers(const std::vector<qint64> &values);
template <size_t N>
QByteArray integers(const std::array<qint64, N> &values)
{
    return integers(std::vector<qint64>(values.begin(), values.end()));
}
// An object of counters, keys in the map's (sorted) order.
QByteArray counters(const QMap<QString, qint64> &values);

class Object {
public:
    // `encoded` must already be JSON text.
    Object &add(const char *key, const QByteArray &encoded);
    Object &add(const char *key, const QString &text) { return add(key, string(text)); }
    Object &add(const char *key, qint64 value) { return add(key, integer(value)); }
    QByteArray text() const { return m_text + '}'; }

private:
    QByteArray m_text = "{";
};
}
