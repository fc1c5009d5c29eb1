#include "AndroidSimulatorFixture.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testsupport;

namespace {
// Reads `size` bytes, 8 at most, with the most significant first: 01 00 gives 1 × 256 + 0 = 256.
// The cast to quint8 keeps bytes from 0x80 up from being sign-extended into the higher bits. The
// range must lie within `bytes`.
quint64 bigEndian(const QByteArray &bytes, int offset, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes[offset + i]);
    return value;
}
}

TEST_F(AndroidSimulator, QemuImgCreatesQcow2ImagesTheRealQemuImgAccepts)
{
    // Suffixes are powers of 1024, so 12G is 12 × 1073741824 = 12884901888. A size that is no
    // multiple of 512 is rounded up: 3000 becomes 6 × 512 = 3072.
    const struct {
        const char *size;
        quint64 bytes;
    } cases[] = {{"12G", 12884901888ULL}, {"1M", 1048576}, {"3000", 3072}, {"2T", 2199023255552ULL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const QString image = m_dir.filePath(QStringLiteral("disk-%1.img").arg(c.size));
        const ToolResult created = run(m_paths->qemuImg(), {"create", "-f", "qcow2", image, c.size});
        ASSERT_TRUE(created.exit.succeeded()) << created;
        EXPECT_EQ(created.out, QStringLiteral("Formatting '%1', fmt=qcow2 cluster_size=65536 extended_l2=off "
                                              "compression_type=zlib size=%2 lazy_refcounts=off refcount_bits=16\n")
                                   .arg(image)
                                   .arg(c.bytes)
                                   .toUtf8());
        // 104 bytes hold the fixed fields of a version 3 header: the magic at 0, the version at 4
        // and the virtual size at 24.
        const QByteArray header = readFile(image).left(104);
        EXPECT_EQ(header.left(4), QByteArray("QFI\xfb"));
        EXPECT_EQ(bigEndian(header, 4, 4), 3u);
        EXPECT_EQ(bigEndian(header, 24, 8), c.bytes);
        // Space is allocated only when it is written, so even the 2T image stays below 1 MiB on
        // disk.
        EXPECT_LT(QFileInfo(image).size(), 1024 * 1024);

        // The real tool reads it back and finds it consistent.
        const QJsonObject info =
            QJsonDocument::fromJson(commandOutput("/usr/bin/qemu-img", {"info", "--output=json", image})).object();
        EXPECT_EQ(info.value("format").toString(), "qcow2");
        EXPECT_EQ(quint64(info.value("virtual-size").toInteger()), c.bytes);
        EXPECT_TRUE(commandOutput("/usr/bin/qemu-img", {"check", image}).contains("No errors were found")) << image.toStdString();
    }
}

TEST_F(AndroidSimulator, QemuImgRefusesWhatItCannotCreate)
{
    // The cases differ in what is wrong with the request: the size, the format, the folder, a
    // missing argument or the command itself.
    const struct {
        const char *name;
        QStringList arguments;
        const char *message;
    } cases[] = {
        {"bad size", {"create", "-f", "qcow2", m_dir.filePath("a.img"), "12X"}, "Invalid image size"},
        {"raw format", {"create", "-f", "raw", m_dir.filePath("a.img"), "1G"}, "only qcow2"},
        {"missing folder", {"create", "-f", "qcow2", m_dir.filePath("none/a.img"), "1G"}, "Could not create"},
        {"no size", {"create", "-f", "qcow2", m_dir.filePath("a.img")}, "one image file name and a size"},
        {"unknown command", {"convert", "a", "b"}, "Command not found: convert"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(m_paths->qemuImg(), c.arguments);
        EXPECT_EQ(result.exit.code, 1) << result;
        EXPECT_TRUE(result.err.contains(c.message)) << result;
        // Three cases name a.img as their target, so a file left by one of them would show up
        // here.
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("a.img")));
    }
}
