/*
 * Wraps Qt file calls and POSIX system calls so that a failed step ends in an exception carrying
 * the path. State passes between calls only through the file system, so the order of calls is the
 * caller's: a working copy is made and rewritten, then flushed, then swapped into place, and only
 * after that is the displaced tree removed. Symbolic links are handled as links throughout the
 * copying, checking and removing code, which is why existence tests there come in pairs:
 * QFileInfo::exists() follows a link and is false for a dangling one. ScopedRemoval ties cleanup
 * to scope exit and relies on removeItem.
 */
#include "FileOperations.h"

#include "LauncherError.h"
#include "UniqueFd.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__APPLE__)
#include <stdio.h> // renamex_np
#endif

namespace FileOperations {
void createDirectory(const QString &path)
{
    // mkpath also succeeds when the folder is already there, so copyItem can copy into an existing
    // folder.
    if (!QDir().mkpath(path))
        throw SystemError(QStringLiteral("Could not create the folder ") + path);
}

namespace {
void copyFile(const QFileInfo &source, const QString &destination)
{
    if (source.isSymLink()) {
        // The link's own text: a relative link stays relative, so it keeps working when the tree moves.
        char target[4096];
        // readlink adds no terminating zero, so the returned length decides where the text ends.
        const ssize_t length = ::readlink(QFile::encodeName(source.filePath()).constData(), target, sizeof target - 1);
        if (length < 0 || ::symlink(QByteArray(target, int(length)).constData(), QFile::encodeName(destination).constData()) != 0)
            throw SystemError(QStringLiteral("Could not copy %1 to %2").arg(source.filePath(), destination));
        return;
    }
    // QFile::copy refuses an existing destination, as symlink does above, so a name clash throws
    // instead of overwriting.
    QFile file(source.filePath());
    if (!file.copy(destination))
        throw SystemError(QStringLiteral("Could not copy %1 to %2: %3").arg(source.filePath(), destination, file.errorString()));
    QFile::setPermissions(destination, source.permissions());
}
}

void copyItem(const QString &source, const QString &destination)
{
    const QFileInfo info(source);
    if (!info.exists() && !info.isSymLink())
        throw SystemError(QStringLiteral("Could not copy %1: No such file or directory").arg(source));
    // isDir() follows links, so a link to a folder must be picked out here; otherwise its contents
    // would be copied in place of the link.
    if (!info.isDir() || info.isSymLink()) {
        copyFile(info, destination);
        return;
    }
    createDirectory(destination);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        copyItem(it.filePath(), destination + QLatin1Char('/') + it.fileName());
    }
    // Set only after the children are copied: a source folder without write permission would
    // otherwise block creating entries in its copy.
    QFile::setPermissions(destination, info.permissions());
}

void copyFileUnflushed(const QString &source, const QString &destination)
{
    // Takes the error number as an argument, so it is read before building the message can change
    // errno.
    const auto failed = [&](int error) {
        return SystemError::fromErrno(QStringLiteral("Could not copy %1 to %2").arg(source, destination), error);
    };
    UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in.isValid() || ::fstat(in.get(), &info) != 0)
        throw failed(errno);
    // A folder can also be opened read-only, so the type is checked explicitly; no call failed
    // here, hence the fixed EINVAL.
    if (!S_ISREG(info.st_mode))
        throw failed(EINVAL);
    UniqueFd out(::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        info.st_mode & 07777));
    if (!out.isValid())
        throw failed(errno);
    // Armed only once O_EXCL has proved that this call created the file, so a failure because the
    // destination exists never deletes that earlier file.
    ScopedRemoval removePartial(destination);
    off_t left = info.st_size;
#if defined(__linux__)
    // In the kernel, and a reflink where the file system shares extents.
    while (left > 0) {
        // With null offsets the call advances both descriptors' own positions, so the loop below
        // resumes exactly where this one stops.
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            break; // not supported between these files, or the source shrank: copy what is left below
        left -= copied;
    }
