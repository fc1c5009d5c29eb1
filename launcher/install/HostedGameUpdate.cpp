/*
 * Turns a signed feed document into a game release the launcher may act on, and keeps the record
 * that stops it from going back to an older one. A document goes through envelope parsing, strict
 * Base64 decoding and the Ed25519 check before its payload is read as a feed, and the feed is then
 * validated for the edition. Freshness is a separate step: decodeAndVerify looks at neither the
 * expiry time nor the accepted record, so a caller that acts on a feed also has to run
 * checkFreshness. Most failures are thrown, but an unreadable accepted record or cached feed
 * counts as absent.
 */
#include "HostedGameUpdate.h"

#include "FileOperations.h"
#include "Formatting.h"
#include "JsonReader.h"
#include "LauncherError.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace {
// Standard Base64 only: no white space, no line breaks, correct padding.
std::optional<QByteArray> strictBase64(const QString &text)
{
    // Padding may not be left out: "QUI" has 3 characters and is refused, "QUI=" has 4 and goes
    // on. An empty text passes and decodes to no bytes, which the key and signature checks then
    // refuse.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // isLetterOrNumber also accepts letters of other scripts, so the limit of 128 keeps it to
    // ASCII. The URL-safe characters '-' and '_' are refused too.
    for (QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('/') &&
            c != QLatin1Char('='))
            return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Reports a key that OpenSSL would not take through keyValid, apart from the return value, so that
// the caller can tell a bad key from a bad signature. A raw Ed25519 public key is exactly 32
// bytes.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message, bool &keyValid)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        publicKey.size() == 32 ? EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                             reinterpret_cast<const unsigned char *>(publicKey.constData()), 32)
                               : nullptr,
        EVP_PKEY_free);
    keyValid = key != nullptr;
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means verified. OpenSSL returns 0 or a negative number for failures, so the result
    // must not be used as a plain truth value.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}
}

void HostedGameFeed::validate(GameEdition edition) const
{
    // An expiry time may be absent, but one that is present has to parse: checkFreshness
    // dereferences the parsed value without testing it again.
    if (schemaVersion != 1 || !InternetDate::parse(publishedAt) || !release.versionCode || *release.versionCode <= 0 ||
        (expiresAt && !InternetDate::parse(*expiresAt)))
        throw LauncherError::invalidManifest(QStringLiteral("Invalid hosted TFT feed"));
    release.validate(edition);
    // The URL has to match the one built from this release's base digest and the APK's own name,
    // so a feed cannot lead the download to another host or path.
    for (const auto &apk : release.apks)
        if (!apk.url || !HostedGameUpdate::isTrustedURL(*apk.url, release, apk, edition))
            throw LauncherError::invalidManifest(QStringLiteral("APK ") + apk.name + QStringLiteral(" uses an untrusted URL"));
}

HostedGameFeed HostedGameFeed::decode(const QByteArray &payload)
{
    const JsonReader reader = JsonReader::parse(payload);
    // The values fill the struct by position, so they have to follow the order of the fields in
    // the header. Ranges and dates are left to validate.
    return {reader.integer("schemaVersion"), reader.string("publishedAt"), GameRelease::decode(reader.child("release")),
            reader.optionalString("expiresAt")};
}

