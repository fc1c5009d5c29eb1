/*
 * Reads the message API's JSON answer into a MessageResponse and holds the rules that answer must
 * meet. Decoding checks only presence, type and number range; isValid then judges the content
 * against the trigger that was asked for. The request address and the allowed image folder are
 * both derived from the same base URL through appendingPath, so a base with its own path works for
 * both. The functions keep no state: the shown-once list is passed in and handed back.
 */
#include "LauncherAnnouncement.h"

#include "JsonReader.h"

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
    QJsonObject object;
    try {
        object = JsonReader::parse(json).object();
    } catch (const DecodingError &) {
        return std::nullopt;
    }
    // Keeps a missing or non-string key apart from an empty string: an empty title gets through
    // here and is turned down by isValid.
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
    // The bounds are 2^53 either way, within which a double holds every whole number exactly.
    // Writing the range test as a negated "inside" also refuses NaN, for which every comparison is
    // false.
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
    // An absent or null image_url just means no picture, but one of the wrong type or with an
    // unparsable address rejects the whole message.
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
    QString basePath = base.path();
    // Without the added slash a base path of "/api" would give "/apiv1/messages" instead of
    // "/api/v1/messages".
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    base.setPath(basePath + path);
    return base;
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
    // The two-value arg fills both places in one pass, so the "%2B" of an escaped '+' is not
    // mistaken for place marker %2.
    url.setQuery(QStringLiteral("trigger=%1&version=%2").arg(escaped(rawValue(trigger)), escaped(launcherVersion)),
                 QUrl::StrictMode);
    return url.isValid() ? std::optional(url) : std::nullopt;
}

bool isValid(const MessageResponse &message, LauncherMessageTrigger expectedTrigger)
{
    // \z, not $: an id may not end in a line feed.
    static const QRegularExpression idPattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]{0,63}\\z"));
    // The limits count UTF-8 bytes, not characters: a title of 50 characters of three bytes each
    // is 150 bytes and fails the limit of 120.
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
    // port() is -1 when the address names none; 443 is the https default written out.
    if (imageURL.port() != -1 && imageURL.port() != 443)
        return false;
    if (imageURL.hasQuery() || imageURL.hasFragment())
        return false;
    // For a base path of "/api" the prefix is "/api/v1/images/": "/api/v1/images/a.png" passes,
    // while the bare folder and "/api/v1/images/x/a.png" fail below.
    const QString prefix = appendingPath(apiBaseURL, QStringLiteral("v1/images/")).path();
    const QString path = imageURL.path();
    if (!path.startsWith(prefix))
        return false;
    const QString name = path.mid(prefix.size());
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

QStringList rememberShown(QStringList shown, const QString &id)
{
    // Removing the id first keeps it in the list once and makes it the newest. A new id added to
    // 128 others makes 129, and the oldest, at the front, is dropped.
    shown.removeAll(id);
    shown.append(id);
    while (shown.size() > shownMessagesLimit)
        shown.removeFirst();
    return shown;
}

} // namespace AnnouncementRules
