/*
 * Judges one answer of the update API without doing any I/O. The caller fetches what documentURL
 * names, passes status and body to evaluate, and shownResult turns the outcome into what the
 * window shows. Every doubt about the document ends in the default Outcome, whose kind is failed.
 */
#include "LauncherUpdateCheck.h"

#include "HostedGameUpdate.h"
#include "JsonReader.h"
#include "VersionOrder.h"

namespace LauncherUpdateCheck {

QUrl documentURL(const QUrl &apiBaseURL)
{
    QUrl url = apiBaseURL;
    // Base paths "/api" and "/api/" both give "/api/v1/launcher/update".
    url.setPath(url.path() + (url.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                + QStringLiteral("v1/launcher/update"));
    return url;
}

Outcome evaluate(int status, const QByteArray &body, const QString &publicKeyBase64, const QString &currentVersion)
{
    if (status == 204)
        return {Outcome::Kind::upToDate, {}, {}};
    if (status != 200)
        return {};
    try {
        // The signature is checked before the payload is parsed, so no field of an unverified
        // document is read.
        const QByteArray payload = HostedGameUpdate::verifiedPayload(body, publicKeyBase64, QStringLiteral("launcher update"));
        const JsonReader reader = JsonReader::parse(payload);
        const QString version = reader.string("version");
        const QUrl page(reader.string("downloadPage"), QUrl::StrictMode);
        reader.string("publishedAt");
        if (reader.integer("schemaVersion") != 1 || version.isEmpty() || !page.isValid()
            || page.scheme() != QLatin1String("https") || page.host().isEmpty() || !page.userInfo().isEmpty())
            return {};
        // An equal or older published version counts as up to date; its version is kept, but no
        // page is given.
        if (VersionOrder::compare(version, currentVersion) > 0)
            return {Outcome::Kind::available, version, page};
        return {Outcome::Kind::upToDate, version, {}};
    } catch (const std::exception &) {
        return {};
    }
}

bool automaticChecksEnabled(const QVariant &stored)
{
    // Settings kept as text return "false" as a string, so both forms switch the checks off; a
    // missing value converts to an empty string and leaves them on.
    return !(stored.typeId() == QMetaType::Bool && !stored.toBool()) && stored.toString() != QLatin1String("false");
}

std::optional<QString> shownResult(const Outcome &outcome, bool userInitiated)
{
    using Kind = Outcome::Kind;
    if (!userInitiated && outcome.kind != Kind::available)
        return std::nullopt;
    switch (outcome.kind) {
    case Kind::upToDate: return QStringLiteral("upToDate");
    case Kind::available: return QStringLiteral("available");
    case Kind::failed: break;
    }
    return QStringLiteral("failed");
}

} // namespace LauncherUpdateCheck
