/*
 * Reads typed values out of a parsed JSON object and carries the path walked so far for error
 * messages. parse makes the root reader with an empty path; child and the forEach methods make
 * readers with a longer one. The typed getters go through required, so null counts as missing, and
 * then check the type. The optional getters ask has first and then use the strict getter, so a
 * value of the wrong type still throws.
 */
#include "JsonReader.h"

#include "Formatting.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default for fractions and out-of-range values: two
    // different defaults tell a real value from a refusal.
    const qint64 a = value.toInteger(0), b = value.toInteger(1);
    // 2.5 answers 0 and then 1, so it is refused; 7 answers 7 both times.
    if (a != b)
        return std::nullopt;
    return a;
}

JsonReader JsonReader::parse(const QByteArray &document)
{
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The data is not valid JSON (%1 at offset %2)")
                                .arg(error.errorString())
                                .arg(error.offset));
    // A top-level array is valid JSON and gets past the parse check, but a reader needs keys.
    if (!parsed.isObject())
        throw DecodingError(QStringLiteral("Expected a JSON object at the top level"));
    return JsonReader(parsed.object(), QString());
}

QString JsonReader::pathOf(const QString &key) const
{
    // The root has no leading dot. Inside forEachObject the reader for element 1 has the path
    // components[1], so its key size becomes components[1].size.
    return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key;
}

void JsonReader::fail(const QString &key, const QString &expected) const
{
    throw DecodingError(QStringLiteral("Expected %1 at %2").arg(expected, pathOf(key)));
}

bool JsonReader::has(const QString &key) const
{
    // A missing key reads as undefined; an explicit null is treated the same way.
    const auto value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QJsonValue JsonReader::required(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        throw DecodingError(QStringLiteral("Missing value for key %1").arg(pathOf(key)));
    return value;
}

QString JsonReader::string(const QString &key) const
{
    const QJsonValue value = required(key);
    // Checked here because toString would quietly answer an empty string for another type.
    if (!value.isString())
        fail(key, QStringLiteral("a string"));
    return value.toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

qint64 JsonReader::integer(const QString &key) const
{
    const auto value = exactInteger(required(key));
    if (!value)
        fail(key, QStringLiteral("an integer"));
    // fail does not return, so a value is present here.
    return *value;
}

std::optional<qint64> JsonReader::optionalInteger(const QString &key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

qint32 JsonReader::int32(const QString &key) const
{
    const qint64 value = integer(key);
    // 2147483648 passes integer() but is one too large here.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        fail(key, QStringLiteral("a 32-bit integer"));
    return qint32(value);
}

std::optional<qint32> JsonReader::optionalInt32(const QString &key) const
{
    return has(key) ? std::optional(int32(key)) : std::nullopt;
}

bool JsonReader::boolean(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, QStringLiteral("a boolean"));
    return value.toBool();
}

QDateTime JsonReader::date(const QString &key) const
{
    // Text of the wrong type fails in string(); text of the wrong form fails below. The result is
    // in UTC.
    const auto parsed = InternetDate::parse(string(key));
    if (!parsed)
        fail(key, QStringLiteral("an ISO 8601 date"));
    return *parsed;
}

JsonReader JsonReader::child(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, QStringLiteral("an object"));
    // The child keeps the full path, so errors deeper down name the place from the root.
    return JsonReader(value.toObject(), pathOf(key));
}

std::optional<JsonReader> JsonReader::optionalChild(const QString &key) const
{
    return has(key) ? std::optional(child(key)) : std::nullopt;
}

void JsonReader::forEachObject(const QString &key, const std::function<void(const JsonReader &)> &visit) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, QStringLiteral("an array"));
    // Elements are checked as they are reached: if element 2 is not an object, visit has already
    // run for 0 and 1. An empty array visits nothing.
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString elementPath = pathOf(key) + QStringLiteral("[%1]").arg(i);
        if (!array[i].isObject())
            throw DecodingError(QStringLiteral("Expected an object at %1").arg(elementPath));
        visit(JsonReader(array[i].toObject(), elementPath));
    }
}

void JsonReader::forEachChild(const QString &key,
                              const std::function<void(const QString &, const JsonReader &)> &visit) const
{
    const JsonReader parent = child(key);
    // QJsonObject iterates in key order, not document order. Going through parent.child adds the
    // type check and the path.
    for (auto it = parent.m_object.begin(); it != parent.m_object.end(); ++it)
        visit(it.key(), parent.child(it.key()));
}

void JsonReader::forEachString(const QString &key,
                               const std::function<void(const QString &, const QString &)> &visit) const
{
    const JsonReader parent = child(key);
    // A null or non-string value throws here and ends the walk.
    for (auto it = parent.m_object.begin(); it != parent.m_object.end(); ++it)
        visit(it.key(), parent.string(it.key()));
}
