/*
 * Reads and writes JSON objects and lists in the settings, keeping each value within its byte
 * limit. Loading is not read-only: a value that is too large, does not parse or fails the caller's
 * check is removed, so the next load finds nothing. Lists run from oldest to newest, which is why
 * trimming takes entries from the front. Both save paths encode before they measure, so limits
 * apply to the bytes actually stored.
 */
#include "TelemetryStore.h"

#include "JsonReader.h"
#include "TelemetryRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace {
// Records are kept as they are sent, in their declared key order; anything else as Qt writes it.
QByteArray encode(const QJsonObject &value)
{
    const QByteArray record = TelemetryRecords::encode(value);
    return record.isEmpty() ? QJsonDocument(value).toJson(QJsonDocument::Compact) : record;
}
// Joins separately encoded entries because putting them in a QJsonArray would lose their declared
// key order. A size above 1 means an entry already follows the bracket, so a comma is due. An
// empty list gives "[]".
QByteArray encode(const QList<QJsonObject> &values)
{
    QByteArray out = "[";
    for (const QJsonObject &value : values)
        out += (out.size() > 1 ? "," : "") + encode(value);
    return out + ']';
}

// Stored values are bytes; anything else at the key (a number, a list) is unreadable.
std::optional<QByteArray> storedBytes(const QSettings &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QByteArray && value.typeId() != QMetaType::QString)
        return QByteArray(); // present but not bytes: read as unreadable
    return value.toByteArray();
}
} // namespace

std::optional<QJsonObject> TelemetryStore::loadObject(const QString &key, qint64 byteLimit,
                                                      const std::function<bool(const QJsonObject &)> &isValid)
{
    const std::optional<QByteArray> bytes = storedBytes(m_defaults, key);
    if (!bytes)
        return std::nullopt;
    std::optional<QJsonObject> object;
    // The size is tested before parsing, so an oversized value is never parsed; it leaves object
    // empty and is removed below.
    if (bytes->size() <= byteLimit) {
        try {
            object = JsonReader::parse(*bytes).object();
        } catch (const DecodingError &) {
        }
    }
    if (!object || !isValid(*object)) {
        remove(key);
        return std::nullopt;
    }
    return object;
}

bool TelemetryStore::saveObject(const QString &key, const QJsonObject &value, qint64 byteLimit)
{
    const QByteArray bytes = encode(value);
    // A refused value leaves whatever was stored under the key before untouched.
    if (bytes.size() > byteLimit)
        return false;
    m_defaults.setValue(key, bytes);
    return true;
}

QList<QJsonObject> TelemetryStore::loadList(const QString &key, int countLimit, qint64 byteLimit,
                                            const std::function<bool(const QJsonObject &)> &isValid)
{
    const std::optional<QByteArray> bytes = storedBytes(m_defaults, key);
    if (!bytes)
        return {};
    QJsonParseError error{};
    // A list: JsonReader reads only an object at the top level.
    const QJsonDocument document =
        bytes->size() <= byteLimit ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
    QList<QJsonObject> list;
    // The size is tested again because the parser did not run for an oversized value, and error
    // then still says NoError.
    bool readable = bytes->size() <= byteLimit && error.error == QJsonParseError::NoError && document.isArray();
    if (readable) {
        for (const QJsonValue &entry : document.array()) {
            if (!entry.isObject() || !isValid(entry.toObject())) {
                readable = false;
                break;
            }
            list.append(entry.toObject());
        }
    }
    if (!readable) {
        remove(key);
        return {};
    }
    // The trimmed list is only returned; the stored one stays longer until the caller saves.
    while (list.size() > countLimit)
        list.removeFirst();
    return list;
}

void TelemetryStore::saveList(const QString &key, QList<QJsonObject> list, int countLimit, qint64 byteLimit,
                              bool dropOldestToFit)
{
    while (list.size() > countLimit)
        list.removeFirst();
    // Captures the list by reference, so each call encodes what is left after trimming.
    const auto encoded = [&list] { return encode(list); };
    QByteArray bytes = encoded();
    // Three entries of 100 bytes take 304 with brackets and commas; under a limit of 250 one is
    // dropped and 203 remain. A single entry over the limit is dropped as well, which empties the
    // list and removes the key.
    while (dropOldestToFit && bytes.size() > byteLimit && !list.isEmpty()) {
        list.removeFirst();
        bytes = encoded();
    }
    if (list.isEmpty() || bytes.size() > byteLimit) {
        remove(key);
        return;
    }
    m_defaults.setValue(key, bytes);
}

void TelemetryStore::remove(const QString &key) { m_defaults.remove(key); }
