/*
 * Builds the address for asking the web API for a message, then checks the answer in stages.
 * decode turns the JSON into a MessageResponse by type alone, isValid applies the content limits,
 * isAllowedImageURL decides whether its picture may be requested, and acceptPicture checks the
 * bytes that came back. The functions keep no state between calls, so the caller must run the
 * checks in that order and store the list that rememberShown returns.
 */
#include "LauncherAnnouncement.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

QString rawValue(LauncherMessageTrigger trigger)
{
    switch (trigger) {
    case LauncherMessageTrigger::launcherStarted:
        return QStringLiteral("launcher_started");
    case LauncherMessageTrigger::gameClosed:
        return QStringLiteral("game_closed");
    }
    return {};
}

std::optional<MessageResponse> MessageResponse::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? std::optional(value.toString()) : std::nullopt;
    };
    const QJsonValue schema = object.value(QLatin1String("schema_version"));
    const QJsonValue showOnce = object.value(QLatin1String("show_once"));
    const auto id = text("id"), trigger = text("trigger"), title = text("title"), body = text("text");
    // An integer key must hold a whole number; 1.5 is not a schema version. The range is
    // checked before converting, as converting 1e300 to an integer is undefined.
    const double version = schema.toDouble();
    // Up to 2^53 in either direction a double holds whole numbers exactly, so the conversion to
    // qint64 below loses nothing.
    if (!schema.isDouble() || !(version >= -9007199254740992.0 && version <= 9007199254740992.0)
        || std::trunc(version) != version || !showOnce.isBool() || !id || !trigger || !title || !body)
        return std::nullopt;

    MessageResponse message;
    message.schemaVersion = qint64(version);
    message.id = *id;
    message.trigger = *trigger;
    message.title = *title;
    message.text = *body;
    message.showOnce = showOnce.toBool();
    const QJsonValue image = object.value(QLatin1String("image_url"));
    // A missing or null picture is fine, but one that is present and not a valid URL string
    // rejects the whole message, not just the picture.
    if (!image.isUndefined() && !image.isNull()) {
        const QUrl url(image.toString(), QUrl::StrictMode);
        if (!image.isString() || !url.isValid())
            return std::nullopt;
        message.imageURL = url;
    }
    return message;
}

namespace AnnouncementRules {

namespace {
QUrl appendingPath(QUrl base, const QString &path)
{
    // Adds the slash when it is missing, so the base paths "/api" and "/api/" both lead to
    // "/api/v1/messages".
    QString basePath = base.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    base.setPath(basePath + path);
    return base;
}

// Frames in a PNG: an animated PNG announces its count in acTL before the image data.
int pngFrameCount(const QByteArray &bytes)
{
    // The first 8 bytes are the PNG signature. Each chunk after it is a 4-byte length, a 4-byte
    // type, the data and a 4-byte checksum, hence the step of 12 plus the length: an IHDR with 13
    // bytes of data moves the offset from 8 to 33.
    qsizetype offset = 8;
    while (offset + 8 <= bytes.size()) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + offset);
        const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        const QByteArray type = bytes.mid(offset + 4, 4);
        if (type == "acTL" && length >= 8 && offset + 16 <= bytes.size()) {
            const auto *n = p + 8;
            // The count is capped at INT_MAX, so a huge value cannot turn negative in the cast.
            return int(std::min<quint32>((quint32(n[0]) << 24) | (quint32(n[1]) << 16) | (quint32(n[2]) << 8) | n[3],
                                         quint32(INT_MAX)));
        }
        if (type == "IDAT" || type == "IEND")
            break;
        offset += 12 + qsizetype(length);
    }
    return 1;
}
} // namespace

std::optional<QUrl> messageURL(const QUrl &apiBaseURL, LauncherMessageTrigger trigger, const QString &launcherVersion)
{
    if (!apiBaseURL.isValid() || apiBaseURL.isRelative())
        return std::nullopt;
    QUrl url = appendingPath(apiBaseURL, QStringLiteral("v1/messages"));
    // Every reserved character escaped, '+' too: a server reading form encoding must not
    // see a space in "1.0.0+build".
    const auto escaped = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // Both values go in with one arg call, which does not read a "%2B" inside a value as a place
    // marker. "1.0.0+build" is sent as "1.0.0%2Bbuild".
    url.setQuery(QStringLiteral("trigger=%1&version=%2").arg(escaped(rawValue(trigger)), escaped(launcherVersion)),
                 QUrl::StrictMode);
    return url.isValid() ? std::optional(url) : std::nullopt;
}

bool isValid(const MessageResponse &message, LauncherMessageTrigger expectedTrigger)
{
    // \z, not $: an id may not end in a line feed.
    static const QRegularExpression idPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,63}\\z"));
    // The limits count UTF-8 bytes, not characters: 120 bytes hold 40 characters of three bytes
    // each.
    const qsizetype titleBytes = message.title.toUtf8().size();
    const qsizetype textBytes = message.text.toUtf8().size();
    return message.schemaVersion == 1 && message.trigger == rawValue(expectedTrigger)
        && idPattern.match(message.id).hasMatch()
        && titleBytes > 0 && titleBytes <= 120 && textBytes > 0 && textBytes <= 4000;
}

bool isAllowedImageURL(const QUrl &imageURL, const QUrl &apiBaseURL)
{
    if (imageURL.scheme().toLower() != QLatin1String("https"))
        return false;
    if (!imageURL.userName().isEmpty() || !imageURL.password().isEmpty() || imageURL.userInfo() != QString())
        return false;
    if (imageURL.host().isEmpty() != apiBaseURL.host().isEmpty())
        return false;
    if (imageURL.host().toLower() != apiBaseURL.host().toLower())
        return false;
    // port() gives -1 when the URL names none, which for https means 443.
    if (imageURL.port() != -1 && imageURL.port() != 443)
        return false;
    if (imageURL.hasQuery() || imageURL.hasFragment())
        return false;
    // With the base path "/api" the prefix is "/api/v1/images/", so "/api/v1/images/a.png" passes
    // while "/api/v1/images/x/a.png" fails on the second slash.
    const QString prefix = appendingPath(apiBaseURL, QStringLiteral("v1/images/")).path();
    const QString path = imageURL.path();
    if (!path.startsWith(prefix))
        return false;
    const QString name = path.mid(prefix.size());
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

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
    // Dividing avoids an overflowing product, and the earlier tests rule out a zero height. 4000 x
    // 4000 passes because 16000000 / 4000 is 4000; 4096 x 4096 fails because 16000000 / 4096 is
    // 3906.
    if (width < 1 || width > 4096 || height < 1 || height > 4096 || width > 16000000 / height)
        return {};
    QImage image = reader.read();
    // The decoded picture must have the size the header announced, since the limits were checked
    // against the header.
    if (image.isNull() || image.size() != size)
        return {};
    return image;
}

QStringList rememberShown(QStringList shown, const QString &id)
{
    // Removing the id first keeps it from appearing twice and makes it the newest, so it is the
    // last to be trimmed.
    shown.removeAll(id);
    shown.append(id);
    while (shown.size() > shownMessagesLimit)
        shown.removeFirst();
    return shown;
}

} // namespace AnnouncementRules
