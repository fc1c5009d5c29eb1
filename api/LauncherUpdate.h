#pragma once

#include "Database.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The launcher's update document: the newest launcher version and the page to get it
// from, signed with the operator's Ed25519 key in the same envelope as the game feed.
namespace LauncherUpdate {
struct Release {
    QString version;      // a launcher version, e.g. "1.4.0"
    QString downloadPage; // https URL
    QString publishedAt;  // internet date-time, UTC, no fraction
};

// The payload JSON (sorted keys, compact).
QByteArray payload(const Release &release);
// {"payload": base64, "schemaVersion": 1, "signature": base64}. Throws OperatorError.
QByteArray signedDocument(const Release &release, const QString &privateKeyPemFile);
// Standard Base64 of the raw 32-byte public key of a PEM private key. Throws OperatorError.
QString publicKeyBase64(const QString &privateKeyPemFile);

// Stores the document; refuses a version not above the newest published one. Throws OperatorError.
void publish(Database &database, const Release &release, const QByteArray &document, qint64 nowMS);
std::optional<QByteArray> newest(Database &database);
}
