/*
 * Converts byte counts and dates to text, and dates back again. The byte count is scaled to a
 * unit, rounded, moved up a unit if rounding reached 1000, and then trimmed; number signs and
 * separators follow the default locale.
 */
#include "Formatting.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace ByteCountFormat {
QString file(qint64 bytes, Units units)
{
    static const char *names[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QLocale locale;
    const double magnitude = std::fabs(double(bytes));
    int unit = 0;
    double value = magnitude;
    while (unit < 6 && value >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    // Only MB or GB here: 500,000 bytes becomes 0.5 MB, and 3 TB becomes 3000 GB.
    if (units == megabytesAndGigabytes) {
        unit = value >= 1.0 && unit >= 3 ? 3 : 2;
        value = magnitude / std::pow(1000.0, unit);
    }
    if (unit == 0)
        return QStringLiteral("%1 %2").arg(bytes).arg(bytes == 1 || bytes == -1 ? "byte" : "bytes");
    const int decimals = unit == 1 ? 0 : unit == 2 ? 1 : 2;
    // Rounding can carry into the next unit (999,999 bytes is "1 MB").
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded >= 1000.0 && unit < 6 && !(units == megabytesAndGigabytes && unit == 3)) {
        ++unit;
        rounded = std::round(rounded / 1000.0 * 100.0) / 100.0;
    }
    // The precision is chosen again because the carry above may have changed the unit.
    QString number = locale.toString(bytes < 0 ? -rounded : rounded, 'f', unit <= 1 ? 0 : (unit == 2 ? 1 : 2));
    // Adaptive precision shows no trailing zeros.
    if (number.contains(locale.decimalPoint())) {
        // Trimming only after a decimal point turns 1.50 into 1.5 but leaves 100 whole.
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(locale.decimalPoint()))
            number.chop(locale.decimalPoint().size());
    }
    return number + QLatin1Char(' ') + QLatin1String(names[unit]);
}
}

namespace InternetDate {
QString format(const QDateTime &time)
{
    // The conversion to UTC must come first, since the Z is appended as plain text.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parse(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    // Qt::ISODate accepts more forms, such as a date alone, so the shape is checked first; isValid
    // then refuses values such as month 13.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}
}
