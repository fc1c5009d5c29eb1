/*
 * Passes the events of a game session on to the telemetry service and runs a performance collector
 * while an Android game is up. sessionStarted() comes first, because the settings it keeps are
 * needed by sessionReady() to create the collector and by recordSession() to describe the session.
 * sessionReady() starts the clock that recordSession() later reads. Samples travel from the
 * collector through the main thread's event queue, and a generation id decides there whether they
 * still count. finishPerformance() stops the sampling before it closes the record.
 */
#include "TelemetrySessionMeasurement.h"

#include "AnnouncementPictures.h"
#include "KestrelynIdentity.h"
#include "MainBundle.h"
#include "ThermalState.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

// Uses the default options: the current UTC time, a real collector on this machine's desktop and
// the window surface.
TelemetrySessionMeasurement::TelemetrySessionMeasurement(std::unique_ptr<LauncherTelemetryService> telemetry)
    : TelemetrySessionMeasurement(std::move(telemetry), Options())
{
}

TelemetrySessionMeasurement::TelemetrySessionMeasurement(std::unique_ptr<LauncherTelemetryService> telemetry,
                                                         Options options, QObject *parent)
    : QObject(parent),
      m_telemetry(std::move(telemetry)),
      m_now(std::move(options.now)),
      m_makeCollector(std::move(options.makeCollector)),
      m_surface(options.surface)
{
    // A supplied factory takes precedence, and options.desktop is then not used. The default
    // factory holds the desktop by shared pointer, which keeps it alive for as long as collectors
    // can be created.
    if (!m_makeCollector) {
        std::shared_ptr<DesktopHost> desktop = options.desktop ? std::move(options.desktop) : DesktopHost::system();
        m_makeCollector = [desktop](const QString &adb, const QString &package, qint32 targetPID, Publish publish) {
            return std::make_unique<PerformanceCollector>(adb, package, targetPID, std::move(publish),
                                                          collectorHost(desktop));
        };
    }
}

TelemetrySessionMeasurement::~TelemetrySessionMeasurement()
{
    // The collector waits for its tick here, so nothing publishes into a half-destroyed object.
    m_performanceCollector.reset();
}

bool TelemetrySessionMeasurement::trustCertificateAuthority(const QString &file)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    // An unreadable file, or one without a PEM certificate, leaves the default configuration
    // untouched.
    if (certificates.isEmpty())
        return false;
    // Starting from the current default keeps the authorities already trusted; a blank
    // configuration would lose its other settings.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

std::unique_ptr<TelemetrySessionMeasurement> TelemetrySessionMeasurement::forLauncher(Surface surface)
{
    // Done before the telemetry service is created, since a changed default configuration does not
    // reach existing connections. A file that cannot be read only causes a warning, and the
    // launcher goes on without the extra authority.
    const QString authority = KestrelynIdentity::developmentCertificateAuthorityFile();
    if (!authority.isEmpty() && !trustCertificateAuthority(authority))
        qWarning("No certificate authority could be read from %s", qPrintable(authority));
    LauncherTelemetryService::Options options;
    options.apiBaseURL = KestrelynIdentity::apiBaseURL();
    const QMap<QString, QString> &info = MainBundle::main().info();
    options.shortVersion = info.value(QStringLiteral("CFBundleShortVersionString"));
    options.bundleVersion = info.value(QStringLiteral("CFBundleVersion"));
    options.device = LauncherTelemetryDevice::current();
    options.decodePicture = &AnnouncementPictures::decode;
    Options measurement;
    measurement.surface = surface;
    return std::make_unique<TelemetrySessionMeasurement>(std::make_unique<LauncherTelemetryService>(options),
                                                         std::move(measurement));
}

CollectorHost TelemetrySessionMeasurement::collectorHost(std::shared_ptr<DesktopHost> desktop)
{
    CollectorHost host;
    // Each callback captures its own shared pointer, so the desktop outlives the caller's
    // reference. No frontmost application is passed on as an empty optional.
    host.frontmostApplicationPID = [desktop]() -> std::optional<qint64> {
        const std::optional<HostApplication> front = desktop->frontmostApplication();
        return front ? std::optional<qint64>(front->pid) : std::nullopt;
    };
    host.onScreenWindows = [desktop]() -> std::optional<QList<OnScreenWindow>> {
        const std::optional<QList<HostWindow>> windows = desktop->onScreenWindows();
        // An unavailable window list stays distinct from an empty one, which means that no window
        // is on screen.
        if (!windows)
            return std::nullopt;
        QList<OnScreenWindow> result;
        result.reserve(windows->size());
        for (const HostWindow &window : *windows)
            result.append({window.ownerPID, window.layer});
        return result;
    };
    host.thermalState = [] { return hostThermalState(); };
    return host;
}

bool TelemetrySessionMeasurement::shouldShowNotice() const { return m_telemetry->shouldShowNotice(); }

bool TelemetrySessionMeasurement::isExtendedDiagnosticsEnabled() const
{
    return m_telemetry->isExtendedDiagnosticsEnabled();
}

void TelemetrySessionMeasurement::completeNotice(bool extendedDiagnostics)
{
    m_telemetry->completeNotice(extendedDiagnostics);
}

