#pragma once

#include <QString>
#include <QUrl>

// Product constants. Host names, the repository and the feed key are build settings.
namespace KestrelynIdentity {
QString appName();
QString bundleIdentifier();
QString applicationSupportDirectory();
QString userDefaultsDomain();
QString keychainService();
QString loggingSubsystem();
const QUrl &websiteURL();
const QUrl &feedbackURL();
const QUrl &donateURL();
const QUrl &privacyPolicyURL();
const QUrl &extendedDiagnosticsURL();
const QUrl &sourceURL();
const QUrl &technicalStoryURL();
const QUrl &issueURL();
const QUrl &gameUpdateURL();
QString gameUpdatePublicKeyBase64();
// The launcher's web API ("…/kestrelyn/api/"). A development build takes
// $KESTRELYN_API_BASE_URL instead when it is set; a release build never does.
QUrl apiBaseURL();
// A development build's extra certificate authority for the web API
// ($KESTRELYN_API_CA_FILE); always empty in a release build.
QString developmentCertificateAuthorityFile();
bool isDevelopmentBuild();
// The maker's website host, shared by the feed and the web API.
QString websiteHost();
// The one host the release manifest may download SDK components from.
QString officialSDKHost();
}