#endif
    // Runs until end of file rather than for `left` bytes: after a complete kernel copy the first
    // read normally returns 0. If nothing was copied above, a 2.5 MiB file typically takes reads
    // of 1, 1 and 0.5 MiB, then the 0 that ends the loop.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failed(errno);
        if (got == 0)
            break;
        // write may accept only part of the buffer; if 600 of 1000 bytes go out, the next round
        // offers the remaining 400 from offset 600.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw failed(errno);
            written += put;
        }
    }
    // The mode given to open() was masked by the umask; the copy keeps the source's.
    if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::close(out.release()) != 0)
        throw failed(errno);
    // Only now is the copy complete with its mode set and the descriptor closed; any earlier throw
    // removes the partial file.
    removePartial.release();
}

void flushFile(const QString &path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
#if defined(__APPLE__)
    // The && stops at the first failure, so errno below belongs to either the open or the flush.
    const bool flushed = fd.isValid() && ::fcntl(fd.get(), F_FULLFSYNC) != -1;
#else
    const bool flushed = fd.isValid() && ::fdatasync(fd.get()) == 0;
#endif
    if (!flushed)
        throw SystemError::fromErrno(QStringLiteral("Could not write %1 to the disk").arg(path), errno);
}

void moveItem(const QString &source, const QString &destination)
{
    // rename replaces an existing destination file, and fails rather than copying when the two
    // paths are on different volumes.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not move %1 to %2").arg(source, destination), errno);
}

bool swapIntoPlace(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(destination);
    const QFileInfo existing(destination);
    // A dangling link still occupies the name, so it takes the exchange path below instead of
    // being overwritten by the rename.
    if (!existing.exists() && !existing.isSymLink()) {
        moveItem(source, destination);
        return false;
    }
#if defined(__APPLE__)
    const int result = ::renamex_np(from.constData(), to.constData(), RENAME_SWAP);
#else
    const int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
#endif
    // There is no fallback to two renames when the exchange fails, since that would leave a moment
    // with nothing at `destination`.
    if (result != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not move %1 to %2").arg(source, destination), errno);
    return true;
}

QString linkLeavingTree(const QString &root)
{
    const QString base = QDir(root).absolutePath();
    // Without FollowSymlinks the iterator reports linked folders but does not enter them, so the
    // walk itself stays under `base`.
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            continue;
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
        // A link whose text cannot be read is reported as leaving the tree, because nothing shows
        // that it stays inside.
        if (length <= 0)
            return path;
        const QString text = QFile::decodeName(QByteArray(target, int(length)));
        // Judged by the text alone, so a chain of links cannot walk out one step at a time.
        const QString resolved = QDir::cleanPath(text.startsWith(QLatin1Char('/')) ? text : info.absolutePath() + QLatin1Char('/') + text);
        // With base /data/sdk, a link in /data/sdk/bin to ../lib/x resolves to /data/sdk/lib/x and
        // passes, while ../../etc gives /data/etc and is returned. The added slash keeps a sibling
        // such as /data/sdk2 from matching as a prefix.
        if (text.startsWith(QLatin1Char('/')) || !(resolved == base || resolved.startsWith(base + QLatin1Char('/'))))
            return path;
    }
    return {};
}

void removeItem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    // A link to a folder goes to QFile::remove, which deletes the link itself; recursive removal
    // is kept for real folders.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        throw SystemError(QStringLiteral("Could not remove ") + path);
}

void writeAtomically(const QString &path, const QByteArray &content)
{
    // Until commit() succeeds the old content stays at `path`; leaving early discards the
    // temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

QString newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool isExecutableFile(const QString &path)
{
    // Folders usually carry the execute bit too, so isFile() is needed to rule them out.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

ScopedRemoval::~ScopedRemoval()
{
    // An empty path is the released state set by release().
    if (m_path.isEmpty())
        return;
    // A destructor is noexcept by default, so an exception from removeItem escaping here would
    // terminate the program, even while another error is being reported.
    try {
        removeItem(m_path);
    } catch (const std::exception &) {
        // Scratch left behind is removed with the staging folder at the next installation.
    }
}
}
