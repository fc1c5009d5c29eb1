/*
 * Compares the file digest with that of the separate sha256sum program over sizes chosen around
 * the reader's block limits, and with the fixed digest of empty input. A file that cannot be
 * opened must give an integrity error and no digest.
 */
#include "LauncherError.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Random content of the given size, written in blocks so big files stay cheap.
void writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(4 << 20, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    // The last write is cut to what is left: 9830405 bytes go out as two blocks of 4194304 and one
    // of 1441797. Size 0 skips the loop, but opening has already created the file.
    for (qint64 left = size; left > 0; left -= block.size())
        file.write(block.constData(), std::min<qint64>(left, block.size()));
}
}

TEST(Sha256, MatchesSha256sumAcrossSizes)
{
    QTemporaryDir dir;
    // Around the 128 KiB sub-reads and the 1 MiB chunks they fill.
    for (qint64 size : {0LL, 1LL, (128LL << 10) - 1, (128LL << 10) + 1, (1LL << 20) - 1, (1LL << 20) + 1, (9LL << 20) + (3LL << 17) + 5,
                        300LL * 1000 * 1000 + 7}) {
        const QString path = dir.filePath(QStringLiteral("file-%1").arg(size));
        writeRandomFile(path, size);
        // sha256sum prints 64 hex digits followed by the file name.
        const QByteArray expected = commandOutput("sha256sum", {path}).left(64);
        EXPECT_EQ(SystemServices::sha256(path).toLatin1(), expected) << "size " << size;
        QFile::remove(path);
    }
}

TEST(Sha256, EmptyFileHasTheWellKnownDigest)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("empty"), {});
    EXPECT_EQ(SystemServices::sha256(dir.filePath("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MissingFileCannotBeOpened)
{
    try {
        SystemServices::sha256("/nonexistent/folder/archive.zip");
        FAIL() << "expected a failure";
    } catch (const LauncherError &error) {
        // The message carries only the last part of the path, not its folders.
        EXPECT_EQ(error, LauncherError::integrity("Could not open archive.zip"));
    }
}
