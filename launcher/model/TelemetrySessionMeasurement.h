#pragma once

#include "DesktopHost.h"
#include "GameRuntimeKind.h"
#include "LauncherTelemetryService.h"
#include "PerformanceCollector.h"
#include "SessionServices.h"
#include "TelemetryRecords.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// Session measurement on the launcher's telemetry service: the performance record of each
// Android session, a collector sampling it while the game is up, the played time, consent
// and announcements. Lives on the main thread.
class TelemetrySessionMeasurement final : public QObject, public SessionMeasurement {
    Q_OBJECT
public:
    using Publish = std::function<void(const PerformanceSample &)>;
    // Creates the collector of one session; `publish` may be called on any thread.
    using CollectorFactory = std::function<std::unique_ptr<PerformanceCollector>(
        const QString &adb, const QString &package, qint32 targetPID, Publish publish)>;

    // Where the launcher shows what it learns: the window shows announcements, the command
    // line cannot, so it asks for none (asking would use up a message shown only once).
    enum class Surface { window, commandLine };

    struct Options {
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // nullptr: a real collector bound to `desktop` (see `collectorHost`).
        CollectorFactory makeCollector;
        // nullptr: this machine's desktop.
        std::shared_ptr<DesktopHost> desktop;
        Surface surface = Surface::window;
    };

    explicit TelemetrySessionMeasurement(std::unique_ptr<LauncherTelemetryService> telemetry);
    TelemetrySessionMeasurement(std::unique_ptr<LauncherTelemetryService> telemetry, Options options,
                                QObject *parent = nullptr);
    ~TelemetrySessionMeasurement() override;

    // The launcher's own: its web API (KestrelynIdentity::apiBaseURL), its bundle's version,
    // this host's description and the platform's user defaults. In a development build an
    // extra certificate authority named by the environment is trusted for the API.
    static std::unique_ptr<TelemetrySessionMeasurement> forLauncher(Surface surface = Surface::window);
    // Adds the certificates in `file` to what Qt Network trusts for the rest of the process.
    static bool trustCertificateAuthority(const QString &file);

    // The desktop facts the collector asks for: the frontmost application and the window list
    // from `desktop`, the thermal state from the host.
    static CollectorHost collectorHost(std::shared_ptr<DesktopHost> desktop);

    LauncherTelemetryService &telemetry() { return *m_telemetry; }

    bool shouldShowNotice() const override;
    bool isExtendedDiagnosticsEnabled() const override;
    void completeNotice(bool extendedDiagnostics) override;
    void setExtendedDiagnosticsEnabled(bool enabled) override;
    void sessionStarted(const SessionSettings &settings) override;
    void sessionReady(GameRuntimeKind runtime, std::optional<qint32> emulatorPID) override;
    void finishPerformance(const QString &reason) override;
    void recordSession(std::optional<GameRuntimeKind> runtime, bool showAnnouncement) override;
    void requestAnnouncement(LauncherMessageTrigger trigger) override;
    void observeAnnouncements(std::function<void(const LauncherAnnouncement &)> handler) override;

private:
    void stopPerformanceCollector();
    static LauncherTelemetrySettings telemetrySettings(const SessionSettings &settings);

    std::unique_ptr<LauncherTelemetryService> m_telemetry;
    const std::function<QDateTime()> m_now;
    CollectorFactory m_makeCollector;
    const Surface m_surface;
    std::function<void(const LauncherAnnouncement &)> m_announcementHandler;
    GameSessionTracker m_gameSessionTracker;
    std::optional<SessionSettings> m_sessionSettings;
    // Renewed whenever a collector stops, so samples of an older collector are recognised.
    QUuid m_performanceGeneration = QUuid::createUuid();
    std::unique_ptr<PerformanceCollector> m_performanceCollector;
};
