/*
 * Turns the bytes of an answered picture request into an announcement picture, or into an empty
 * one when a check fails. decode hands the status, MIME type and bytes to acceptPicture, and
 * fromImage wraps the resulting QImage together with its size. Each refusal is a null image, which
 * fromImage maps to an empty picture. The checks run from cheap to costly, so pixels are decoded
 * only after the type, frame count and header size have passed.
 */
#include "AnnouncementPictures.h"

#include <QBuffer>
#include <QImageReader>

#include <climits>

namespace AnnouncementRules {

namespace {
// Frames in a PNG: an animated PNG announces its count in acTL before the image data.
int pngFrameCount(const QByteArray &bytes)
{
    // Chunks start after the 8-byte PNG signature.
    qsizetype offset = 8;
    while (offset + 8 <= bytes.size()) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
        const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        const QByteArray type = bytes.mid(offset + 4, 4);
        if (type == "acTL" && length >= 8 && offset + 16 <= bytes.size()) {
            const auto *n = p + 8;
            return int(std::min<quint32>((quint32(n[0]) << 24) | (quint32(n[1]) << 16) | (quint32(n[2]) << 8) | n[3],
                                         quint32(INT_MAX)));
        }
        if (type == "IDAT" || type == "IEND")
            break;
        // A chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, so a 13-byte IHDR at
        // offset 8 leads to offset 33.
        offset += 12 + qsizetype(length);
    }
    return 1;
}
} // namespace

QImage acceptPicture(int status, const QString &mimeType, const QByteArray &bytes)
{
    if (status != 200)
        return {};
    if (mimeType != QLatin1String("image/png") && mimeType != QLatin1String("image/jpeg"))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format.isEmpty() || !reader.canRead())
        return {};
    // The bytes must be what the type says: one PNG frame, or a JPEG (always one image).
    if (format != "png" && format != "jpeg")
        return {};
    if (format == "png" && pngFrameCount(bytes) != 1)
        return {};
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    const int width = size.width(), height = size.height();
    // Dividing keeps the area test free of overflow, and height is at least 1 by then: 4096 x 3906
    // passes, while 4096 x 3907 fails because 16000000 / 3907 gives 4095.
    if (width < 1 || width > 4096 || height < 1 || height > 4096 || width > 16000000 / height)
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.size() != size)
        return {};
    return image;
}

} // namespace AnnouncementRules

namespace AnnouncementPictures {

AnnouncementPicture decode(int status, const QString &mimeType, const QByteArray &bytes)
{
    return fromImage(AnnouncementRules::acceptPicture(status, mimeType, bytes));
}

AnnouncementPicture fromImage(QImage image)
{
    if (image.isNull())
        return {};
    const QSize size = image.size();
    return {std::make_shared<const QImage>(std::move(image)), size};
}

QImage image(const AnnouncementPicture &picture) { return picture.isNull() ? QImage() : picture.image(); }

} // namespace AnnouncementPictures
