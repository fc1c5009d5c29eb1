#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures made with the openssl command line, an implementation apart from the
// launcher's verifier, for the documents the simulator's feed host serves.
namespace FeedSigning {
// The 64-byte signature of `message` with the PEM private key; throws std::runtime_error when
// openssl cannot sign.
QByteArray sign(const QByteArray &message, const QString &privateKeyPem);
// A signed feed envelope: {"schemaVersion": 1, "payload": <Base64>, "signature": <Base64>}.
QByteArray envelope(const QByteArray &payload, const QString &privateKeyPem);
}
