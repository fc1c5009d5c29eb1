/*
 * Builds small picture files in memory: Qt encodes plain PNG and JPEG images, and hand-made chunks
 * are spliced into a PNG to change its claimed size or add an animation header.
 */
#include "TestPictures.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

namespace {
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so it switches
        // the XOR without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    // The length counts the data alone, while the checksum covers type and data.
    qToBigEndian(quint32(data.size()), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return out + crc;
}

QByteArray encode(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
} // namespace

namespace TestPictures {
QByteArray png(QSize size) { return encode(size, "PNG"); }
QByteArray jpeg(QSize size) { return encode(size, "JPEG"); }

QByteArray pngClaiming(QSize size)
{
    QByteArray bytes = png(QSize(1, 1));
    // IHDR is the first chunk: length at 8, type at 12, width and height at 16 and 20.
    QByteArray ihdr = bytes.mid(16, 13);
    qToBigEndian(quint32(size.width()), ihdr.data());
    qToBigEndian(quint32(size.height()), ihdr.data() + 4);
    // The 8-byte signature and the IHDR chunk (4 + 4 + 13 + 4 = 25 bytes) end at 33, where the
    // rest resumes.
    return bytes.left(8) + chunk("IHDR", ihdr) + bytes.mid(33);
}

QByteArray animatedPng(int frames)
{
    const QByteArray bytes = png(QSize(2, 2));
    QByteArray control(8, '\0');
    // The last four bytes stay zero: repeat without end.
    qToBigEndian(quint32(frames), control.data());
    return bytes.left(33) + chunk("acTL", control) + bytes.mid(33);
}

QByteArray gif()
{
    // GIF89a, 1 × 1, one-colour global table, one image.
    return QByteArray::fromHex("474946383961010001008000000000ffffff2c00000000010001000002024401003b");
}
} // namespace TestPictures
