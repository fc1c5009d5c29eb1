#include "StrictJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace StrictJson {
namespace {
class Parser {
public:
    Parser(const QByteArray &text, const Limits &limits) : m_text(text), m_limits(limits) {}

    Result run()
    {
        skipSpace();
        QJsonValue value;
        if (!parseValue(value, 0))
            return {std::nullopt, m_error};
        skipSpace();
        if (m_at != m_text.size())
            return {std::nullopt, failure(QStringLiteral("trailing characters"))};
        return {value, QString()};
    }

private:
    QString failure(const QString &what)
    {
        if (m_error.isEmpty())
            m_error = what + QStringLiteral(" at byte ") + QString::number(m_at);
        return m_error;
    }
    bool fail(const QString &what)
    {
        failure(what);
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text.at(m_at); }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }
    bool literal(const char *word)
    {
        const qsizetype length = qstrlen(word);
        if (m_text.mid(m_at, length) != word)
            return fail(QStringLiteral("unexpected character"));
        m_at += length;
        return true;
    }

    bool parseValue(QJsonValue &out, int depth)
    {
        switch (peek()) {
        case '{': return parseObject(out, depth + 1);
        case '[': return parseArray(out, depth + 1);
        case '"': {
            QString text;
            if (!parseString(text))
                return false;
            out = text;
            return true;
        }
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out = QJsonValue(QJsonValue::Null); return literal("null");
        default: return parseNumber(out);
        }
    }

    bool parseObject(QJsonValue &out, int depth)
    {
        if (depth > m_limits.maximumDepth)
            return fail(QStringLiteral("nesting too deep"));
        ++m_at;
        QJsonObject object;
        QSet<QString> keys;
        skipSpace();
        if (peek() == '}') {
            ++m_at;
            out = object;
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                return fail(QStringLiteral("expected a key"));
            QString key;
            if (!parseString(key))
                return false;
            if (keys.contains(key))
                return fail(QStringLiteral("duplicate key \"%1\"").arg(key));
            if (keys.size() >= m_limits.maximumMembers)
                return fail(QStringLiteral("too many members"));
            keys.insert(key);
            skipSpace();
            if (peek() != ':')
                return fail(QStringLiteral("expected ':'"));
            ++m_at;
            skipSpace();
            QJsonValue value;
            if (!parseValue(value, depth))
                return false;
            object.insert(key, value);
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == '}') {
                ++m_at;
                out = object;
                return true;
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    bool parseArray(QJsonValue &out, int depth)
    {
        if (depth > m_limits.maximumDepth)
            return fail(QStringLiteral("nesting too deep"));
        ++m_at;
        QJsonArray array;
        skipSpace();
        if (peek() == ']') {
            ++m_at;
            out = array;
            return true;
        }
        for (;;) {
            skipSpace();
            if (array.size() >= m_limits.maximumMembers)
                return fail(QStringLiteral("too many elements"));
            QJsonValue value;
            if (!parseValue(value, depth))
                return false;
            array.append(value);
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == ']') {
                ++m_at;
                out = array;
                return true;
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char32_t &unit)
    {
        if (m_at + 4 > m_text.size())
            return fail(QStringLiteral("short \\u escape"));
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_text.at(m_at + i));
            if (digit < 0)
                return fail(QStringLiteral("bad \\u escape"));
            unit = unit * 16 + char32_t(digit);
        }
        m_at += 4;
        return true;
    }

    // Decodes one UTF-8 sequence strictly (no overlong forms, no surrogates).
    bool readUtf8(char32_t &code)
    {
        const auto byte = [&](qsizetype i) { return uchar(m_text.at(i)); };
        const uchar lead = byte(m_at);
        int extra = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            return fail(QStringLiteral("invalid UTF-8"));
        }
        if (extra > 0 && m_at + extra >= m_text.size())
            return fail(QStringLiteral("invalid UTF-8"));
        for (int i = 1; i <= extra; ++i) {
            const uchar next = byte(m_at + i);
            if ((next & 0xC0) != 0x80)
                return fail(QStringLiteral("invalid UTF-8"));
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail(QStringLiteral("invalid UTF-8"));
        m_at += 1 + extra;
        return true;
    }

    bool parseString(QString &out)
    {
        ++m_at; // opening quote
        const qsizetype start = m_at;
        std::u32string text;
        for (;;) {
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            if (m_at - start > m_limits.maximumStringBytes)
                return fail(QStringLiteral("string too long"));
            const char c = peek();
            if (c == '"') {
                ++m_at;
                break;
            }
            if (uchar(c) < 0x20)
                return fail(QStringLiteral("control character in string"));
            if (c != '\\') {
                char32_t code = 0;
                if (!readUtf8(code))
                    return false;
                text.push_back(code);
                continue;
            }
            ++m_at;
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            const char escape = peek();
            ++m_at;
            switch (escape) {
            case '"': text.push_back(U'"'); break;
            case '\\': text.push_back(U'\\'); break;
            case '/': text.push_back(U'/'); break;
            case 'b': text.push_back(U'\b'); break;
            case 'f': text.push_back(U'\f'); break;
            case 'n': text.push_back(U'\n'); break;
            case 'r': text.push_back(U'\r'); break;
            case 't': text.push_back(U'\t'); break;
            case 'u': {
                char32_t unit = 0;
                if (!readHex4(unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return fail(QStringLiteral("lone surrogate"));
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char32_t low = 0;
                    if (m_text.mid(m_at, 2) != "\\u")
                        return fail(QStringLiteral("lone surrogate"));
                    m_at += 2;
                    if (!readHex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail(QStringLiteral("lone surrogate"));
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                text.push_back(unit);
                break;
            }
            default: return fail(QStringLiteral("bad escape"));
            }
        }
        out = QString::fromUcs4(text.data(), qsizetype(text.size()));
        return true;
    }

    bool parseNumber(QJsonValue &out)
    {
        const qsizetype start = m_at;
        if (peek() == '-')
            ++m_at;
        if (peek() == '0') {
            ++m_at;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_at;
        } else {
            return fail(QStringLiteral("unexpected character"));
        }
        bool integral = true;
        if (peek() == '.') {
            integral = false;
            ++m_at;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail(QStringLiteral("bad number"));
            while (peek() >= '0' && peek() <= '9')
                ++m_at;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++m_at;
            if (peek() == '+' || peek() == '-')
                ++m_at;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail(QStringLiteral("bad number"));
            while (peek() >= '0' && peek() <= '9')
                ++m_at;
        }
        const QByteArray literalText = m_text.mid(start, m_at - start);
        if (literalText.size() > 40)
            return fail(QStringLiteral("number too long"));
        bool ok = false;
        if (integral) {
            const qint64 value = literalText.toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("number out of range"));
            out = QJsonValue(value);
            return true;
        }
        const double value = literalText.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return fail(QStringLiteral("number out of range"));
        out = value;
        return true;
    }

    const QByteArray &m_text;
    const Limits &m_limits;
    qsizetype m_at = 0;
    QString m_error;
};
}

Result parse(const QByteArray &text, const Limits &limits) { return Parser(text, limits).run(); }
}
