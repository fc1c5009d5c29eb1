/*
 * Runs signed feed documents through decodeAndVerify and compares the result, or the exact error
 * text, with what is expected. Payloads start from one valid JSON object, get altered, are
 * serialised to bytes and are then wrapped by feedEnvelope, so a change made before wrapping is
 * covered by the signature and a change made after it is not. The later tests take release data as
 * given and check the decisions built on it: whether it is newer, which release counts as
 * installed, and whether a feed may still be accepted. Files are written only inside temporary
 * folders.
 */
#include "Formatting.h"
#include "HostedGameUpdate.h"
#include "JsonReader.h"
#include "LauncherError.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Sixty-four hex digits, the length of a SHA-256 in hex. The same text serves as base digest, APK
// digest and folder name in the APK URL, so these agree with each other in the valid payload.
const QString digest(64, QLatin1Char('d'));

// The prefix carries scheme, user, host and port, so a case can spoil one of those while the path
// stays correct. Changing the name spoils only the last path segment.
QString apkURL(GameEdition edition, const QString &name, const QString &prefix = "https://" + KestrelynIdentity::websiteHost())
{
    return prefix + edition.updatePath() + "/releases/" + digest + "/" + name;
}

// The valid starting point: unaltered, it must verify for its own edition. Negative cases change
// one detail of it, so a rejection can be traced to that detail. The default code 121 is also what
// the tests below expect to read back.
QJsonObject payloadJson(GameEdition edition = GameEdition::global, qint64 versionCode = 121)
{
    return QJsonObject{
        {"schemaVersion", 1},
        {"publishedAt", "2025-03-01T10:15:00Z"},
        {"release", QJsonObject{{"packageName", edition.packageName()},
                                {"version", "16.5.0-2000000"},
                                {"versionCode", versionCode},
                                {"baseSHA256", digest},
                                {"apks", QJsonArray{QJsonObject{{"name", "base.apk"}, {"size", 10}, {"sha256", digest},
                                                                {"url", apkURL(edition, "base.apk")}}}}}},
    };
}

// The signature covers bytes, not JSON meaning, so payloads are serialised in this one form. Equal
// objects give equal bytes.
QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Folds success and failure into one string so that tables can compare both. The exception type is
// lost here, which is why tests that care about the type call decodeAndVerify directly.
QString outcome(const QByteArray &document, GameEdition edition = GameEdition::global, const QString &key = QString())
{
    try {
        // An empty key selects the call without a key argument, so the default key applies. An
        // empty key itself therefore can't be tested through this helper.
        if (key.isEmpty())
            HostedGameUpdate::decodeAndVerify(document, edition);
        else
            HostedGameUpdate::decodeAndVerify(document, edition, key);
        return "verified";
    } catch (const std::exception &error) {
        return errorDescription(error);
    }
}

// Qt's toObject and toArray return copies, so the new URL has to be stored back level by level,
// from the APK out to the payload. Leaving out one of these assignments would return the payload
// with its old URL, and a negative case would then verify.
QJsonObject withAPKURL(const QString &url)
{
    QJsonObject payload = payloadJson();
    QJsonObject release = payload["release"].toObject();
    QJsonArray apks = release["apks"].toArray();
    QJsonObject apk = apks[0].toObject();
    apk["url"] = url;
    apks[0] = apk;
    release["apks"] = apks;
    payload["release"] = release;
    return payload;
}
}

TEST(HostedGameFeed, VerifiesTheSignatureOverTheExactPayloadBytes)
{
    const QByteArray payload = compact(payloadJson());
    const HostedGameFeed feed = HostedGameUpdate::decodeAndVerify(feedEnvelope(payload), GameEdition::global);
    EXPECT_EQ(feed.release.versionCode, 121);
    EXPECT_EQ(feed.release.apks[0].url, apkURL(GameEdition::global, "base.apk"));

    // Same JSON meaning, different bytes: the signature no longer covers them.
    const QByteArray signature = signWithOpenssl(payload).toBase64();
    // Indented output adds only whitespace, so a check that parsed and re-serialised the payload
    // before verifying would wrongly accept it.
    const QByteArray reencoded = QJsonDocument(payloadJson()).toJson(QJsonDocument::Indented);
    const QByteArray forged = "{\"schemaVersion\":1,\"payload\":\"" + reencoded.toBase64() + "\",\"signature\":\"" + signature + "\"}";
    EXPECT_EQ(outcome(forged), "The TFT feed signature is invalid");

    QTemporaryDir dir;
    // A second key pair. execute waits for openssl to finish, so the key file is there before the
    // envelope is made from it.
    QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", dir.filePath("other.pem")});
    EXPECT_EQ(outcome(feedEnvelope(payload, dir.filePath("other.pem"))), "The TFT feed signature is invalid");
}