namespace HostedGameUpdate {
// The signature covers the decoded payload bytes, not the envelope around them. The feed therefore
// has a schemaVersion of its own inside the payload, which validate checks again.
QByteArray verifiedPayload(const QByteArray &document, const QString &publicKeyBase64, const QString &subject)
{
    const JsonReader envelope = JsonReader::parse(document);
    const qint64 schema = envelope.integer("schemaVersion");
    const QString payloadText = envelope.string("payload");
    const QString signatureText = envelope.string("signature");
    const auto payload = strictBase64(payloadText);
    const auto signature = strictBase64(signatureText);
    const auto publicKey = strictBase64(publicKeyBase64);
    if (schema != 1 || !payload || !signature || !publicKey)
        throw LauncherError::invalidManifest(QStringLiteral("Invalid hosted ") + subject + QStringLiteral(" envelope"));
    bool keyValid = false;
    const bool verified = verifyEd25519(*publicKey, *signature, *payload, keyValid);
    // Tested first, because an unusable key also leaves verified false and would otherwise be
    // reported as a bad signature.
    if (!keyValid)
        throw LauncherError::integrity(QStringLiteral("The ") + subject + QStringLiteral(" public key is invalid"));
    if (!verified)
        throw LauncherError::integrity(QStringLiteral("The ") + subject + QStringLiteral(" signature is invalid"));
    return *payload;
}

HostedGameFeed decodeAndVerify(const QByteArray &document, GameEdition edition, const QString &publicKeyBase64)
{
    HostedGameFeed feed = HostedGameFeed::decode(verifiedPayload(document, publicKeyBase64, QStringLiteral("TFT feed")));
    feed.validate(edition);
    return feed;
}

HostedGameFeed loadVerifiedFeed(const QString &file, GameEdition edition)
{
    return decodeAndVerify(FileOperations::readAll(file), edition);
}

QString canonicalURL(const GameRelease &release, const GameAPK &apk, GameEdition edition)
{
    return QStringLiteral("https://") + KestrelynIdentity::gameUpdateURL().host() + edition.updatePath() +
           QStringLiteral("/releases/") + release.baseSHA256 + QLatin1Char('/') + apk.name;
}

bool isTrustedURL(const QString &text, const GameRelease &release, const GameAPK &apk, GameEdition edition)
{
    // Judged on the text itself: the canonical URL, or the same with the default port spelled out.
    // Anything a parser would first have to normalise (case, escapes, an empty user) is refused.
    const QString canonical = canonicalURL(release, apk, edition);
    const QString withPort = QStringLiteral("https://") + KestrelynIdentity::gameUpdateURL().host() +
                             QStringLiteral(":443") + canonical.mid(canonical.indexOf(QLatin1Char('/'), 8));
    return text == canonical || text == withPort;
}

void checkFreshness(const HostedGameFeed &feed, GameEdition edition, const std::optional<AcceptedGameRelease> &accepted,
                    const QDateTime &now)
{
    // Needs a feed that has passed validate. A feed whose expiry equals the current time still
    // passes.
    if (feed.expiresAt && *InternetDate::parse(*feed.expiresAt) < now)
        throw LauncherError::integrity(QStringLiteral("The ") + edition.title() +
                                       QStringLiteral(" update information has expired. Check your connection and try again later."));
    const auto published = InternetDate::parse(feed.publishedAt);
    // Equal values pass, so the accepted feed can be fetched again. With code 120 accepted, 119 is
    // refused, and so is 121 if it was published earlier than the accepted one.
    if (accepted && (feed.release.versionCode.value_or(0) < accepted->versionCode ||
                     (published && accepted->publishedAt.isValid() && *published < accepted->publishedAt)))
        throw LauncherError::integrity(QStringLiteral("The ") + edition.title() +
                                       QStringLiteral(" update information is older than the one already accepted"));
}

std::optional<AcceptedGameRelease> loadAcceptedRelease(const QString &file)
{
    try {
        const JsonReader reader = JsonReader::parse(FileOperations::readAll(file));
        const auto published = InternetDate::parse(reader.string("publishedAt"));
        // A date that doesn't parse costs only the time comparison; the version code still counts.
        return AcceptedGameRelease{reader.integer("versionCode"), published.value_or(QDateTime())};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void recordAcceptedRelease(const QString &file, const HostedGameFeed &feed)
{
    // Without a readable record this starts from code 0 and an invalid date, so the feed's own
    // values are taken.
    AcceptedGameRelease record = loadAcceptedRelease(file).value_or(AcceptedGameRelease{});
    record.versionCode = std::max(record.versionCode, feed.release.versionCode.value_or(0));
    if (const auto published = InternetDate::parse(feed.publishedAt);
        published && (!record.publishedAt.isValid() || *published > record.publishedAt))
        record.publishedAt = *published;
    const QByteArray text = "{\"versionCode\": " + QByteArray::number(record.versionCode) + ", \"publishedAt\": \"" +
                            InternetDate::format(record.publishedAt).toUtf8() + "\"}\n";
    FileOperations::createDirectory(QFileInfo(file).absolutePath());
    FileOperations::writeAtomically(file, text);
}

bool isNewer(const GameRelease &release, const InstalledGameState &installed)
{
    // The codes decide alone when both are known. Without them any difference in the version text
    // counts as newer, even "14.1" against an installed "14.2".
    if (release.versionCode && installed.gameVersionCode)
        return *release.versionCode > *installed.gameVersionCode;
    return !installed.gameVersion || *installed.gameVersion != release.version;
}

std::optional<GameRelease> installedRelease(GameEdition edition, const InstallState &state, const LauncherPaths &paths,
                                            const ReleaseManifest &manifest)
{
    QList<GameRelease> candidates;
    try {
        candidates.append(loadVerifiedFeed(paths.hostedGameFeed(edition), edition).release);
    } catch (const std::exception &) {
        // No usable cached feed: it just isn't a candidate.
    }
    if (edition == GameEdition::global)
        candidates.append(manifest.game);

    // The entry in the state decides first. The highest version code is only a fallback for when
    // no candidate matches it.
    const auto entry = state.games.constFind(edition.id());
    if (entry != state.games.cend())
        for (const auto &candidate : candidates)
            if (entry->matches(candidate))
                return candidate;
    std::optional<GameRelease> best;
    // The comparison is strict, so on equal codes the cached feed, added first, wins over the
    // manifest. Without candidates the result is empty.
    for (const auto &candidate : candidates)
        if (!best || candidate.versionCode.value_or(0) > best->versionCode.value_or(0))
            best = candidate;
    return best;
}
}
