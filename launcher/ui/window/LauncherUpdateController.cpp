#include "LauncherUpdateController.h"

#include "HostedGameUpdate.h"
#include "JsonReader.h"
#include "KestrelynIdentity.h"
#include "MainBundle.h"
#include "SafeBoundedDataLoader.h"
#include "VersionOrder.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QStringList>

namespace LauncherUpdateCheck {

Outcome evaluate(int status, const QByteArray &body, const QString &publicKeyBase64, const QString &currentVersion)
{
    if (status == 204)
        return {Outcome::Kind::upToDate, {}, {}};
    if (status != 200)
        return {};
    try {
        const QByteArray payload = HostedGameUpdate::verifiedPayload(body, publicKeyBase64, QStringLiteral("launcher update"));
        const JsonReader reader = JsonReader::parse(payload);
        const QString version = reader.string("version");
        const QUrl page(reader.string("downloadPage"), QUrl::StrictMode);
        reader.string("publishedAt");
        if (reader.integer("schemaVersion") != 1 || version.isEmpty() || !page.isValid()
            || page.scheme() != QLatin1String("https") || page.host().isEmpty() || !page.userInfo().isEmpty())
            return {};
        if (VersionOrder::compare(version, currentVersion) > 0)
            return {Outcome::Kind::available, version, page};
        return {Outcome::Kind::upToDate, version, {}};
    } catch (const std::exception &) {
        return {};
    }
}
}

namespace {
bool openWithDesktop(const QUrl &url)
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QDesktopServices::openUrl(url);
}
}

LauncherUpdateController::Options LauncherUpdateController::Options::standard()
{
    Options options;
    options.apiBaseURL = KestrelynIdentity::apiBaseURL();
    options.publicKeyBase64 = QStringLiteral(KESTRELYN_LAUNCHER_UPDATE_PUBLIC_KEY);
    options.currentVersion =
        MainBundle::main().info().value(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(KESTRELYN_LAUNCHER_VERSION));
    return options;
}

LauncherUpdateController::LauncherUpdateController(bool startingUpdater, Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    if (!m_options.openURL)
        m_options.openURL = openWithDesktop;
    if (m_options.settings) {
        m_settings = m_options.settings;
    } else {
        m_ownedSettings = std::make_unique<QSettings>();
        m_settings = m_ownedSettings.get();
    }
    if (startingUpdater)
        setCanCheck(true);
}

LauncherUpdateController::~LauncherUpdateController() = default;

bool LauncherUpdateController::automaticallyChecksForUpdates() const
{
    // Anything but a stored false (a missing or mistyped value) keeps the checks on.
    const QVariant value = m_settings->value(automaticChecksKey);
    return !(value.typeId() == QMetaType::Bool && !value.toBool())
        && value.toString() != QLatin1String("false");
}

void LauncherUpdateController::setAutomaticallyChecksForUpdates(bool on)
{
    if (on == automaticallyChecksForUpdates())
        return;
    m_settings->setValue(automaticChecksKey, on);
    emit automaticallyChecksForUpdatesChanged();
}

void LauncherUpdateController::setCanCheck(bool can)
{
    if (can == m_canCheck)
        return;
    m_canCheck = can;
    emit canCheckForUpdatesChanged();
}

void LauncherUpdateController::checkForUpdates()
{
    if (!m_canCheck)
        return;
    startCheck(true);
}

void LauncherUpdateController::startSilentCheck()
{
    if (m_canCheck && automaticallyChecksForUpdates())
        startCheck(false);
}

void LauncherUpdateController::startCheck(bool userInitiated)
{
    setCanCheck(false);
    QUrl url = m_options.apiBaseURL;
    url.setPath(url.path() + (url.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                + QStringLiteral("v1/launcher/update"));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(m_options.timeoutMilliseconds);
    const QString key = m_options.publicKeyBase64;
    const QString current = m_options.currentVersion;
    QPointer<LauncherUpdateController> self(this);
    SafeBoundedDataLoader::load(BoundedRequest::get(request), maximumDocumentBytes,
                                [self, key, current, userInitiated](const BoundedLoadResult &answer) {
        // Judged on the loader's thread; the result goes to the main thread.
        const LauncherUpdateCheck::Outcome outcome = answer.succeeded()
            ? LauncherUpdateCheck::evaluate(answer.status, answer.body, key, current)
            : LauncherUpdateCheck::Outcome{};
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, outcome, userInitiated] {
            if (self)
                self->finishCheck(outcome, userInitiated);
        }, Qt::QueuedConnection);
    });
}

void LauncherUpdateController::finishCheck(const LauncherUpdateCheck::Outcome &outcome, bool userInitiated)
{
    setCanCheck(true);
    using Kind = LauncherUpdateCheck::Outcome::Kind;
    if (!userInitiated && outcome.kind != Kind::available)
        return;
    m_outcome = outcome;
    switch (outcome.kind) {
    case Kind::upToDate: m_result = QStringLiteral("upToDate"); break;
    case Kind::available: m_result = QStringLiteral("available"); break;
    case Kind::failed: m_result = QStringLiteral("failed"); break;
    }
    emit resultChanged();
}

void LauncherUpdateController::openDownloadPage()
{
    if (m_result == QLatin1String("available") && m_outcome.downloadPage.isValid())
        m_options.openURL(m_outcome.downloadPage);
    dismissResult();
}

void LauncherUpdateController::dismissResult()
{
    if (m_result.isEmpty())
        return;
    m_result.clear();
    m_outcome = {};
    emit resultChanged();
}