TEST(HostedGameFeed, EnvelopeAndKeyProblems)
{
    const QByteArray payload = compact(payloadJson());
    const QByteArray good = feedEnvelope(payload);
    // Taken from a good envelope, so the cases that reuse it fail because of the part they alter
    // and not because of the signature's own value.
    const QByteArray goodSignature = JsonReader::parse(good).string("signature").toLatin1();
    // Pastes the text in without escaping, so callers can place JSON escapes or malformed base64
    // inside the fields.
    auto envelope = [](const QByteArray &schema, const QByteArray &payloadText, const QByteArray &signatureText) {
        return "{\"schemaVersion\":" + schema + ",\"payload\":\"" + payloadText + "\",\"signature\":\"" + signatureText + "\"}";
    };
    EXPECT_EQ(outcome(envelope("2", payload.toBase64(), goodSignature)), "Invalid hosted TFT feed envelope");
    EXPECT_EQ(outcome(envelope("1", "not base64!", goodSignature)), "Invalid hosted TFT feed envelope");
    // The JSON escape becomes a real line break after 20 characters of an otherwise correct
    // signature. A lenient base64 decoder would skip it and verify, so this pins strict decoding.
    EXPECT_EQ(outcome(envelope("1", payload.toBase64(), goodSignature.left(20) + "\\n" + goodSignature.mid(20))),
              "Invalid hosted TFT feed envelope");
    // A key that isn't base64 counts as an envelope error, while the next case decodes cleanly to
    // 16 bytes and gets the key error, since an Ed25519 public key has 32.
    EXPECT_EQ(outcome(good, GameEdition::global, "%%%"), "Invalid hosted TFT feed envelope");
    EXPECT_EQ(outcome(good, GameEdition::global, QByteArray(16, 'k').toBase64()), "The TFT feed public key is invalid");
    // Sixty-four bytes is the right length for an Ed25519 signature, so this one is refused for
    // its content and not its size.
    EXPECT_EQ(outcome(envelope("1", payload.toBase64(), QByteArray(64, 's').toBase64())), "The TFT feed signature is invalid");
    EXPECT_THROW(HostedGameUpdate::decodeAndVerify("{\"schemaVersion\":1}", GameEdition::global), DecodingError);
    // The text is properly signed, so what fails is parsing the payload.
    EXPECT_THROW(HostedGameUpdate::decodeAndVerify(feedEnvelope("not json"), GameEdition::global), DecodingError);
}

