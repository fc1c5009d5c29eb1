/*
 * Looks up texts by key in one process-wide table and fills printf-style patterns with arguments.
 * The table is a flat JSON object read on the first lookup, unless useStringTable has installed
 * another one before. Lookups and replacements share the table's mutex, while the substitution
 * works on its parameters alone and needs no lock. A missing file, a damaged one or an unknown key
 * leads to the key itself being shown, not to an error.
 */
#include "LauncherL10n.h"

#include "JsonReader.h"
#include "MainBundle.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>

namespace {
// `mutex` guards both other members. `loaded` is separate from `texts` because an empty table can
// be a finished load, which must not be tried again on each lookup.
struct Table {
    QMutex mutex;
    bool loaded = false;
    QHash<QString, QString> texts;
};

Table &table()
{
    static Table instance;
    return instance;
}

QHash<QString, QString> readTable(const QString &file)
{
    QHash<QString, QString> texts;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return texts;
    QJsonObject object;
    try {
        object = JsonReader::parse(input.readAll()).object();
    } catch (const DecodingError &) {
        return texts; // a damaged table: every key stands for itself
    }
    // Values that are not strings are left out, so their keys later stand for themselves.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            texts.insert(it.key(), it.value().toString());
    return texts;
}
}

namespace LauncherL10n {
void useStringTable(const QString &file)
{
    // Read before the lock is taken, so lookups on other threads do not wait for the file. An
    // unreadable file still installs an empty table marked as loaded, and text() then does not
    // fall back to the bundle's.
    auto texts = readTable(file);
    QMutexLocker lock(&table().mutex);
    table().texts = std::move(texts);
    table().loaded = true;
}

QString text(const QString &key)
{
    Table &t = table();
    QMutexLocker lock(&t.mutex);
    // The first load runs under the lock, so threads asking at the same time wait for it instead
    // of reading the file twice.
    if (!t.loaded) {
        const QString resources = MainBundle::main().resourcesDirectory();
        // Outside a bundle, the copy a Qt Quick program carries (the gallery, the UI tests).
        t.texts = readTable(resources.isEmpty() ? QStringLiteral(":/Localizable/en.json")
                                                : resources + QStringLiteral("/Localizable/en.json"));
        t.loaded = true;
    }
    return t.texts.value(key, key);
}

QString format(const QString &key, const QVariantList &arguments) { return formatText(text(key), arguments); }

QString formatText(const QString &pattern, const QVariantList &arguments)
{
    const QLocale locale;
    QString result;
    int next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A lone % at the very end has nothing after it to convert and is copied like any other
        // character.
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            result += c;
            continue;
        }
        qsizetype j = i + 1;
        if (pattern[j] == QLatin1Char('%')) {
            result += QLatin1Char('%');
            i = j;
            continue;
        }
        // Optional "n$" position.
        int index = -1;
        qsizetype k = j;
        while (k < pattern.size() && pattern[k].isDigit())
            ++k;
        // Digits count as a position only when $ follows: %2$@ gives index 1. In %5d, j stays on
        // the 5, which is then taken as an unknown conversion and kept as written.
        if (k > j && k < pattern.size() && pattern[k] == QLatin1Char('$')) {
            index = pattern.mid(j, k - j).toInt() - 1;
            j = k + 1;
        }
        // Optional ".N" precision.
        int precision = -1;
        if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
            k = j + 1;
            while (k < pattern.size() && pattern[k].isDigit())
                ++k;
            precision = pattern.mid(j + 1, k - j - 1).toInt();
            j = k;
        }
        while (j < pattern.size() && (pattern[j] == QLatin1Char('l') || pattern[j] == QLatin1Char('q')))
            ++j;
        // The pattern ended inside a conversion, as in "50 %l": the rest is copied from its % on.
        if (j >= pattern.size()) {
            result += pattern.mid(i);
            break;
        }
        const QChar conversion = pattern[j];
        // A position does not advance `next`: "%2$@ %@" with a and b gives "b a". An index past
        // the list yields an invalid QVariant, which prints as empty text or 0.
        const QVariant argument = arguments.value(index >= 0 ? index : next);
        if (index < 0)
            ++next;
        switch (conversion.toLatin1()) {
        case '@':
        case 's':
            result += argument.toString();
            break;
        case 'd':
        case 'i':
        case 'u':
            result += QString::number(argument.toLongLong());
            break;
        case 'f':
            // As printf writes it: no thousands separators.
            result += QString::number(argument.toDouble(), 'f', precision < 0 ? 6 : precision);
            break;
        default:
            result += pattern.mid(i, j - i + 1); // unknown conversion: keep as written
            break;
        }
        // Stops on the conversion character; the loop's own ++i steps past it.
        i = j;
    }
    return result;
}
}
