#pragma once

#include <QString>
#include <QUrl>

// Shortens the user's home folder to "~" in what the user is shown.
namespace NativeIPadDiagnostics {
QString displayMessage(const QString &message, const QUrl &homeDirectory);
QString displayPath(const QUrl &url, const QUrl &homeDirectory);
// The current user's home folder as a file URL.
QUrl homeDirectory();
}
