/*
 * Signs bytes by running the openssl program on files in a temporary directory, and wraps payload
 * and signature in a JSON envelope. The signature covers the raw payload, not its Base64 text, so
 * a reader has to decode the payload before verifying it.
 */
#include "FeedSigning.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace FeedSigning {
QByteArray sign(const QByteArray &message, const QString &privateKeyPem)
{
    QTemporaryDir dir;
    QFile input(dir.filePath(QStringLiteral("message")));
    if (!dir.isValid() || !input.open(QIODevice::WriteOnly) || input.write(message) != message.size())
        throw std::runtime_error("cannot write the message to sign in " + dir.path().toStdString());
    // Closing flushes the message to disk before openssl reads it.
    input.close();
    QProcess openssl;
    // -rawin hands over the message itself rather than a digest of it, as Ed25519 signing needs.
    openssl.start(QStringLiteral("openssl"), {"pkeyutl", "-sign", "-rawin", "-inkey", privateKeyPem, "-in", input.fileName(),
                                              "-out", dir.filePath(QStringLiteral("signature"))});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not sign with " + privateKeyPem.toStdString() + ": " +
                                 openssl.readAllStandardError().toStdString());
    QFile signature(dir.filePath(QStringLiteral("signature")));
    if (!signature.open(QIODevice::ReadOnly))
        throw std::runtime_error("openssl wrote no signature");
    return signature.readAll();
}

QByteArray envelope(const QByteArray &payload, const QString &privateKeyPem)
{
    // Base64 contains no quotes or backslashes, so plain concatenation gives valid JSON.
    return "{\"schemaVersion\": 1, \"payload\": \"" + payload.toBase64() + "\", \"signature\": \"" +
           sign(payload, privateKeyPem).toBase64() + "\"}";
}
}
