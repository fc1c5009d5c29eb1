/*
 * Parses a whole text as a signed 64-bit integer, refusing blanks, a lone sign and non-ASCII
 * digits.
 */
#include "DecimalText.h"

std::optional<qint64> strictDecimal(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    bool negative = false;
    qsizetype i = 0;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Both steps are checked: 9223372036854775808 passes the multiplication and is refused at
        // its last digit by the addition.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, qint64(c - u'0'), &value))
            return std::nullopt;
    }
    return negative ? -value : value;
}
