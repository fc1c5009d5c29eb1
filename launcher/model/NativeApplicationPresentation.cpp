/*
 * Turns the remembered iPad application into values ready for display: a property map, an optional
 * error text and a one-line version. The functions keep no state and don't call each other.
 * Missing data comes back as an invalid QVariant or an empty optional, so a caller tests for
 * presence instead of comparing texts.
 */
#include "NativeApplicationPresentation.h"

#include "LauncherL10n.h"
#include "NativeIPadDiagnostics.h"

#include <QVariantMap>

namespace NativeApplicationPresentation {

QVariant descriptorValue(const std::optional<NativeIPadAppDescriptor> &descriptor, const QUrl &homeDirectory)
{
    if (!descriptor)
        return {};
    QVariantMap value{{QStringLiteral("bundleIdentifier"), descriptor->bundleIdentifier},
                      {QStringLiteral("displayName"), descriptor->displayName},
                      {QStringLiteral("executableName"), descriptor->executableName},
                      {QStringLiteral("architectures"), descriptor->architectures},
                      {QStringLiteral("signatureKind"), signatureKindRawValue(descriptor->signatureKind)},
                      {QStringLiteral("path"), NativeIPadDiagnostics::displayPath(descriptor->canonicalURL, homeDirectory)}};
    // An absent version leaves its key out, so a reader can tell it from an empty one.
    if (descriptor->shortVersion)
        value.insert(QStringLiteral("shortVersion"), *descriptor->shortVersion);
    if (descriptor->buildVersion)
        value.insert(QStringLiteral("buildVersion"), *descriptor->buildVersion);
    return value;
}

std::optional<QString> validationError(const NativeIPadSelectionState &state)
{
    // The state marks "no error" with an empty text; here that becomes an empty optional.
    return state.validationError.isEmpty() ? std::nullopt : std::optional(state.validationError);
}

std::optional<QString> versionSummary(const std::optional<NativeIPadAppDescriptor> &descriptor)
{
    if (!descriptor)
        return std::nullopt;
    const auto &version = descriptor->shortVersion;
    const auto &build = descriptor->buildVersion;
    if (version && build)
        return *version + QStringLiteral(" (") + *build + QLatin1Char(')');
    if (version)
        return *version;
    // Reached only with a build and no short version.
    if (build)
        return LauncherL10n::format(QStringLiteral("native_ipad.build_format"), {*build});
    return std::nullopt;
}
}
