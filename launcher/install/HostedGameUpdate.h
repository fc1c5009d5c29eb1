#pragma once

#include "GameOptions.h"
#include "InstallState.h"
#include "KestrelynIdentity.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The payload of a signed feed document: one release of one edition.
struct HostedGameFeed {
    qint64 schemaVersion = 1;
    QString publishedAt;
    GameRelease release;
    bool operator==(const HostedGameFeed &) const = default;

    // Throws LauncherError::invalidManifest.
    void validate(GameEdition edition) const;
    static HostedGameFeed decode(const QByteArray &payload);
};

struct GameUpdateAvailability {
    GameRelease release;
    bool isAvailable = false;
};

struct GameUpdateResult {
    InstallState state;
    GameRelease release;
    bool changed = false;
};

// Signed game releases: verification, comparison and which release counts as installed.
namespace HostedGameUpdate {
HostedGameFeed decodeAndVerify(const QByteArray &document, GameEdition edition,
                               const QString &publicKeyBase64 = KestrelynIdentity::gameUpdatePublicKeyBase64());
HostedGameFeed loadVerifiedFeed(const QString &file, GameEdition edition);
bool isTrustedURL(const QString &url, const GameRelease &release, const GameAPK &apk, GameEdition edition);
// The one spelling of a trusted APK URL; curl is given this, not the feed's text.
QString canonicalURL(const GameRelease &release, const GameAPK &apk, GameEdition edition);
bool isNewer(const GameRelease &release, const InstalledGameState &installed);
std::optional<GameRelease> installedRelease(GameEdition edition, const InstallState &state, const LauncherPaths &paths,
                                            const ReleaseManifest &manifest);
}
