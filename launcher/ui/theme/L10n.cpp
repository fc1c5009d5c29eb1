#include "L10n.h"

#include "LauncherL10n.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <memory>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace kestrelyn::ui {

namespace {

const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> strings = [] {
        QHash<QString, QString> loaded;
        QFile file(QStringLiteral(":/qt/qml/Kestrelyn/Theme/strings/en.json"));
        if (!file.open(QIODevice::ReadOnly))
            return loaded;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            loaded.insert(it.key(), it.value().toString());
        return loaded;
    }();
    return strings;
}

} // namespace

QString L10n::text(const QString &key)
{
    // The launcher's string table first; the theme's own holds the gallery's texts.
    const QString launcherText = LauncherL10n::text(key);
    if (launcherText != key)
        return launcherText;
    return table().value(key, key);
}

QString L10n::format(const QString &key, const QVariantList &arguments)
{
    // The launcher's table uses printf-style placeholders (%@, %d, %1$@).
    if (LauncherL10n::text(key) != key)
        return LauncherL10n::format(key, arguments);
    QString result = text(key);
    // Substituted in one pass so an argument containing "%2" is not expanded again.
    QString out;
    out.reserve(result.size());
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (result[i] == u'%' && i + 1 < result.size() && result[i + 1].isDigit()) {
            qsizetype j = i + 1;
            int index = 0;
            while (j < result.size() && result[j].isDigit())
                index = index * 10 + result[j++].digitValue();
            if (index >= 1 && index <= arguments.size()) {
                out += arguments[index - 1].toString();
                i = j - 1;
                continue;
            }
        }
        out += result[i];
    }
    return out;
}

QString L10n::percent(double fraction)
{
    return percent(fraction, QLocale().name());
}

QString L10n::percent(double fraction, const QString &localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.toUtf8().constData());
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createPercentInstance(locale, status));
    if (U_FAILURE(status) || !formatter)
        return QLocale(localeName).toString(qRound(fraction * 100)) + QLocale(localeName).percent();
    formatter->setMaximumFractionDigits(0);
    // ICU rounds halves to even by default; 42.5 % must read as 43 %.
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString out;
    formatter->format(fraction, out);
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace kestrelyn::ui
