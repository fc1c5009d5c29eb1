// The signed game feed. The first input byte picks the edition and what the rest is:
//   0  a whole feed document (envelope, Base64, signature, then the payload) checked with
//      a test key;
//   1  a payload, which the target signs with that test key so the payload JSON, its
//      validation and the trusted-URL rule are reached past the signature;
//   2  an APK address for the trusted-URL rule alone.
// Every feed that is accepted may only name APK addresses under the edition's release
// folder on the update host.
#include "QtFuzzSupport.h"
#include "HostedGameUpdate.h"
#include "KestrelynIdentity.h"

#include <QUrl>

#include <openssl/evp.h>

#include <array>
#include <exception>
#include <memory>

namespace {

// A fixed test key; the product's key is not involved.
constexpr std::array<unsigned char, 32> kTestSeed = {
    0x4b, 0x65, 0x73, 0x74, 0x72, 0x65, 0x6c, 0x79, 0x6e, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b,
    0x65, 0x79, 0x20, 0x6f, 0x6e, 0x6c, 0x79, 0x20, 0x66, 0x6f, 0x72, 0x20, 0x74, 0x65, 0x73, 0x74};

EVP_PKEY* testKey()
{
    static EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kTestSeed.data(), kTestSeed.size());
    return key;
}

QString testPublicKeyBase64()
{
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(testKey(), raw.data(), &length) != 1)
        fuzzsupport::violated("cannot derive the test public key");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(length)).toBase64());
}

QByteArray sign(const QByteArray& message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, testKey()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.constData()),
                       std::size_t(message.size())) != 1)
        fuzzsupport::violated("cannot sign with the test key");
    return QByteArray(reinterpret_cast<const char*>(signature.data()), qsizetype(length));
}

GameEdition editionFrom(std::uint8_t selector)
{
    const auto& editions = GameEdition::allCases();
    return editions[selector % editions.size()];
}

// Where an accepted APK address may point, checked independently of the rule itself:
// the update host over https, inside this edition's release folder, with no segment
// that climbs out of it.
void checkAcceptedURL(const QString& text, GameEdition edition)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString path = url.path(QUrl::FullyDecoded);
    const QString folder = edition.updatePath() + QStringLiteral("/releases/");
    if (url.scheme() != QLatin1String("https") || url.host() != KestrelynIdentity::gameUpdateURL().host() ||
        !path.startsWith(folder) || path.contains(QLatin1String("/../")) || path.contains(QLatin1String("/./")) ||
        path.endsWith(QLatin1String("/..")) || path.contains(QLatin1Char('\\')))
        fuzzsupport::violated("an accepted feed names an APK outside the edition's release folder");
}

void checkAcceptedFeed(const HostedGameFeed& feed, GameEdition edition)
{
    for (const GameAPK& apk : feed.release.apks) {
        if (!apk.url)
            fuzzsupport::violated("an accepted feed has an APK without an address");
        checkAcceptedURL(*apk.url, edition);
    }
}

void verifyDocument(const QByteArray& document, GameEdition edition)
{
    try {
        checkAcceptedFeed(HostedGameUpdate::decodeAndVerify(document, edition, testPublicKeyBase64()), edition);
    } catch (const std::exception& error) {
        fuzzsupport::rejected(error);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceQt();
    return testKey() != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    const GameEdition edition = editionFrom(selector >> 2);
    const QByteArray rest = fuzzsupport::bytes(data + 1, size - 1);
    switch (selector & 3) {
    case 0:
        verifyDocument(rest, edition);
        break;
    case 1:
        verifyDocument("{\"schemaVersion\":1,\"payload\":\"" + rest.toBase64() + "\",\"signature\":\"" +
                           sign(rest).toBase64() + "\"}",
                       edition);
        break;
    default: {
        GameRelease release;
        release.baseSHA256 = QString(64, QLatin1Char('d'));
        GameAPK apk;
        apk.name = QStringLiteral("base.apk");
        const QString text = QString::fromUtf8(rest);
        if (HostedGameUpdate::isTrustedURL(text, release, apk, edition))
            checkAcceptedURL(text, edition);
        break;
    }
    }
    return 0;
}
