/*
 * Replaces the home folder with "~" in two ways: free text has each occurrence replaced, while a
 * path is shortened when it is the home folder or lies below it. Both return their input unchanged
 * when no home path is known.
 */
#include "NativeIPadDiagnostics.h"

#include <QDir>

namespace NativeIPadDiagnostics {

namespace {
QString standardisedPath(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }
}

QString displayMessage(const QString &message, const QUrl &homeDirectory)
{
    const QString home = standardisedPath(homeDirectory);
    if (home.isEmpty())
        return message;
    QString shortened = message;
    return shortened.replace(home, QStringLiteral("~"));
}

QString displayPath(const QUrl &url, const QUrl &homeDirectory)
{
    const QString path = url.toLocalFile();
    const QString home = standardisedPath(homeDirectory);
    // The added "/" keeps a home of /home/a from matching /home/ab/file.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QUrl homeDirectory() { return QUrl::fromLocalFile(QDir::homePath()); }
}
