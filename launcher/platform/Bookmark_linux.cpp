/*
 * Saves an item as compact JSON with its absolute path, device, inode and, where known, birth
 * time, and later finds it again from that record. Resolving first validates the record, then
 * looks at the stored path: whatever is there now is returned, marked stale if its identity
 * differs. Only when nothing can be read there is the old folder, without its subfolders, searched
 * for the same identity. No state is kept between calls.
 */
#include "Bookmark.h"

#include "JsonReader.h"
#include "LauncherError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct ClosesDirectory {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// A bookmark is a few hundred bytes; anything larger is not one of ours.
constexpr qsizetype maximumBookmarkSize = 64 * 1024;
// Entries looked at when a renamed item is searched for in its old folder.
constexpr int maximumFolderEntries = 100000;
const QString formatName = QStringLiteral("kestrelyn-bookmark-1");

// Device and inode name an item; the birth time (where the file system keeps one) tells
// an item apart from a later one that was given the same inode number.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    QString birth; // "<seconds>.<nanoseconds>", or empty when unknown
    // An unknown birth time on either side counts as a match, leaving device and inode to decide.
    // Equality is therefore not transitive: births "5.70" and "6.10" both match an empty one but
    // not each other.
    bool operator==(const Identity &other) const
    {
        return device == other.device && inode == other.inode &&
               (birth.isEmpty() || other.birth.isEmpty() || birth == other.birth);
    }
};

std::optional<Identity> identityOf(const QString &path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    Identity identity{quint64(makedev(info.stx_dev_major, info.stx_dev_minor)), quint64(info.stx_ino), QString()};
    // The bit is set only when a birth time was supplied. Nanoseconds are not zero-padded (5 s and
    // 70 ns give "5.70"), which is enough for text that is only compared whole.
    if (info.stx_mask & STATX_BTIME)
        identity.birth = QStringLiteral("%1.%2").arg(info.stx_btime.tv_sec).arg(info.stx_btime.tv_nsec);
    return identity;
}

[[noreturn]] void invalid() { throw SystemError(QStringLiteral("The bookmark data is not valid")); }

// The entry of `folder` that is the item `identity` names, after a rename inside the folder.
QString findRenamed(const QString &folder, const Identity &identity)
{
    std::unique_ptr<DIR, ClosesDirectory> directory(::opendir(QFile::encodeName(folder).constData()));
    if (!directory)
        return {};
    int seen = 0;
    while (const dirent *entry = ::readdir(directory.get())) {
        if (++seen > maximumFolderEntries)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        // The entry's own inode number is a cheap filter that spares a statx call for each
        // unrelated name.
        if (name == QLatin1String(".") || name == QLatin1String("..") || entry->d_ino != identity.inode)
            continue;
        const QString candidate = folder + QLatin1Char('/') + name;
        if (identityOf(candidate) == identity)
            return candidate;
    }
    return {};
}

class PathAndIdentityBookmarking final : public Bookmarking {
public:
    QByteArray create(const QString &path) const override
    {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        const std::optional<Identity> identity = identityOf(absolute);
        if (!identity)
            throw SystemError::fromErrno(QStringLiteral("Could not create a bookmark of ") + absolute, errno);
        QJsonObject record;
        record.insert(QStringLiteral("format"), formatName);
        record.insert(QStringLiteral("path"), absolute);
        // Kept as a string, like the inode, because a JSON number read as a double loses precision
        // above 2^53.
        record.insert(QStringLiteral("device"), QString::number(identity->device));
        record.insert(QStringLiteral("inode"), QString::number(identity->inode));
        if (!identity->birth.isEmpty())
            record.insert(QStringLiteral("birth"), identity->birth);
        return QJsonDocument(record).toJson(QJsonDocument::Compact);
    }

    BookmarkResolution resolve(const QByteArray &data) const override
    {
        if (data.size() > maximumBookmarkSize)
            invalid();
        QJsonObject record;
        try {
            record = JsonReader::parse(data).object();
        } catch (const DecodingError &) {
            invalid();
        }
        // A missing field, or one stored as a JSON number, reads as an empty string, fails the
        // conversion and rejects the record. A missing birth is accepted as unknown.
        bool deviceOk = false;
        bool inodeOk = false;
        const Identity identity{record.value(QStringLiteral("device")).toString().toULongLong(&deviceOk),
                                record.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk),
                                record.value(QStringLiteral("birth")).toString()};
        const QString path = record.value(QStringLiteral("path")).toString();
        if (record.value(QStringLiteral("format")).toString() != formatName ||
            !deviceOk || !inodeOk || !QFileInfo(path).isAbsolute())
            invalid();

        // The stored path wins even if the original survives under a new name: after "a" is
        // renamed "b" and a new "a" appears, this returns "a" as stale without searching.
        if (const std::optional<Identity> now = identityOf(path))
            return {path, !(*now == identity)}; // another item at the same place: replaced
        const QString renamed = findRenamed(QFileInfo(path).path(), identity);
        if (!renamed.isEmpty())
            return {renamed, false};
        // ENOENT is passed outright because errno may by now hold a value left by the folder
        // search.
        throw SystemError::fromErrno(QStringLiteral("Could not resolve the bookmark of ") + path, ENOENT);
    }
};
}

std::shared_ptr<const Bookmarking> makeSystemBookmarking() { return std::make_shared<PathAndIdentityBookmarking>(); }