TEST(HostedGameFeed, PayloadRulesAndTrustedURLs)
{
    const QString host = "https://" + KestrelynIdentity::websiteHost();
    // Each payload is signed after its change, so the signature holds and the outcome depends on
    // the payload rules alone.
    struct Case {
        const char *name;
        QJsonObject payload;
        GameEdition edition;
        // The exact message shows which rule refused the payload: a bad feed field, a package of
        // another edition, or an APK URL. Port 443 is the https default and passes when written
        // out, but 0443 does not, though it is the same number.
        const char *expected;
    } cases[] = {
        {"valid", payloadJson(), GameEdition::global, "verified"},
        {"valid vietnam", payloadJson(GameEdition::vietnam), GameEdition::vietnam, "verified"},
        {"version code 0", payloadJson(GameEdition::global, 0), GameEdition::global, "Invalid hosted TFT feed"},
        {"no version code", [] { auto p = payloadJson(); auto r = p["release"].toObject(); r.remove("versionCode"); p["release"] = r; return p; }(),
         GameEdition::global, "Invalid hosted TFT feed"},
        {"bad date", [] { auto p = payloadJson(); p["publishedAt"] = "2025-03-01 10:15"; return p; }(), GameEdition::global, "Invalid hosted TFT feed"},
        {"schema 2", [] { auto p = payloadJson(); p["schemaVersion"] = 2; return p; }(), GameEdition::global, "Invalid hosted TFT feed"},
        {"other edition's package", payloadJson(GameEdition::taiwan), GameEdition::global, "Invalid TFT release"},
        {"query", withAPKURL(apkURL(GameEdition::global, "base.apk") + "?x=1"), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"fragment", withAPKURL(apkURL(GameEdition::global, "base.apk") + "#f"), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"port 8443", withAPKURL(apkURL(GameEdition::global, "base.apk", host + ":8443")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"explicit 443", withAPKURL(apkURL(GameEdition::global, "base.apk", host + ":443")), GameEdition::global, "verified"},
        {"http", withAPKURL(apkURL(GameEdition::global, "base.apk", "http://" + KestrelynIdentity::websiteHost())), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"user", withAPKURL(apkURL(GameEdition::global, "base.apk", "https://me@" + KestrelynIdentity::websiteHost())), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"other host", withAPKURL(apkURL(GameEdition::global, "base.apk", "https://cdn.example.com")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"another edition's path", withAPKURL(apkURL(GameEdition::taiwan, "base.apk")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"other file name", withAPKURL(apkURL(GameEdition::global, "split.apk")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        // Spellings a URL parser would normalise to the trusted one, while curl would get the text as written.
        {"upper-case host", withAPKURL(apkURL(GameEdition::global, "base.apk", "https://" + KestrelynIdentity::websiteHost().toUpper())), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"full-width host", withAPKURL(apkURL(GameEdition::global, "base.apk", "https://" + QString(KestrelynIdentity::websiteHost()).replace("k", "\uff4b"))), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"port 0443", withAPKURL(apkURL(GameEdition::global, "base.apk", host + ":0443")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"empty user", withAPKURL(apkURL(GameEdition::global, "base.apk", "https://@" + KestrelynIdentity::websiteHost())), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"escaped name", withAPKURL(apkURL(GameEdition::global, "%62ase.apk")), GameEdition::global, "APK base.apk uses an untrusted URL"},
        {"no url", [] { auto p = withAPKURL(""); auto r = p["release"].toObject(); auto a = r["apks"].toArray(); auto apk = a[0].toObject(); apk.remove("url"); a[0] = apk; r["apks"] = a; p["release"] = r; return p; }(),
         GameEdition::global, "APK base.apk uses an untrusted URL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcome(feedEnvelope(compact(c.payload)), c.edition), c.expected) << c.name;
}

TEST(HostedGameUpdate, IsNewerComparesCodesThenVersions)
{
    GameRelease release;
    release.version = "16.5.0";
    release.versionCode = 121;
    // With nothing known to be installed, a release counts as newer.
    EXPECT_TRUE(HostedGameUpdate::isNewer(release, {}));
    EXPECT_TRUE(HostedGameUpdate::isNewer(release, {QString("16.4.0"), 120, std::nullopt, std::nullopt}));
    // Equal codes settle it: 121 against 121 is not newer, even though 16.5.0 is above 16.4.0.
    EXPECT_FALSE(HostedGameUpdate::isNewer(release, {QString("16.4.0"), 121, std::nullopt, std::nullopt}));
    EXPECT_FALSE(HostedGameUpdate::isNewer(release, {QString("16.6.0"), 122, std::nullopt, std::nullopt}));
    // The installed side has no code, so versions are compared, and equal versions are not newer.
    EXPECT_FALSE(HostedGameUpdate::isNewer(release, {QString("16.5.0"), std::nullopt, std::nullopt, std::nullopt}));
    // A code missing on one side is enough to fall back to versions, so 16.5.0 beats 16.4.0 and
    // the installed code 1 plays no part.
    release.versionCode.reset();
    EXPECT_TRUE(HostedGameUpdate::isNewer(release, {QString("16.4.0"), 1, std::nullopt, std::nullopt}));
}

TEST(HostedGameUpdate, InstalledReleasePrefersWhatIsInstalled)
{
    QTemporaryDir dir;
    const LauncherPaths paths = LauncherPaths::resolve(dir.filePath("root"), dir.filePath("Resources"));
    ReleaseManifest manifest;
    manifest.game.packageName = GameEdition(GameEdition::global).packageName();
    manifest.game.version = "16.4.2";
    manifest.game.versionCode = 120;
    manifest.game.baseSHA256 = QString(64, 'a');
    InstallState state = InstallState::fresh();

    // With no recorded game and no stored feed, the bundled manifest answers, but only for the
    // edition whose package it names.
    EXPECT_EQ(HostedGameUpdate::installedRelease(GameEdition::global, state, paths, manifest), manifest.game);
    EXPECT_FALSE(HostedGameUpdate::installedRelease(GameEdition::taiwan, state, paths, manifest).has_value());

    // A stored feed that verifies takes precedence over the manifest, so the code becomes 121
    // instead of 120.
    writeFile(paths.hostedGameFeed(GameEdition::global), feedEnvelope(compact(payloadJson())));
    const auto hosted = HostedGameUpdate::installedRelease(GameEdition::global, state, paths, manifest);
    ASSERT_TRUE(hosted.has_value());
    EXPECT_EQ(hosted->versionCode, 121);

    // A recorded installation outranks the stored feed, even though the feed's 121 is higher than
    // the recorded 120.
    state.games.insert("global", InstalledGameState::from(manifest.game, QString(64, 'o')));
    EXPECT_EQ(HostedGameUpdate::installedRelease(GameEdition::global, state, paths, manifest), manifest.game);

    writeFile(paths.hostedGameFeed(GameEdition::global), "tampered");
    // The record has to go first, or it would answer and hide how the unreadable feed is handled.
    // Such a feed is passed over without an error and the manifest answers again.
    state.games.clear();
    EXPECT_EQ(HostedGameUpdate::installedRelease(GameEdition::global, state, paths, manifest), manifest.game);
}

TEST(HostedGameUpdate, FreshnessRefusesReplayedAndExpiredFeeds)
{
    const GameEdition edition = GameEdition::taiwan;
    // Feeds go through real signing and decoding, and expiresAt is left out unless given, which
    // also shows that the field is optional.
    const auto feedOf = [&](qint64 code, const char *published, std::optional<QString> expires = std::nullopt) {
        QJsonObject payload = payloadJson(edition, code);
        payload["publishedAt"] = published;
        if (expires)
            payload["expiresAt"] = *expires;
        return HostedGameUpdate::decodeAndVerify(feedEnvelope(compact(payload)), edition);
    };
    const auto freshness = [&](const HostedGameFeed &feed, const std::optional<AcceptedGameRelease> &accepted) -> QString {
        try {
            // A fixed current time keeps the expiry cases independent of the clock.
            HostedGameUpdate::checkFreshness(feed, edition, accepted, *InternetDate::parse("2026-06-01T00:00:00Z"));
            return "fresh";
        } catch (const std::exception &error) {
            return errorDescription(error);
        }
    };
    const QString older = "The Taiwan update information is older than the one already accepted";
    const QString expired = "The Taiwan update information has expired. Check your connection and try again later.";

    QTemporaryDir dir;
    const QString record = dir.filePath("accepted-release.json");
    // A record file that doesn't exist yet means nothing was accepted, not an error.
    EXPECT_FALSE(HostedGameUpdate::loadAcceptedRelease(record).has_value());
    EXPECT_EQ(freshness(feedOf(120, "2026-01-01T00:00:00Z"), std::nullopt), "fresh");
    HostedGameUpdate::recordAcceptedRelease(record, feedOf(121, "2026-02-01T00:00:00Z"));
    // Never lowered: accepting an older feed afterwards leaves the record as it was.
    HostedGameUpdate::recordAcceptedRelease(record, feedOf(119, "2025-12-01T00:00:00Z"));
    const auto accepted = HostedGameUpdate::loadAcceptedRelease(record);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->versionCode, 121);
    EXPECT_EQ(InternetDate::format(accepted->publishedAt), "2026-02-01T00:00:00Z");

    // Measured against the record of code 121 published on 1 February. Neither value may go back:
    // code 120 is refused despite its March date, and 15 January is refused despite the equal
    // code. Equal values pass, so the accepted feed can be read again. With the time set to 1
    // June, an expiry of 1 July passes and 1 May fails.
    struct Case {
        const char *name;
        HostedGameFeed feed;
        QString expected;
    } cases[] = {
        {"the accepted feed itself", feedOf(121, "2026-02-01T00:00:00Z"), "fresh"},
        {"a newer feed", feedOf(122, "2026-03-01T00:00:00Z"), "fresh"},
        {"a lower code replayed", feedOf(120, "2026-03-01T00:00:00Z"), older},
        {"an earlier publication replayed", feedOf(121, "2026-01-15T00:00:00Z"), older},
        {"expiry still ahead", feedOf(122, "2026-03-01T00:00:00Z", "2026-07-01T00:00:00Z"), "fresh"},
        {"past its expiry", feedOf(122, "2026-03-01T00:00:00Z", "2026-05-01T00:00:00Z"), expired},
    };
    for (const auto &c : cases)
        EXPECT_EQ(freshness(c.feed, accepted), c.expected) << c.name;

    // An expiry that is not a date makes the payload invalid, like any other malformed field.
    QJsonObject payload = payloadJson(edition);
    // This is refused while decoding, before any freshness check runs.
    payload["expiresAt"] = "soon";
    EXPECT_EQ(outcome(feedEnvelope(compact(payload)), edition), "Invalid hosted TFT feed");
}
