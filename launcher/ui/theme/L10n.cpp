/*
 * Passes text lookups on to LauncherL10n and formats percentages with ICU, falling back to QLocale
 * when ICU supplies no formatter.
 */
#include "L10n.h"

#include "LauncherL10n.h"

#include <QLocale>
#include <memory>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace kestrelyn::ui {

QString L10n::text(const QString &key)
{
    return LauncherL10n::text(key);
}

QString L10n::format(const QString &key, const QVariantList &arguments)
{
    return LauncherL10n::format(key, arguments);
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
    // The fallback multiplies by 100 itself, whereas ICU's percent format does that to the
    // fraction it is given.
    if (U_FAILURE(status) || !formatter)
        return QLocale(localeName).toString(qRound(fraction * 100)) + QLocale(localeName).percent();
    formatter->setMaximumFractionDigits(0);
    // ICU rounds halves to even by default; 42.5 % must read as 43 %.
    formatter->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString out;
    formatter->format(fraction, out);
    // Both sides use UTF-16 code units, so the buffer can be reinterpreted. The length is passed
    // because the buffer need not end in a null, and QString copies the text before out is
    // destroyed.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace kestrelyn::ui
