#pragma once

#include "LauncherAnnouncement.h"
#include "SafeBoundedDataLoader.h"
#include "WorkQueue.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

// Talks to the launcher's web API: announcements for the moments the model asks about.
// Lives on the main thread; its stored state is touched only on its own queue.
class LauncherTelemetryService : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<void(const QNetworkRequest &, qint64, SafeBoundedDataLoader::Completion)>;
    using AnnouncementCompletion = std::function<void(const std::optional<LauncherAnnouncement> &)>;

    // `defaultsFile` names an INI file for the stored state; empty uses the platform's
    // user defaults.
    LauncherTelemetryService(QUrl apiBaseURL, QString launcherVersion, QString launcherBuild,
                             QString defaultsFile = QString(), Loader loader = &SafeBoundedDataLoader::load,
                             QObject *parent = nullptr);
    ~LauncherTelemetryService() override;

    QUrl apiBaseURL() const { return m_apiBaseURL; }
    QString launcherVersion() const { return m_launcherVersion; }
    QString launcherBuild() const { return m_launcherBuild; }

    // Asks for the message of `trigger`; `completion` runs once on the main thread, with
    // nothing when there is no message or anything about it is wrong.
    void fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion);

    static const QString shownMessagesKey;

private:
    void loadImage(const QUrl &url, std::function<void(QImage)> completion) const;
    void deliver(const MessageResponse &message, const QImage &image, AnnouncementCompletion completion);
    std::unique_ptr<QSettings> openDefaults() const;

    const QUrl m_apiBaseURL;
    const QString m_launcherVersion;
    const QString m_launcherBuild;
    const QString m_defaultsFile;
    const Loader m_loader;
    // Last, so it is stopped before anything its tasks use is destroyed.
    WorkQueue m_queue;
};
