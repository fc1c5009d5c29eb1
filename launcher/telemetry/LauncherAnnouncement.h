#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The moment the launcher asks its web API for a message.
enum class LauncherMessageTrigger { launcherStarted, gameClosed };
QString rawValue(LauncherMessageTrigger trigger);

// A message ready to show: text, and at most one checked picture.
struct LauncherAnnouncement {
    QString id;
    QString title;
    QString text;
    QImage image; // null when the message has no usable picture

    bool operator==(const LauncherAnnouncement &other) const
    {
        return id == other.id && title == other.title && text == other.text && image == other.image;
    }
};

// The web API's answer to "v1/messages", decoded strictly: a missing required key or a
// value of the wrong type makes the whole answer unreadable.
struct MessageResponse {
    qint64 schemaVersion = 0;
    QString id;
    QString trigger;
    QString title;
    QString text;
    std::optional<QUrl> imageURL;
    bool showOnce = false;

    static std::optional<MessageResponse> decode(const QByteArray &json);
};

// The checks an announcement passes before it is shown. Pure functions, no I/O.
namespace AnnouncementRules {
constexpr qint64 messageByteLimit = 16384;
constexpr qint64 pictureByteLimit = 2097152;
constexpr int shownMessagesLimit = 128;

// apiBaseURL + "v1/messages?trigger=…&version=…"; nothing when the base is unusable.
std::optional<QUrl> messageURL(const QUrl &apiBaseURL, LauncherMessageTrigger trigger, const QString &launcherVersion);
bool isValid(const MessageResponse &message, LauncherMessageTrigger expectedTrigger);
// True when `imageURL` names a file directly inside the API's own "v1/images/" folder.
bool isAllowedImageURL(const QUrl &imageURL, const QUrl &apiBaseURL);
// The decoded picture when the bytes hold exactly one PNG or JPEG image of an allowed size;
// the size is read from the header, so an over-large picture is never decoded.
QImage acceptPicture(int status, const QString &mimeType, const QByteArray &bytes);
// The shown-once memory after `id` was shown: moved to the end, newest 128 kept.
QStringList rememberShown(QStringList shown, const QString &id);
}
