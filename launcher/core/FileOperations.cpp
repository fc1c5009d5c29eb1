/*
 * Carries out the file-system steps with Qt and POSIX calls and reports failures as SystemError.
 * Copying recurses: copyItem makes a folder with createDirectory, calls itself for the entries,
 * and hands files and links to copyFile. A symbolic link is handled as an item of its own and not
 * followed, which is why the tests for links stand beside the tests for existence and for folders.
 * swapIntoPlace falls back on moveItem, and ScopedRemoval on removeItem.
 */
#include "FileOperations.h"

#include "LauncherError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <stdio.h> // renamex_np
#endif

namespace FileOperations {
void createDirectory(const QString &path)
{
    // mkpath also succeeds when the folder is already there, so copying a tree onto an existing
    // folder adds to it.
    if (!QDir().mkpath(path))
        throw SystemError(QStringLiteral("Could not create the folder ") + path);
}

namespace {
void copyFile(const QFileInfo &source, const QString &destination)
{
    // This has to come before QFile::copy, which would follow the link and copy the contents of
    // its target.
    if (source.isSymLink()) {
        // The link's own text: a relative link stays relative, so it keeps working when the tree moves.
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(source.filePath()).constData(), target, sizeof target - 1);
        // readlink writes no terminating zero; QByteArray takes the length and adds the zero
        // symlink needs.
        if (length < 0 || ::symlink(QByteArray(target, int(length)).constData(), QFile::encodeName(destination).constData()) != 0)
            throw SystemError(QStringLiteral("Could not copy %1 to %2").arg(source.filePath(), destination));
        return;
    }
    QFile file(source.filePath());
    // QFile::copy does not overwrite: an existing destination makes it fail.
    if (!file.copy(destination))
        throw SystemError(QStringLiteral("Could not copy %1 to %2: %3").arg(source.filePath(), destination, file.errorString()));
    QFile::setPermissions(destination, source.permissions());
}
}

void copyItem(const QString &source, const QString &destination)
{
    const QFileInfo info(source);
    // exists() follows links and is false for a dangling one, so isSymLink() lets such a link be
    // copied too.
    if (!info.exists() && !info.isSymLink())
        throw SystemError(QStringLiteral("Could not copy %1: No such file or directory").arg(source));
    if (!info.isDir() || info.isSymLink()) {
        copyFile(info, destination);
        return;
    }
    createDirectory(destination);
    // Hidden brings in dot files and System brings in dangling links. The iterator stays on one
    // level because the recursion below does the descending.
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        copyItem(it.filePath(), destination + QLatin1Char('/') + it.fileName());
    }
    // Set last: a source folder without write permission would otherwise block the creation of its
    // own entries.
    QFile::setPermissions(destination, info.permissions());
}

void moveItem(const QString &source, const QString &destination)
{
    // rename replaces an existing file at the destination, and fails when the two paths are on
    // different volumes.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not move %1 to %2").arg(source, destination), errno);
}

bool swapIntoPlace(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(destination);
    const QFileInfo existing(destination);
    // An exchange needs both paths to exist, so a missing destination takes the plain rename. A
    // dangling link counts as present.
    if (!existing.exists() && !existing.isSymLink()) {
        moveItem(source, destination);
        return false;
    }
#if defined(__APPLE__)
    const int result = ::renamex_np(from.constData(), to.constData(), RENAME_SWAP);
#else
    const int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
#endif
    if (result != 0)
        throw SystemError::fromErrno(QStringLiteral("Could not move %1 to %2").arg(source, destination), errno);
    return true;
}

QString linkLeavingTree(const QString &root)
{
    const QString base = QDir(root).absolutePath();
    // Without FollowSymlinks the walk reports a linked folder but does not enter it.
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            continue;
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
        // A link that cannot be read is reported as leaving the tree.
        if (length <= 0)
            return path;
        const QString text = QFile::decodeName(QByteArray(target, int(length)));
        // Judged by the text alone, so a chain of links cannot walk out one step at a time.
        const QString resolved = QDir::cleanPath(text.startsWith(QLatin1Char('/')) ? text : info.absolutePath() + QLatin1Char('/') + text);
        // The added slash keeps siblings out: with base /a/root, the link /a/root/bin/x to
        // ../../root2/f resolves to /a/root2/f, which starts with /a/root but not with /a/root/.
        // An absolute target is refused even when it points inside.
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
    // A link to a folder is removed as a link; removeRecursively would work on the folder behind
    // it.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        throw SystemError(QStringLiteral("Could not remove ") + path);
}

void writeAtomically(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    // Until commit succeeds the old content of the path stays; a failure earlier in the chain
    // leaves the temporary file to be discarded by QSaveFile.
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

ScopedRemoval::~ScopedRemoval()
{
    if (m_path.isEmpty())
        return;
    // An exception leaving a destructor would terminate the program.
    try {
        removeItem(m_path);
    } catch (const std::exception &) {
        // Scratch left behind is removed with the staging folder at the next installation.
    }
}
}