void TelemetrySessionMeasurement::setExtendedDiagnosticsEnabled(bool enabled)
{
    m_telemetry->setExtendedDiagnosticsEnabled(enabled);
}

// The language has no field here; sessionStarted() passes it separately.
LauncherTelemetrySettings TelemetrySessionMeasurement::telemetrySettings(const SessionSettings &settings)
{
    LauncherTelemetrySettings result;
    result.profileID = settings.profileID;
    result.effectsQualityID = settings.effectsQualityID;
    result.displayWidth = settings.displayWidth;
    result.displayHeight = settings.displayHeight;
    result.displayDensity = settings.displayDensity;
    result.uiScalePercent = settings.uiScalePercent;
    result.guestMemoryMB = settings.memoryMB;
    result.guestCPUCores = settings.cpuCores;
    return result;
}

void TelemetrySessionMeasurement::sessionStarted(const SessionSettings &settings)
{
    // Stays in place after the session ends, until the next sessionStarted() replaces it, so
    // recordSession() can still read it.
    m_sessionSettings = settings;
    m_telemetry->beginPerformance(settings.runtime, telemetrySettings(settings), settings.languageID);
}

void TelemetrySessionMeasurement::sessionReady(GameRuntimeKind runtime, std::optional<qint32> emulatorPID)
{
    // The clock starts for every runtime, so played time is measured even where no performance
    // record follows.
    m_gameSessionTracker.start(m_now());
    if (runtime != GameRuntimeKind::androidEmulator)
        return;
    m_telemetry->markPerformanceReady();
    // Without a process to measure or any settings, the session is still marked ready but gets no
    // samples.
    if (!emulatorPID || !m_sessionSettings)
        return;
    // Must precede the copy of the generation below: stopping renews the id, and a copy taken
    // earlier would make the new collector's samples look outdated.
    stopPerformanceCollector();
    const QUuid generation = m_performanceGeneration;
    // Samples arrive on the collector's queue; they are handed over on the main thread,
    // where a renewed generation shows they belong to a collector that has since stopped.
    QPointer<TelemetrySessionMeasurement> self(this);
    Publish publish = [self, generation](const PerformanceSample &sample) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, sample] {
                // Checked when the queued call runs, not when the sample was taken. A sample
                // queued just before its collector stopped carries the old id and is dropped.
                if (self && self->m_performanceGeneration == generation)
                    self->m_telemetry->recordPerformanceSample(sample);
            },
            Qt::QueuedConnection);
    };
    m_performanceCollector =
        m_makeCollector(m_sessionSettings->adb, m_sessionSettings->packageName, *emulatorPID, std::move(publish));
    // A factory may return null, in which case the session runs without sampling.
    if (m_performanceCollector)
        m_performanceCollector->start();
}

void TelemetrySessionMeasurement::stopPerformanceCollector()
{
    // Renewed even when no collector exists, and before stop(), so samples already waiting in the
    // event queue no longer match.
    m_performanceGeneration = QUuid::createUuid();
    if (!m_performanceCollector)
        return;
    m_performanceCollector->stop();
    m_performanceCollector.reset();
}

void TelemetrySessionMeasurement::finishPerformance(const QString &reason)
{
    // Sampling ends first, so no late sample reaches the telemetry service after the record is
    // finished.
    stopPerformanceCollector();
    m_telemetry->finishPerformance(reason);
}

void TelemetrySessionMeasurement::recordSession(std::optional<GameRuntimeKind> runtime, bool showAnnouncement)
{
    // Read once, so the duration and the recorded end time refer to the same moment.
    const QDateTime endedAt = m_now();
    const std::optional<qint64> duration = m_gameSessionTracker.finish(endedAt);
    // Without a measured duration nothing is recorded, and no announcement is requested even when
    // showAnnouncement is true.
    if (!duration)
        return;
    // Another runtime, an empty one or missing settings skips only the record; the announcement
    // below can still follow.
    if (runtime == GameRuntimeKind::androidEmulator && m_sessionSettings)
        m_telemetry->recordGameSession(*duration, telemetrySettings(*m_sessionSettings), endedAt);
    if (showAnnouncement)
        requestAnnouncement(LauncherMessageTrigger::gameClosed);
}

void TelemetrySessionMeasurement::requestAnnouncement(LauncherMessageTrigger trigger)
{
    if (m_surface == Surface::commandLine)
        return;
    // The reply may arrive after this object is gone, and the guarded pointer is then null.
    QPointer<TelemetrySessionMeasurement> self(this);
    m_telemetry->fetchAnnouncement(trigger, [self](const std::optional<LauncherAnnouncement> &announcement) {
        // The handler is looked up when the reply arrives, so one set after the request still
        // receives it. With none set, the announcement is dropped.
        if (self && announcement && self->m_announcementHandler)
            self->m_announcementHandler(*announcement);
    });
}

void TelemetrySessionMeasurement::observeAnnouncements(std::function<void(const LauncherAnnouncement &)> handler)
{
    // There is one handler at a time: a new one replaces the last, and an empty one ends delivery.
    m_announcementHandler = std::move(handler);
}
