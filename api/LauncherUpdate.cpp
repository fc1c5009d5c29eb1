/*
 * Builds the signed launcher update document and keeps the published ones in launcher_releases.
 * signedDocument() checks the release, loads the operator's key, signs the payload bytes and wraps
 * both in a JSON envelope; publicKeyBase64() gives the matching public key from the same key file.
 * publish() stores a finished document under its version, and newest() picks the one with the
 * highest version. Signing needs no database, and publishing needs no key.
 */
#include "LauncherUpdate.h"

#include "EventSchema.h"
#include "OperatorError.h"
#include "VersionOrder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace LauncherUpdate {
namespace {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The returned key frees itself. An unreadable file and a file holding some other kind of key both
// end in OperatorError, so callers never get a null key.
Key loadKey(const QString &file)
{
    QFile pem(file);
    if (!pem.open(QIODevice::ReadOnly))
        throw OperatorError(QStringLiteral("Cannot read the signing key %1: %2").arg(file, pem.errorString()));
    const QByteArray text = pem.read(64 * 1024);
    // The memory BIO reads straight from text without copying it, so text must be declared first
    // and stay unchanged until the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.constData(), int(text.size())), BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw OperatorError(QStringLiteral("%1 is not an Ed25519 private key in PEM form").arg(file));
    return key;
}

// Runs before the key file is opened, so a bad version or page is reported without touching the
// key.
void check(const Release &release)
{
    if (!EventSchema::isLauncherVersion(release.version))
        throw OperatorError(QStringLiteral("Not a launcher version: ") + release.version);
    const QUrl page(release.downloadPage, QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty() ||
        !page.userName().isEmpty() || !page.password().isEmpty() || release.downloadPage.size() > 2048)
        throw OperatorError(QStringLiteral("The download page must be an https URL without a user name"));
}
}

QByteArray payload(const Release &release)
{
    // QJsonObject orders its keys itself, so the output starts with downloadPage whatever order is
    // written here.
    const QJsonObject object{{QStringLiteral("schemaVersion"), 1},
                             {QStringLiteral("publishedAt"), release.publishedAt},
                             {QStringLiteral("version"), release.version},
                             {QStringLiteral("downloadPage"), release.downloadPage}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray signedDocument(const Release &release, const QString &privateKeyPemFile)
{
    check(release);
    const Key key = loadKey(privateKeyPemFile);
    // These exact bytes are both signed and embedded below. A reader can verify the decoded
    // payload as it stands, without having to rebuild the same JSON.
    const QByteArray message = payload(release);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named, and it signs the whole message in one
    // call. length goes in as the buffer's size and comes back as the bytes written, which must be
    // 64.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) != 1 ||
        length != 64)
        throw OperatorError(QStringLiteral("Signing the update document failed"));
    const QJsonObject envelope{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("payload"), QString::fromLatin1(message.toBase64())},
        {QStringLiteral("signature"), QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), 64).toBase64())}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QString publicKeyBase64(const QString &privateKeyPemFile)
{
    const Key key = loadKey(privateKeyPemFile);
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != 32)
        throw OperatorError(QStringLiteral("Cannot read the public key"));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), 32).toBase64());
}

// The document is stored as given and not compared with the release, so the caller must pass the
// one made from this same release.
void publish(Database &database, const Release &release, const QByteArray &document, qint64 nowMS)
{
    Transaction transaction(database);
    QSqlQuery versions = database.run(QStringLiteral("SELECT version FROM launcher_releases"));
    // The new version must be above each stored one; an equal version is refused too. A refusal
    // throws before anything is inserted.
    while (versions.next())
        if (VersionOrder::compare(release.version, versions.value(0).toString()) <= 0)
            throw OperatorError(QStringLiteral("Version %1 is not above the published %2")
                                    .arg(release.version, versions.value(0).toString()));
    database.run(QStringLiteral("INSERT INTO launcher_releases (version, published_at, document) VALUES (?, ?, ?)"),
                 {release.version, nowMS, QString::fromUtf8(document)});
    transaction.commit();
}

std::optional<QByteArray> newest(Database &database)
{
    // Versions are compared in code because text order would mislead: as text, "1.10.0" sorts
    // before "1.9.0".
    QSqlQuery query = database.run(QStringLiteral("SELECT version, document FROM launcher_releases"));
    std::optional<std::pair<QString, QByteArray>> best;
    while (query.next())
        if (!best || VersionOrder::compare(query.value(0).toString(), best->first) > 0)
            best = std::pair{query.value(0).toString(), query.value(1).toString().toUtf8()};
    // An empty table gives no document, which is not an error.
    if (!best)
        return std::nullopt;
    return best->second;
}
}
