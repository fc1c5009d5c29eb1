/*
 * Turns paths into one comparable form and splits names off them. Resolution cleans the path as
 * text, then asks the system for the real path; when that fails it recurses to the parent and
 * appends the last component as written.
 */
#include "NativeIPadLocations.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <memory>

namespace NativeIPadLocations {

namespace {
QString realPath(const QString &path)
{
    // With a null buffer realpath allocates the result through malloc, so it must be released with
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(QFile::encodeName(path).constData(), nullptr),
                                                          &std::free);
    return resolved ? QFile::decodeName(resolved.get()) : QString();
}

QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}
}

QString resolvedPath(const QString &path)
{
    const QString standardised = QDir::cleanPath(path);
    if (standardised.isEmpty())
        return standardised;
    const QString resolved = realPath(standardised);
    if (!resolved.isEmpty())
        return resolved;
    // Resolve the deepest ancestor that exists and keep the rest as written.
    const int slash = standardised.lastIndexOf(QLatin1Char('/'));
    // Ends the recursion: "/missing" has its slash at 0 and a relative "missing" has none, so no
    // parent is left to resolve.
    if (slash <= 0)
        return standardised;
    const QString parent = resolvedPath(standardised.left(slash));
    // A parent that links to the root resolves to "/"; dropping it gives "/b" instead of "//b".
    return (parent == QLatin1String("/") ? QString() : parent) + standardised.mid(slash);
}

QUrl resolvedFileURL(const QUrl &url)
{
    return url.isLocalFile() ? fileURL(resolvedPath(url.toLocalFile())) : url;
}

QUrl fileURL(const QString &path) { return QUrl::fromLocalFile(path); }

QString pathExtension(const QString &path)
{
    const QString name = lastComponent(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "Game.app/" gives "app"; ".hidden" has its dot at 0 and gives nothing.
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

QString baseNameWithoutExtension(const QString &path)
{
    const QString name = lastComponent(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}
}
