/*
 * Supplies the product's names, hosts and URLs, mostly from build settings. Website pages are put
 * together by site from websiteHost, and each fixed URL passes through parsedOrDie on first use,
 * so a malformed constant ends the process when that URL is first asked for, not at start.
 * Development builds can take two values from the environment.
 */
#include "KestrelynIdentity.h"

#include "KestrelynBuildSettings.h"

#include <QtGlobal>

namespace {
QUrl parsedOrDie(const QString &text)
{
    // StrictMode refuses malformed text instead of correcting it. The scheme is tested too,
    // because a relative reference is a valid QUrl.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        qFatal("Invalid product URL constant: %s", qPrintable(text));
    return url;
}

QString site(const QString &path) { return QStringLiteral("https://") + KestrelynIdentity::websiteHost() + path; }
}

namespace KestrelynIdentity {
QString appName() { return QStringLiteral("Kestrelyn"); }
QString bundleIdentifier() { return QStringLiteral(KESTRELYN_BUNDLE_IDENTIFIER); }
QString applicationSupportDirectory() { return QStringLiteral("Kestrelyn"); }
// The defaults domain, keychain service and logging subsystem all follow the bundle identifier, so
// changing that setting changes all of them.
QString userDefaultsDomain() { return bundleIdentifier(); }
QString keychainService() { return bundleIdentifier(); }
QString loggingSubsystem() { return bundleIdentifier(); }
QString websiteHost() { return QStringLiteral(KESTRELYN_WEBSITE_HOST); }
bool isDevelopmentBuild() { return KESTRELYN_DEVELOPMENT_BUILD != 0; }
QUrl apiBaseURL()
{
    // The override is read on each call and is not cached or passed through parsedOrDie, so a
    // malformed value gives an invalid QUrl instead of ending the process.
    if (isDevelopmentBuild() && qEnvironmentVariableIsSet("KESTRELYN_API_BASE_URL"))
        return QUrl(qEnvironmentVariable("KESTRELYN_API_BASE_URL"), QUrl::StrictMode);
    static const QUrl url = parsedOrDie(QStringLiteral(KESTRELYN_API_BASE_URL));
    return url;
}
QString developmentCertificateAuthorityFile()
{
    // Empty as well when the variable is not set.
    return isDevelopmentBuild() ? qEnvironmentVariable("KESTRELYN_API_CA_FILE") : QString();
}
QString officialSDKHost() { return QStringLiteral(KESTRELYN_SDK_HOST); }
QString gameUpdatePublicKeyBase64() { return QStringLiteral(KESTRELYN_FEED_PUBLIC_KEY); }

// Function-local statics: parsed once, on first use, thread-safely.
const QUrl &websiteURL() { static const QUrl url = parsedOrDie(site("/kestrelyn")); return url; }
const QUrl &feedbackURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/feedback")); return url; }
const QUrl &donateURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/donate")); return url; }
const QUrl &privacyPolicyURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/privacy")); return url; }
const QUrl &extendedDiagnosticsURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/privacy#extended-diagnostics")); return url; }
const QUrl &sourceURL() { static const QUrl url = parsedOrDie(QStringLiteral(KESTRELYN_SOURCE_REPOSITORY_URL)); return url; }
const QUrl &technicalStoryURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/how-it-works")); return url; }
// The path is joined to the setting at compile time, so the setting must be a string literal.
const QUrl &issueURL() { static const QUrl url = parsedOrDie(QStringLiteral(KESTRELYN_SOURCE_REPOSITORY_URL "/issues/new/choose")); return url; }
const QUrl &gameUpdateURL() { static const QUrl url = parsedOrDie(site("/kestrelyn/updates/game/manifest.json")); return url; }
}
