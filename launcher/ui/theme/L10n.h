#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kestrelyn::ui {

// The interface's face of the launcher's string table (LauncherL10n): a key looked
// up there. Missing keys come back as the key itself so a forgotten entry shows up
// on screen instead of an empty label.
class L10n : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The text for a dotted key, such as "action.play".
    Q_INVOKABLE static QString text(const QString &key);
    // The text for `key` with its printf-style placeholders (%@, %d, %1$@, ...) replaced
    // by `arguments`, as LauncherL10n::format.
    Q_INVOKABLE static QString format(const QString &key, const QVariantList &arguments);
    // A fraction 0...1 as a whole percentage in the current locale (QLocale()),
    // halves rounded away from zero: 0.425 is "43%" in English, "43 %" in French.
    Q_INVOKABLE static QString percent(double fraction);
    static QString percent(double fraction, const QString &localeName);
};

} // namespace kestrelyn::ui
