#pragma once

#include "GameOptions.h"
#include "InstallState.h"
#include "KestrelynIdentity.h"
#include "LauncherPaths.h"
#include "ReleaseManifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The payload of a signed feed document: one release of one edition.
struct HostedGameFeed {
    qint64 schemaVersion = 1;
    QString publishedAt;
    GameRelease release;
    // Optional, signed with the rest: after this time the document is no longer trusted, so an
    // old feed cannot be replayed to hold a launcher on an old release.
    std::optional<QString> expiresAt;
    bool operator==(const HostedGameFeed &) const = default;

    // Throws LauncherError::invalidManifest.
    void validate(GameEdition edition) const;
    static HostedGameFeed decode(const QByteArray &payload);
};

// The newest feed of an edition the launcher has acted on. Kept apart from the install state
// and never lowered, so neither a replayed older feed nor a reset state file takes it back.
struct AcceptedGameRelease {
    qint64 versionCode = 0;
    QDateTime publishedAt;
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
// The payload of a signed envelope ({"payload", "schemaVersion": 1, "signature"}, standard
// Base64) once its Ed25519 signature verifies with the key; `subject` names the document
// in the errors (LauncherError::invalidManifest for the envelope, ::integrity for the key
// and the signature).
QByteArray verifiedPayload(const QByteArray &document, const QString &publicKeyBase64, const QString &subject);
HostedGameFeed decodeAndVerify(const QByteArray &document, GameEdition edition,
                               const QString &publicKeyBase64 = KestrelynIdentity::gameUpdatePublicKeyBase64());
HostedGameFeed loadVerifiedFeed(const QString &file, GameEdition edition);
bool isTrustedURL(const QString &url, const GameRelease &release, const GameAPK &apk, GameEdition edition);
// The one spelling of a trusted APK URL; curl is given this, not the feed's text.
QString canonicalURL(const GameRelease &release, const GameAPK &apk, GameEdition edition);
bool isNewer(const GameRelease &release, const InstalledGameState &installed);

// Refuses a verified feed that is older than the accepted one (lower version code or earlier
// publication) or past its expiry time.
void checkFreshness(const HostedGameFeed &feed, GameEdition edition, const std::optional<AcceptedGameRelease> &accepted,
                    const QDateTime &now);
// The record, or nothing when it is missing or unreadable.
std::optional<AcceptedGameRelease> loadAcceptedRelease(const QString &file);
// Raises the record to the feed's code and time (each only upwards) and writes it atomically.
void recordAcceptedRelease(const QString &file, const HostedGameFeed &feed);
std::optional<GameRelease> installedRelease(GameEdition edition, const InstallState &state, const LauncherPaths &paths,
                                            const ReleaseManifest &manifest);
}
