/*
 * Admits pictures into one folder and reads them back for serving. add() checks the name, the
 * size, the leading bytes and the pixel dimensions in that order, and writes only when all pass.
 * read() repeats the name, size and content checks on what lies on disk, but not the dimension
 * check, and returns nothing where add() would throw. The folder path is the only state, so no
 * picture is cached between calls.
 */
#include "ImageStore.h"

#include "OperatorError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {
// Width and height from a PNG's header chunk.
std::optional<std::pair<quint32, quint32>> pngSize(const QByteArray &bytes)
{
    // The 8-byte signature and the chunk's 4-byte length come before its type at byte 12. Width
    // then fills bytes 16 to 19 and height 20 to 23, hence the minimum of 24 bytes.
    if (bytes.size() < 24 || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    const auto be32 = [&](int at) {
        return (quint32(uchar(bytes[at])) << 24) | (quint32(uchar(bytes[at + 1])) << 16) |
               (quint32(uchar(bytes[at + 2])) << 8) | quint32(uchar(bytes[at + 3]));
    };
    return std::pair{be32(16), be32(20)};
}

// Width and height from a JPEG's first start-of-frame segment.
std::optional<std::pair<quint32, quint32>> jpegSize(const QByteArray &bytes)
{
    // Segments follow the 2-byte start marker. A length counts its own two bytes but not the
    // marker's, so a segment at 2 with length 16 is followed by one at 20.
    qsizetype at = 2;
    while (at + 9 < bytes.size()) {
        if (uchar(bytes[at]) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(bytes[at + 1]);
        const qsizetype length = (qsizetype(uchar(bytes[at + 2])) << 8) | uchar(bytes[at + 3]);
        // C4, C8 and CC lie inside the start-of-frame range but mark other segments. A frame
        // header stores height before width, so the pair below reads the later bytes first.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame)
            return std::pair{quint32((uchar(bytes[at + 7]) << 8) | uchar(bytes[at + 8])),
                             quint32((uchar(bytes[at + 5]) << 8) | uchar(bytes[at + 6]))};
        if (length < 2)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}
}

bool ImageStore::isValidName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z_-]{0,63}\\.(png|jpg|jpeg)$"));
    return pattern.match(name).hasMatch();
}

std::optional<QByteArray> ImageStore::contentTypeOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArray("image/png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QByteArray("image/jpeg");
    return std::nullopt;
}

void ImageStore::add(const QString &file, const QString &name) const
{
    if (!isValidName(name))
        throw OperatorError(QStringLiteral("A picture name is 1 to 64 letters, digits, '_' or '-' and .png, .jpg or .jpeg"));
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        throw OperatorError(QStringLiteral("Cannot read %1: %2").arg(file, source.errorString()));
    if (source.size() > maximumBytes)
        throw OperatorError(QStringLiteral("Pictures are at most 2 MiB"));
    const QByteArray bytes = source.read(maximumBytes + 1);
    const auto type = contentTypeOf(bytes);
    const bool png = name.endsWith(QLatin1String(".png"));
    if (!type || (*type == "image/png") != png)
        throw OperatorError(QStringLiteral("%1 is not a %2 file").arg(file, png ? QStringLiteral("PNG") : QStringLiteral("JPEG")));
    // The zero checks come first because the area test divides by the height. Dividing also avoids
    // a 32-bit product that could overflow: 4096 x 3906 passes, while at height 3907 the quotient
    // is 4095 and a width of 4096 is refused.
    const auto size = png ? pngSize(bytes) : jpegSize(bytes);
    // The launcher shows nothing larger than 4096 pixels a side or 16 million pixels.
    if (!size || size->first < 1 || size->second < 1 || size->first > 4096 || size->second > 4096 ||
        size->first > 16'000'000 / size->second)
        throw OperatorError(QStringLiteral("%1 must be 1 to 4096 pixels a side and at most 16,000,000 pixels").arg(file));
    if (!QDir().mkpath(m_folder))
        throw OperatorError(QStringLiteral("Cannot create the folder ") + m_folder);
    // QSaveFile writes to a temporary file that commit() renames into place, so a failed write
    // leaves an older picture of the same name intact.
    QSaveFile target(m_folder + QLatin1Char('/') + name);
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
        throw OperatorError(QStringLiteral("Cannot write %1: %2").arg(target.fileName(), target.errorString()));
}

std::optional<ImageStore::Picture> ImageStore::read(const QString &name) const
{
    if (!isValidName(name))
        return std::nullopt;
    const QString path = m_folder + QLatin1Char('/') + name;
    // A link could point anywhere; only plain files placed here are served.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() > maximumBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte past the limit lets the check below catch a file that grew after
    // info.size() was taken.
    Picture picture{file.read(maximumBytes + 1), {}};
    const auto type = contentTypeOf(picture.bytes);
    if (!type || picture.bytes.size() > maximumBytes)
        return std::nullopt;
    picture.contentType = *type;
    return picture;
}
