/*
 * Converts a descriptor to JSON and back, and signature kinds to and from their text. Both
 * directions share the same keys and the same name table, so a change to one side must be made on
 * the other or saved descriptors stop loading. Reading stops at the first bad field, so a caller
 * never gets a half-filled descriptor.
 */
#include "NativeIPadAppDescriptor.h"

#include <QJsonArray>

#include <array>
#include <utility>

namespace {
// Serves both directions, and the texts are part of the saved format. A new kind needs an entry
// here: without one it is written as an empty string, which fromJson() then rejects.
constexpr std::array<std::pair<NativeIPadSignatureKind, const char *>, 5> signatureKindNames{{
    {NativeIPadSignatureKind::adHoc, "ad-hoc"},
    {NativeIPadSignatureKind::developerID, "developer-id"},
    {NativeIPadSignatureKind::appStore, "app-store"},
    {NativeIPadSignatureKind::appleDevelopment, "apple-development"},
    {NativeIPadSignatureKind::otherValid, "other-valid"},
}};
}

QString signatureKindRawValue(NativeIPadSignatureKind kind)
{
    for (const auto &[candidate, name] : signatureKindNames)
        if (candidate == kind)
            return QString::fromLatin1(name);
    return {};
}

std::optional<NativeIPadSignatureKind> signatureKindFromRawValue(const QString &raw)
{
    for (const auto &[kind, name] : signatureKindNames)
        if (raw == QLatin1String(name))
            return kind;
    return std::nullopt;
}

QJsonObject NativeIPadAppDescriptor::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("bundleIdentifier"), bundleIdentifier);
    object.insert(QStringLiteral("displayName"), displayName);
    if (shortVersion)
        object.insert(QStringLiteral("shortVersion"), *shortVersion);
    if (buildVersion)
        object.insert(QStringLiteral("buildVersion"), *buildVersion);
    object.insert(QStringLiteral("executableName"), executableName);
    object.insert(QStringLiteral("architectures"), QJsonArray::fromStringList(architectures));
    object.insert(QStringLiteral("signatureKind"), signatureKindRawValue(signatureKind));
    object.insert(QStringLiteral("canonicalURL"), canonicalURL.toString(QUrl::FullyEncoded));
    return object;
}

NativeIPadAppDescriptor NativeIPadAppDescriptor::fromJson(const JsonReader &reader)
{
    NativeIPadAppDescriptor descriptor;
    descriptor.bundleIdentifier = reader.string(QStringLiteral("bundleIdentifier"));
    descriptor.displayName = reader.string(QStringLiteral("displayName"));
    descriptor.shortVersion = reader.optionalString(QStringLiteral("shortVersion"));
    descriptor.buildVersion = reader.optionalString(QStringLiteral("buildVersion"));
    descriptor.executableName = reader.string(QStringLiteral("executableName"));

    // A missing key gives an undefined value, which is no array either, so it fails in the same
    // way. An empty array passes.
    const QJsonValue architectures = reader.object().value(QStringLiteral("architectures"));
    if (!architectures.isArray())
        reader.fail(QStringLiteral("architectures"), QStringLiteral("an array of strings"));
    for (const QJsonValue &architecture : architectures.toArray()) {
        // One element of another type rejects the whole descriptor. The order is kept as read,
        // neither sorted nor checked for duplicates.
        if (!architecture.isString())
            reader.fail(QStringLiteral("architectures"), QStringLiteral("an array of strings"));
        descriptor.architectures.append(architecture.toString());
    }

    const auto kind = signatureKindFromRawValue(reader.string(QStringLiteral("signatureKind")));
    // Catches a string that is present but names no known kind. The dereference below relies on
    // fail() throwing.
    if (!kind)
        reader.fail(QStringLiteral("signatureKind"), QStringLiteral("a signature kind"));
    descriptor.signatureKind = *kind;

    const QUrl url(reader.string(QStringLiteral("canonicalURL")), QUrl::StrictMode);
    // A plain path such as /Apps/Game.app has no file scheme and is refused, as is a web address.
    if (!url.isValid() || !url.isLocalFile())
        reader.fail(QStringLiteral("canonicalURL"), QStringLiteral("a file URL"));
    descriptor.canonicalURL = url;
    return descriptor;
}
