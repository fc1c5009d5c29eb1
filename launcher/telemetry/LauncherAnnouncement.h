#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QImage;

// The moment the launcher asks its web API for a message.
enum class LauncherMessageTrigger { launcherStarted, gameClosed };
QString rawValue(LauncherMessageTrigger trigger);

// A decoded announcement picture, or none. Only the picture library (AnnouncementPictures.h,
// the one part of telemetry that links Qt Gui) makes one or reads its image; this side carries it.
class AnnouncementPicture {
public:
    AnnouncementPicture() = default;
    AnnouncementPicture(std::shared_ptr<const QImage> image, QSize size) : m_image(std::move(image)), m_size(size) {}

    bool isNull() const { return !m_image; }
    QSize size() const { return m_size; }
    // The decoded image; only when not null.
    const QImage &image() const { return *m_image; }

private:
    std::shared_ptr<const QImage> m_image;
    QSize m_size;
};

// Turns a loaded picture (its HTTP status, MIME type and bytes) into a checked, decoded one,
// or none (AnnouncementPictures::decode).
using AnnouncementPictureDecoder = std::function<AnnouncementPicture(int status, const QString &mimeType, const QByteArray &bytes)>;

// A message ready to show: text, and at most one checked picture.
struct LauncherAnnouncement {
    QString id;
    QString title;
    QString text;
    AnnouncementPicture image; // null when the message has no usable picture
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
// The shown-once memory after `id` was shown: moved to the end, newest 128 kept.
QStringList rememberShown(QStringList shown, const QString &id);
}
