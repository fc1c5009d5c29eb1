/*
 * Checks file copies whose flushing is left to a separate call, using real files in a temporary
 * folder. Good copies are judged by their bytes and permission bits; refused ones must throw
 * SystemError and leave the destination as it was, whether that was an existing file or nothing.
 */
#include "FileOperations.h"
#include "LauncherError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
QByteArray randomBytes(qsizetype size)
{
    // The generator fills whole 32-bit words, so the buffer gets three spare bytes and is cut
    // afterwards: size 1 makes 4 bytes, one word, then 1 byte. Seeding with the size gives the
    // same content on each run.
    QByteArray bytes(size + 3, Qt::Uninitialized);
    QRandomGenerator(quint32(size)).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes.left(size);
}

mode_t modeOf(const QString &path)
{
    // Zeroed so that a failed stat yields mode 0, which matches none of the expected modes.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}
}

TEST(FileOperations, UnflushedCopyKeepsTheBytesAndTheMode)
{
    const struct {
        qsizetype size;
        mode_t mode;
    } cases[] = {{0, 0644}, {1, 0600}, {(3 << 20) + 5, 0755}};
    QTemporaryDir dir;
    for (const auto &c : cases) {
        const QString source = dir.filePath(QStringLiteral("source-%1").arg(c.size));
        const QString copy = source + QStringLiteral(".copy");
        const QByteArray bytes = randomBytes(c.size);
        FileOperations::writeAtomically(source, bytes);
        // Set explicitly after writing, because chmod is not subject to the umask and the expected
        // mode is then exact.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.mode), 0);
        FileOperations::copyFileUnflushed(source, copy);
        EXPECT_EQ(FileOperations::readAll(copy), bytes) << "size " << c.size;
        EXPECT_EQ(modeOf(copy), c.mode) << "size " << c.size;
        FileOperations::flushFile(copy);
    }
}

TEST(FileOperations, UnflushedCopyNeverReplacesAFileOrCopiesAFolder)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source"), existing = dir.filePath("existing");
    FileOperations::writeAtomically(source, "new");
    FileOperations::writeAtomically(existing, "kept");
    EXPECT_THROW(FileOperations::copyFileUnflushed(source, existing), SystemError);
    EXPECT_EQ(FileOperations::readAll(existing), "kept");
    EXPECT_THROW(FileOperations::copyFileUnflushed(dir.path(), dir.filePath("folder-copy")), SystemError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("folder-copy")));
    EXPECT_THROW(FileOperations::copyFileUnflushed(dir.filePath("absent"), dir.filePath("absent-copy")), SystemError);
    EXPECT_THROW(FileOperations::flushFile(dir.filePath("absent")), SystemError);
}
