/*
 * Fetches the update document and delivers its verdict, and keeps the automatic-check setting. The
 * options fix the API, key, version, settings and loader at construction. A check passes from the
 * main thread to the loader's callback, which judges the answer, and back through the event loop
 * to the completion.
 */
#include "LauncherUpdateService.h"

#include "KestrelynIdentity.h"
#include "MainBundle.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QPointer>

LauncherUpdateService::Options LauncherUpdateService::Options::standard()
{
    Options options;
    options.apiBaseURL = KestrelynIdentity::apiBaseURL();
    options.publicKeyBase64 = QStringLiteral(KESTRELYN_LAUNCHER_UPDATE_PUBLIC_KEY);
    // The bundle's version wins; the compiled-in one serves only when the bundle has none.
    options.currentVersion =
        MainBundle::main().info().value(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(KESTRELYN_LAUNCHER_VERSION));
    return options;
}

LauncherUpdateService::LauncherUpdateService(Options options) : m_options(std::move(options))
{
    // Options may carry an empty loader, and calling an empty std::function throws.
    if (!m_options.loader)
        m_options.loader = &SafeBoundedDataLoader::load;
}

LauncherUpdateService::~LauncherUpdateService() = default;

QSettings &LauncherUpdateService::settings() const
{
    if (m_options.settings)
        return *m_options.settings;
    if (!m_ownedSettings)
        m_ownedSettings = std::make_unique<QSettings>();
    return *m_ownedSettings;
}

bool LauncherUpdateService::automaticallyChecksForUpdates() const
{
    return LauncherUpdateCheck::automaticChecksEnabled(settings().value(automaticChecksKey));
}

bool LauncherUpdateService::setAutomaticallyChecksForUpdates(bool on)
{
    // Compared with the effective value: with nothing stored the checks are already on, so
    // switching them on writes nothing and returns false.
    if (on == automaticallyChecksForUpdates())
        return false;
    settings().setValue(automaticChecksKey, on);
    return true;
}

void LauncherUpdateService::check(QObject *context, Completion completion) const
{
    QNetworkRequest request(LauncherUpdateCheck::documentURL(m_options.apiBaseURL));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(m_options.timeoutMilliseconds);
    // Copied so that the callback holds no pointer to this service, which may be destroyed before
    // the answer comes.
    const QString key = m_options.publicKeyBase64;
    const QString current = m_options.currentVersion;
    QPointer<QObject> guard(context);
    m_options.loader(BoundedRequest::get(request), maximumDocumentBytes,
                     [guard, key, current, completion = std::move(completion)](const BoundedLoadResult &answer) {
        // Judged on the loader's thread; the result goes to the main thread.
        const LauncherUpdateCheck::Outcome outcome = answer.succeeded()
            ? LauncherUpdateCheck::evaluate(answer.status, answer.body, key, current)
            : LauncherUpdateCheck::Outcome{};
        // The guard is tested inside the queued call, so a context destroyed on the main thread
        // while the call waits is still noticed. A null context therefore never gets an answer.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, outcome, completion] {
            if (guard)
                completion(outcome);
        }, Qt::QueuedConnection);
    });
}
