/*
 * Carries one message request from the network to the caller. fetch loads and checks the JSON,
 * loadImage adds a picture where one is allowed, deliver consults the shown-once memory, and the
 * completion then runs on the main thread. A message that fails its checks ends as an empty
 * result, while a picture that is not allowed or does not load costs only the picture. Each step
 * holds the client through a QPointer, so once the client is destroyed the completion is not
 * called at all.
 */
#include "LauncherAnnouncementClient.h"

#include "TelemetryStoredEvents.h"
#include "WorkQueue.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

namespace {
// Both values go to setTransferTimeout, which limits the time without any bytes moving, not the
// length of the whole transfer.
constexpr int messageTimeoutMs = 5000;
constexpr int pictureTimeoutMs = 8000;

} // namespace

LauncherAnnouncementClient::LauncherAnnouncementClient(QUrl apiBaseURL, QString launcherVersion, BoundedLoader loader,
                                                       AnnouncementPictureDecoder decodePicture, DefaultsAccess defaults,
                                                       QObject *parent)
    : QObject(parent), m_apiBaseURL(std::move(apiBaseURL)), m_launcherVersion(std::move(launcherVersion)),
      m_loader(std::move(loader)), m_decodePicture(std::move(decodePicture)), m_defaults(std::move(defaults))
{
}

void LauncherAnnouncementClient::fetch(LauncherMessageTrigger trigger, Completion completion)
{
    // The pointer is tested only inside tasks delivered to the main thread, where the client
    // lives, so it can't be destroyed between the test and the use.
    QPointer<LauncherAnnouncementClient> self(this);
    const auto none = [self, completion] {
        deliverToMainThread([self, completion] {
            if (self)
                completion(std::nullopt);
        });
    };
    const std::optional<QUrl> url = AnnouncementRules::messageURL(m_apiBaseURL, trigger, m_launcherVersion);
    if (!url) {
        none();
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(messageTimeoutMs);

    // Copied now so that the loader's callback reads no member of a client that may be gone by the
    // time the answer arrives.
    const QUrl apiBaseURL = m_apiBaseURL;
    const bool withPictures = bool(m_decodePicture);
    m_loader(BoundedRequest::get(request), AnnouncementRules::messageByteLimit,
             [self, trigger, apiBaseURL, withPictures, none, completion](const BoundedLoadResult &answer) {
                 // Any status but 200 counts as no message, other success codes included.
                 if (!answer.succeeded() || answer.status != 200
                     || answer.mimeType() != QLatin1String("application/json")) {
                     none();
                     return;
                 }
                 const std::optional<MessageResponse> message = MessageResponse::decode(answer.body);
                 if (!message || !AnnouncementRules::isValid(*message, trigger)) {
                     none();
                     return;
                 }
                 // Shared ending for messages with and without a picture. It returns to the main
                 // thread itself, so it can be called from whichever thread the picture load
                 // finishes on.
                 const auto deliver = [self, message = *message, completion](const AnnouncementPicture &image) {
                     deliverToMainThread([self, message, image, completion] {
                         if (self)
                             self->deliver(message, image, completion);
                     });
                 };
                 if (!withPictures || !message->imageURL
                     || !AnnouncementRules::isAllowedImageURL(*message->imageURL, apiBaseURL)) {
                     deliver(AnnouncementPicture());
                     return;
                 }
                 // loadImage reads members, so the second request is started from the main thread
                 // after checking that the client still exists.
                 deliverToMainThread([self, url = *message->imageURL, deliver] {
                     if (self)
                         self->loadImage(url, deliver);
                 });
             });
}

void LauncherAnnouncementClient::loadImage(const QUrl &url, std::function<void(AnnouncementPicture)> completion) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "image/png, image/jpeg");
    request.setTransferTimeout(pictureTimeoutMs);
    // The callback owns a copy of the decoder and doesn't capture the client, so it can finish
    // after the client is destroyed; the completion passed by fetch makes its own check.
    m_loader(BoundedRequest::get(request), AnnouncementRules::pictureByteLimit,
             [decode = m_decodePicture, completion](const BoundedLoadResult &answer) {
                 if (!answer.succeeded()) {
                     completion(AnnouncementPicture());
                     return;
                 }
                 completion(decode(answer.status, answer.mimeType(), answer.body));
             });
}

void LauncherAnnouncementClient::deliver(const MessageResponse &message, const AnnouncementPicture &image,
                                         Completion completion)
{
    QPointer<LauncherAnnouncementClient> self(this);
    // The task may run after this call has returned, so it takes the message, picture and
    // completion by value.
    m_defaults([self, message, image, completion](QSettings &defaults) {
        std::optional<LauncherAnnouncement> announcement = LauncherAnnouncement{message.id, message.title, message.text, image};
        // A message without show_once neither reads nor changes the memory, so it is passed on
        // each time the API sends it.
        if (message.showOnce) {
            const QVariant stored = defaults.value(TelemetryStoredEvents::Key::shownMessages);
            // Anything but a list of ids is treated as an empty memory.
            // (An INI file gives a one-id list back as plain text.)
            QStringList shown;
            if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList
                || stored.typeId() == QMetaType::QString)
                shown = stored.toStringList();
            if (shown.contains(message.id)) {
                // An id already remembered still leads to the completion call below, with nothing
                // in it.
                announcement.reset();
            } else {
                // The id is stored before the completion is scheduled, so it counts as shown even
                // if the client is destroyed in between. Reading and writing in one task leaves no
                // gap between the check and the update for other work on the same queue.
                defaults.setValue(TelemetryStoredEvents::Key::shownMessages, AnnouncementRules::rememberShown(shown, message.id));
                defaults.sync();
            }
        }
        deliverToMainThread([self, announcement, completion] {
            if (self)
                completion(announcement);
        });
    });
}
