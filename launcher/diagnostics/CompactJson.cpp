/*
 * Builds JSON text directly as UTF-8 bytes, without spaces. `string` does the escaping for values
 * and for keys, `counters` and `Object::add` put their members together from it, and `add` returns
 * the object so that calls can be chained until `text` closes the brace on a copy.
 */
#include "CompactJson.h"

namespace CompactJson {

QByteArray string(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char c : utf8) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass the `<
        // 0x20` test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray integer(qint64 value) { return QByteArray::number(value); }

QByteArray integers(const std::vector<qint64> &values)
{
    QByteArray out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += QByteArray::number(values[i]);
    }
    return out + ']';
}

QByteArray counters(const QMap<QString, qint64> &values)
{
    QByteArray out = "{";
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it != values.cbegin())
            out += ',';
        out += string(it.key()) + ':' + QByteArray::number(it.value());
    }
    return out + '}';
}

Object &Object::add(const char *key, const QByteArray &encoded)
{
    // The text starts as a lone brace, so a size above 1 means a member is already there.
    if (m_text.size() > 1)
        m_text += ',';
    m_text += string(QString::fromUtf8(key)) + ':' + encoded;
    return *this;
}
}
