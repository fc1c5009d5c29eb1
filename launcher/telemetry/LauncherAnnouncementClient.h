#pragma once

#include "LauncherAnnouncement.h"
#include "SafeBoundedDataLoader.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QSettings;

// Asks the web API for the message of a moment, checks it strictly, loads at most one
// picture from the API's own image folder, and remembers the messages shown only once.
// Lives on the main thread; the shown-message memory is read and written on the telemetry
// service's queue.
class LauncherAnnouncementClient : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const std::optional<LauncherAnnouncement> &)>;
    // Runs `task` on the queue that owns the user defaults, with them.
    using DefaultsAccess = std::function<void(std::function<void(QSettings &)>)>;

    // Without `decodePicture` messages come without their pictures (none is loaded).
    LauncherAnnouncementClient(QUrl apiBaseURL, QString launcherVersion, BoundedLoader loader,
                               AnnouncementPictureDecoder decodePicture, DefaultsAccess defaults,
                               QObject *parent = nullptr);

    // `completion` runs once on the main thread, with nothing when there is no message or
    // anything about it is wrong.
    void fetch(LauncherMessageTrigger trigger, Completion completion);

private:
    void loadImage(const QUrl &url, std::function<void(AnnouncementPicture)> completion) const;
    void deliver(const MessageResponse &message, const AnnouncementPicture &image, Completion completion);

    const QUrl m_apiBaseURL;
    const QString m_launcherVersion;
    const BoundedLoader m_loader;
    const AnnouncementPictureDecoder m_decodePicture;
    const DefaultsAccess m_defaults;
};
