#pragma once

#include "LauncherAnnouncement.h"
#include "SafeBoundedDataLoader.h"
#include "TelemetryRecords.h"
#include "WorkQueue.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class TelemetryStore;

// Anonymous usage events, consent, and announcements from the launcher's web API.
// Events wait in the user defaults and go out one at a time; nothing identifies the user.
// Lives on the main thread; its stored state is touched only on its own queue.
class LauncherTelemetryService : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<void(const BoundedRequest &, qint64, SafeBoundedDataLoader::Completion)>;
    using AnnouncementCompletion = std::function<void(const std::optional<LauncherAnnouncement> &)>;

    struct Options {
        QUrl apiBaseURL;
        QString shortVersion;  // the bundle's short version string
        QString bundleVersion; // the bundle's build number
        // An INI file for the stored state; empty uses the platform's user defaults.
        QString defaultsFile;
        LauncherTelemetryDevice device;
        Loader loader = &SafeBoundedDataLoader::load;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit LauncherTelemetryService(Options options, QObject *parent = nullptr);
    ~LauncherTelemetryService() override;

    QUrl apiBaseURL() const { return m_apiBaseURL; }
    QString launcherVersion() const { return m_launcherVersion; }
    QString launcherBuild() const { return m_launcherBuild; }

    bool shouldShowNotice() const;
    bool isExtendedDiagnosticsEnabled() const;
    void completeNotice(bool extendedDiagnostics);
    void setExtendedDiagnosticsEnabled(bool enabled);
    void recordGameSession(qint64 durationSeconds, const LauncherTelemetrySettings &settings, const QDateTime &endedAt);

    // Asks for the message of `trigger`; `completion` runs once on the main thread, with
    // nothing when there is no message or anything about it is wrong.
    void fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion);

    static const QString shownMessagesKey;

signals:
    // An upload attempt ended (for logs and tests): the event name and the HTTP status, 0
    // when no answer came.
    void uploadAttempted(const QString &event, int status);

private:
    struct Candidate;

    // Everything below runs on m_queue.
    void startUp();
    void storeConsent(bool granted);
    LauncherTelemetryConsentState consentState() const;
    bool extendedDiagnosticsEnabled() const;
    void createActivationSnapshotIfNeeded();
    void createDailyActiveIfNeeded();
    void createFirstSessionIfNeeded(qint64 durationSeconds, const QDateTime &endedAt);
    void dropExpiredFirstSession();
    std::optional<Candidate> nextCandidate();
    void flushNextEvent();
    void finishUpload(const Candidate &candidate, const BoundedLoadResult &result);
    void completeEvent(const Candidate &candidate);
    void deleteEvent(const Candidate &candidate);
    void writeDefaults();

    void loadImage(const QUrl &url, std::function<void(QImage)> completion) const;
    void deliver(const MessageResponse &message, const QImage &image, AnnouncementCompletion completion);

    const QUrl m_apiBaseURL;
    const QString m_launcherVersion;
    const QString m_launcherBuild;
    const QString m_defaultsFile;
    const LauncherTelemetryDevice m_device;
    const Loader m_loader;
    const std::function<QDateTime()> m_now;
    std::unique_ptr<QSettings> m_defaults; // created, used and destroyed on m_queue
    std::unique_ptr<TelemetryStore> m_store;
    bool m_isFlushing = false;
    // Last, so it is stopped before anything its tasks use is destroyed.
    WorkQueue m_queue;
};
