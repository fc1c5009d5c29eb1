#pragma once

#include "LauncherAnnouncement.h"
#include "PerformanceSnapshot.h"
#include "SafeBoundedDataLoader.h"
#include "TelemetryRecords.h"
#include "TelemetryStoredEvents.h"
#include "WorkQueue.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LauncherAnnouncementClient;
class QSettings;
class TelemetryPerformanceRecorder;
class TelemetryStore;
class TelemetryUploadQueue;

// Anonymous usage events, consent, and announcements from the launcher's web API.
// Events wait in the user defaults and go out one at a time; nothing identifies the user.
// The service keeps consent and makes the events; it hands the uploads to its
// TelemetryUploadQueue, the performance record to its TelemetryPerformanceRecorder and the
// announcements to its LauncherAnnouncementClient.
// Lives on the main thread; its stored state is touched only on its own queue.
class LauncherTelemetryService : public QObject {
    Q_OBJECT
public:
    using Loader = BoundedLoader;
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
        // Seconds on a clock that never goes back (the host's uptime).
        std::function<double()> uptime = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        // Checks and decodes announcement pictures (AnnouncementPictures::decode, where Qt Gui
        // is linked); without it announcements come without pictures.
        AnnouncementPictureDecoder decodePicture;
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

    // One performance record per game session: begun at Play, marked when the game is ready,
    // fed samples, finished with the reason the session ended. Each change is persisted and
    // uploaded as a new revision of the same event.
    void beginPerformance(const PerformanceRuntime &runtime, const LauncherTelemetrySettings &settings,
                          const QString &language);
    void markPerformanceReady();
    void recordPerformanceSample(const PerformanceSample &sample);
    void finishPerformance(const QString &reason);

    // Asks for the message of `trigger`; `completion` runs once on the main thread, with
    // nothing when there is no message or anything about it is wrong.
    void fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion);

    static inline const QString &shownMessagesKey = TelemetryStoredEvents::Key::shownMessages;

signals:
    // An upload attempt ended (for logs and tests): the event name and the HTTP status, 0
    // when no answer came.
    void uploadAttempted(const QString &event, int status);

private:
    // Everything below runs on m_queue.
    void startUp();
    void storeConsent(bool granted);
    LauncherTelemetryConsentState consentState() const;
    bool extendedDiagnosticsEnabled() const;
    void createActivationSnapshotIfNeeded();
    void createDailyActiveIfNeeded();
    void createFirstSessionIfNeeded(qint64 durationSeconds, const QDateTime &endedAt);
    void writeDefaults();
    // Stores what changed and sends what waits.
    void writeAndFlush();

    const QUrl m_apiBaseURL;
    const QString m_launcherVersion;
    const QString m_launcherBuild;
    const QString m_defaultsFile;
    const LauncherTelemetryDevice m_device;
    const std::function<QDateTime()> m_now;
    // Lives on the main thread; destroyed after m_queue has stopped.
    std::unique_ptr<LauncherAnnouncementClient> m_announcements;
    // Created, used and destroyed on m_queue.
    std::unique_ptr<QSettings> m_defaults;
    std::unique_ptr<TelemetryStore> m_store;
    std::unique_ptr<TelemetryUploadQueue> m_uploads;
    std::unique_ptr<TelemetryPerformanceRecorder> m_performance;
    // Last, so it is stopped before anything its tasks use is destroyed.
    WorkQueue m_queue;
};
