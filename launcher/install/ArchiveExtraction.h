#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Plans the extraction of one zip archive by several unzip processes at once, each given a
// disjoint part of the archive's entries, so a large component unpacks on every core.
namespace ArchiveExtraction {

struct Entry {
    QString name;
    qint64 compressedSize = 0;
    bool operator==(const Entry &) const = default;
};

// The entries of an archive from unzip's own listings of its central directory: `unzip -Z1`
// (one name a line) and `unzip -Zl` (the long form, same order, with header and totals lines).
// Empty when the two disagree, or when an entry could not be named exactly on unzip's command
// line or could land anywhere but below the destination (absolute, "..", a backslash, a control
// character, a duplicate): one unzip over the whole archive then handles it as it always has.
std::optional<QList<Entry>> entriesFromListing(const QString &names, const QString &longListing);

// At most `parts` lists of entry names of similar total compressed size: the largest entry goes
// first, each onto the lightest list. Lists keep the archive's order and none is empty.
QList<QStringList> split(const QList<Entry> &entries, int parts);

// The name as an unzip pattern that matches exactly that name.
QString exactPattern(const QString &name);

// Every folder the named entries need below the destination, parents first.
QStringList folders(const QList<QStringList> &parts);

// The archive's uncompressed size from the totals line of `unzip -Zt` ("3 files, 1200 bytes
// uncompressed, 800 bytes compressed:  33.3%"); nullopt when the text is not that line.
std::optional<qint64> uncompressedBytes(const QString &totals);

// unzip's exit status when the disk is (or was) full during extraction.
constexpr int diskFullStatus = 50;

} // namespace ArchiveExtraction
