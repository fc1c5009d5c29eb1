#pragma once

#include <QString>
#include <QVariantList>

// Localised texts from the bundle's string table (Resources/Localizable/en.json,
// a flat object of key to text; outside a bundle the copy compiled in as
// :/Localizable/en.json, if the program carries one). A key without a text stands for itself.
namespace LauncherL10n {
QString text(const QString &key);
// printf-style formatting in the user's locale: %@ %s %d %i %ld %lld %u %f %.Nf %%, and
// positional forms such as %1$@.
QString format(const QString &key, const QVariantList &arguments);
// Replaces the table (the app loads the bundle's at start; tests load their own).
void useStringTable(const QString &file);
// The printf-style substitution on its own.
QString formatText(const QString &pattern, const QVariantList &arguments);
}
