/*
 * Splits each version into numeric parts and pre-release identifiers, then compares the numbers,
 * then whether there is a pre-release at all, and last the identifiers one by one.
 */
#include "VersionOrder.h"

#include <QStringList>

#include <algorithm>

namespace VersionOrder {
namespace {
struct Parsed {
    QList<qint64> numbers;
    QStringList preRelease; // empty for a release
};

Parsed parse(const QString &text)
{
    // The build metadata is cut off first, so a dash inside it, as in "1.5+a-b", does not start a
    // pre-release.
    const QString ordered = text.left(text.indexOf(QLatin1Char('+'))); // the whole text when there is no "+"
    const qsizetype dash = ordered.indexOf(QLatin1Char('-'));
    Parsed parsed;
    // A part that is not a number, or does not fit in 64 bits, becomes 0, so "1.x" equals "1.0".
    for (const QString &part : ordered.left(dash).split(QLatin1Char('.')))
        parsed.numbers << part.toLongLong();
    if (dash >= 0)
        parsed.preRelease = ordered.mid(dash + 1).split(QLatin1Char('.'));
    return parsed;
}

int compareIdentifiers(const QString &a, const QString &b)
{
    bool aNumeric = false, bNumeric = false;
    const qint64 x = a.toLongLong(&aNumeric), y = b.toLongLong(&bNumeric);
    if (aNumeric && bNumeric)
        return x < y ? -1 : x > y ? 1 : 0;
    if (aNumeric != bNumeric)
        return aNumeric ? -1 : 1;
    return a.compare(b);
}
}

int compare(const QString &left, const QString &right)
{
    const Parsed a = parse(left), b = parse(right);
    for (qsizetype i = 0; i < std::max(a.numbers.size(), b.numbers.size()); ++i) {
        // Missing parts read as 0: "1.4" against "1.4.2" is decided at the third part, 0 against
        // 2.
        const qint64 x = a.numbers.value(i, 0), y = b.numbers.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty())
        return a.preRelease.isEmpty() ? 1 : -1; // the release is above its pre-releases
    for (qsizetype i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i)
        if (const int order = compareIdentifiers(a.preRelease[i], b.preRelease[i]); order != 0)
            return order < 0 ? -1 : 1;
    return a.preRelease.size() < b.preRelease.size() ? -1 : a.preRelease.size() > b.preRelease.size() ? 1 : 0;
}
}
