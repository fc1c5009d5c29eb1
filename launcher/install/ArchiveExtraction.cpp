/*
 * Works on the text of archive listings: it checks the entries, divides them into groups of
 * similar compressed size, and derives what extracting them needs, namely literal name patterns,
 * the folders to have and the total unpacked size. `entriesFromListing` comes first, its entries
 * go to `split`, and the resulting groups go to `folders`. The functions keep no state between
 * calls and touch no files themselves.
 */
#include "ArchiveExtraction.h"

#include <QRegularExpression>

#include <QSet>

#include <algorithm>
#include <numeric>

namespace ArchiveExtraction {

namespace {
// Accepts "lib/arm/" because only its last component is empty, but refuses "lib//a", "/lib" and
// "lib/../a", so an accepted name cannot climb out of the folder it is resolved against.
bool isPlainRelativeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    const QStringList components = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components[i];
        // Only a folder entry's own trailing slash may leave an empty component.
        if ((component.isEmpty() && i != components.size() - 1) || component == QLatin1String(".") ||
            component == QLatin1String(".."))
            return false;
    }
    return true;
}
}

std::optional<QList<Entry>> entriesFromListing(const QString &names, const QString &longListing)
{
    QStringList nameLines = names.split(QLatin1Char('\n'));
    // Only the empty piece after the final newline is dropped; a further blank line stays and
    // makes the listing fail.
    if (!nameLines.isEmpty() && nameLines.last().isEmpty())
        nameLines.removeLast();
    QStringList detailLines = longListing.split(QLatin1Char('\n'));
    if (!detailLines.isEmpty() && detailLines.last().isEmpty())
        detailLines.removeLast();
    // Two header lines ("Archive:", "Zip file size:") and one totals line surround the entries.
    if (nameLines.isEmpty() || detailLines.size() != nameLines.size() + 3)
        return std::nullopt;

    QList<Entry> entries;
    QSet<QString> seen;
    for (qsizetype i = 0; i < nameLines.size(); ++i) {
        const QString &name = nameLines[i];
        const QString &detail = detailLines[i + 2];
        // The listings are paired by position, so both must have the same order. Comparing the end
        // of the line confirms the pair, even for names with spaces.
        if (!isPlainRelativeName(name) || seen.contains(name) || !detail.endsWith(QLatin1Char(' ') + name))
            return std::nullopt;
        seen.insert(name);
        // permissions, version, host, size, type, compressed size, method, date, time, name
        const QStringList fields = detail.left(detail.size() - name.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() != 9)
            return std::nullopt;
        bool ok = false;
        // The name was cut off before splitting, so its spaces cannot move the columns, and index
        // 5 is the compressed size.
        const qint64 compressed = fields[5].toLongLong(&ok);
        if (!ok || compressed < 0)
            return std::nullopt;
        entries.append(Entry{name, compressed});
    }
    return entries;
}

QList<QStringList> split(const QList<Entry> &entries, int parts)
{
    // An empty entry list still gets one part here, which the removal at the end drops, so the
    // result is an empty list.
    parts = std::max(1, std::min<int>(parts, int(entries.size())));
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    // Placing the largest entries first, each into the lightest part, evens out the loads. Sizes
    // 50, 30, 20 and 10 in two parts give 50 + 10 and 30 + 20.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return entries[a].compressedSize > entries[b].compressedSize; });
    std::vector<qint64> load(size_t(parts), 0);
    std::vector<int> partOf(size_t(entries.size()), 0);
    for (const qsizetype index : order) {
        const auto lightest = std::min_element(load.begin(), load.end());
        *lightest += entries[index].compressedSize;
        partOf[size_t(index)] = int(lightest - load.begin());
    }
    QList<QStringList> lists(parts);
    // Walking the entries by index restores listing order within each part, which the size sort
    // had changed.
    for (qsizetype i = 0; i < entries.size(); ++i)
        lists[partOf[size_t(i)]].append(entries[i].name);
    // Entries of size 0 add no load, so two of them both land in the first of two parts and leave
    // the second empty.
    lists.removeIf([](const QStringList &list) { return list.isEmpty(); });
    return lists;
}

// Puts a backslash before each wildcard character so that the pattern matches only the name
// itself: "a[1].txt" becomes "a\[1\].txt".
QString exactPattern(const QString &name)
{
    QString pattern;
    pattern.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
            c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern;
}

QStringList folders(const QList<QStringList> &parts)
{
    QSet<QString> result;
    for (const QStringList &part : parts) {
        for (const QString &name : part) {
            QString folder = name;
            if (folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            else
                folder = folder.section(QLatin1Char('/'), 0, -2);
            // Climbs from "a/b" to "a" and stops at a folder already in the set, because its
            // parents were added along with it.
            while (!folder.isEmpty() && !result.contains(folder)) {
                result.insert(folder);
                folder = folder.section(QLatin1Char('/'), 0, -2);
            }
        }
    }
    QStringList sorted(result.begin(), result.end());
    // The set has no fixed order; sorting puts a parent such as "a" ahead of "a/b".
    sorted.sort();
    return sorted;
}

std::optional<qint64> uncompressedBytes(const QString &totals)
{
    static const QRegularExpression line(
        QStringLiteral("^\\d+ files?, (\\d+) bytes? uncompressed, \\d+ bytes? compressed:"));
    const QRegularExpressionMatch match = line.match(totals.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The digits can still exceed 64 bits, in which case the conversion fails and the result is
    // nothing.
    bool ok = false;
    const qint64 bytes = match.captured(1).toLongLong(&ok);
    return ok ? std::optional(bytes) : std::nullopt;
}

} // namespace ArchiveExtraction
