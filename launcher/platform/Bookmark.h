#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Where a bookmark leads now, and whether it should be created again.
struct BookmarkResolution {
    QString path;
    bool stale = false;
};

// File-system bookmarks: a record of a file that finds it again, and tells when it was
// moved or replaced. Both operations throw SystemError (or the platform's error).
class Bookmarking {
public:
    virtual ~Bookmarking() = default;
    virtual QByteArray create(const QString &path) const = 0;
    virtual BookmarkResolution resolve(const QByteArray &data) const = 0;
};

// The host's bookmarks: the platform's bookmark data on a Mac; elsewhere the path with the
// file's identity (device and inode), so a renamed item is found again in its folder and a
// replaced one is reported stale.
std::shared_ptr<const Bookmarking> makeSystemBookmarking();
