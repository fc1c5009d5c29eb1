#pragma once

#include <QByteArray>
#include <QString>

// File-system steps that fail loudly: each throws SystemError naming the path and the reason.
namespace FileOperations {
void createDirectory(const QString &path); // with ancestors
// Copies a file or a whole folder, keeping permissions and symbolic links.
void copyItem(const QString &source, const QString &destination);
// Copies one regular file to a new path (never over an existing one), keeping its
// permissions, without flushing the copy to disk: for a working copy that is rewritten
// and then flushed once, with flushFile, before it is renamed into place.
void copyFileUnflushed(const QString &source, const QString &destination);
// Writes a file's data to the disk before the call returns (fdatasync; F_FULLFSYNC on macOS).
void flushFile(const QString &path);
// rename(2): atomic on one volume.
void moveItem(const QString &source, const QString &destination);
// Puts `source` in the place of `destination` with one atomic step: when `destination` exists
// the two are exchanged (the old tree is then at `source`, for the caller to remove), otherwise
// `source` is renamed. Returns whether an old tree was swapped out.
bool swapIntoPlace(const QString &source, const QString &destination);
// The first symbolic link under `root` whose target resolves outside `root` (absolute targets
// included); empty when every link stays inside.
QString linkLeavingTree(const QString &root);
// Removes a file or folder tree; nothing to do when it is absent.
void removeItem(const QString &path);
// Writes through a temporary file in the same folder and renames it over `path`.
void writeAtomically(const QString &path, const QByteArray &content);
QByteArray readAll(const QString &path);
// A new random UUID in upper-case text, for scratch names.
QString newUUID();
// Whether `path` is a regular file (after links) that may be run.
bool isExecutableFile(const QString &path);

// Removes a path when the scope ends, unless released.
class ScopedRemoval {
public:
    explicit ScopedRemoval(QString path) : m_path(std::move(path)) {}
    ~ScopedRemoval();
    ScopedRemoval(const ScopedRemoval &) = delete;
    ScopedRemoval &operator=(const ScopedRemoval &) = delete;
    void release() { m_path.clear(); }

private:
    QString m_path;
};
}
