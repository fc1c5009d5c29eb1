#pragma once

#include "LauncherError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

// Decoding failure: missing key, wrong type, or text that is not JSON.
class DecodingError : public SystemError {
public:
    using SystemError::SystemError;
};

// Strict, typed reading of a JSON object. Every failure throws DecodingError naming
// the path of the offending value, e.g. `Expected an integer at components[1].size`.
class JsonReader {
public:
    // Parses a whole document whose top level must be an object.
    static JsonReader parse(const QByteArray &document);
    JsonReader(QJsonObject object, QString path) : m_object(std::move(object)), m_path(std::move(path)) {}

    bool has(const QString &key) const;
    const QJsonObject &object() const { return m_object; }

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    // An integer that must fit in 32 bits.
    qint32 int32(const QString &key) const;
    std::optional<qint32> optionalInt32(const QString &key) const;
    bool boolean(const QString &key) const;
    QDateTime date(const QString &key) const;
    JsonReader child(const QString &key) const;
    std::optional<JsonReader> optionalChild(const QString &key) const;
    // Each element of an array, as an object.
    void forEachObject(const QString &key, const std::function<void(const JsonReader &)> &visit) const;
    // Each value of an object whose values are objects / strings.
    void forEachChild(const QString &key, const std::function<void(const QString &, const JsonReader &)> &visit) const;
    void forEachString(const QString &key, const std::function<void(const QString &, const QString &)> &visit) const;

    [[noreturn]] void fail(const QString &key, const QString &expected) const;

private:
    QJsonValue required(const QString &key) const;
    QString pathOf(const QString &key) const;
    QJsonObject m_object;
    QString m_path;
};

// Integer value of a JSON number that is a whole number within qint64; nothing otherwise.
std::optional<qint64> exactInteger(const QJsonValue &value);
