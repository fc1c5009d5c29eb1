#pragma once

#include <QString>
#include <QUrl>

// Locations of chosen bundles, compared the one way every check uses: standardised
// (".", ".." and repeated separators removed) and with symbolic links resolved.
namespace NativeIPadLocations {
// The standardised path with every symbolic link in its existing part resolved; a
// part that does not exist (or cannot be resolved, such as a link loop) is kept as written.
QString resolvedPath(const QString &path);
// The same for a file URL; other URLs are returned unchanged.
QUrl resolvedFileURL(const QUrl &url);
// A file URL for an absolute path.
QUrl fileURL(const QString &path);
// The path extension as Foundation sees it: after the last "." of the last component,
// ignoring trailing separators; empty for none or a leading dot.
QString pathExtension(const QString &path);
// The last path component without its extension.
QString baseNameWithoutExtension(const QString &path);
}
