#include "Versions.h"

#include <QStringList>

namespace Versions {
namespace {
struct Parsed {
    QList<qint64> numbers;
    QString preRelease;
};

Parsed parse(const QString &text)
{
    QString core = text;
    const qsizetype plus = core.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        core.truncate(plus); // build metadata does not order
    Parsed parsed;
    const qsizetype dash = core.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        parsed.preRelease = core.mid(dash + 1);
        core.truncate(dash);
    }
    for (const QString &part : core.split(QLatin1Char('.')))
        parsed.numbers << part.toLongLong();
    while (parsed.numbers.size() < 4)
        parsed.numbers << 0;
    return parsed;
}
}

int compare(const QString &left, const QString &right)
{
    const Parsed a = parse(left), b = parse(right);
    for (int i = 0; i < 4; ++i)
        if (a.numbers[i] != b.numbers[i])
            return a.numbers[i] < b.numbers[i] ? -1 : 1;
    if (a.preRelease == b.preRelease)
        return 0;
    if (a.preRelease.isEmpty())
        return 1;
    if (b.preRelease.isEmpty())
        return -1;
    return a.preRelease < b.preRelease ? -1 : 1;
}

bool inRange(const QString &version, const QString &minimum, const QString &maximum)
{
    return (minimum.isEmpty() || compare(version, minimum) >= 0) && (maximum.isEmpty() || compare(version, maximum) <= 0);
}
}
