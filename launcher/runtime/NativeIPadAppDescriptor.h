#pragma once

#include "JsonReader.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How a validated application is signed, in the order the checks decide it.
enum class NativeIPadSignatureKind { adHoc, developerID, appStore, appleDevelopment, otherValid };

QString signatureKindRawValue(NativeIPadSignatureKind kind);
std::optional<NativeIPadSignatureKind> signatureKindFromRawValue(const QString &raw);

// The iPad application the user chose, as validation found it: what the launcher keeps,
// shows and launches.
struct NativeIPadAppDescriptor {
    QString bundleIdentifier;
    QString displayName;
    std::optional<QString> shortVersion;
    std::optional<QString> buildVersion;
    QString executableName;
    QStringList architectures; // distinct, ascending
    NativeIPadSignatureKind signatureKind = NativeIPadSignatureKind::otherValid;
    QUrl canonicalURL; // file URL, standardised with symbolic links resolved

    bool operator==(const NativeIPadAppDescriptor &) const = default;

    // Keys in field order; absent versions left out; the URL as its absolute string.
    QJsonObject toJson() const;
    // Throws DecodingError for a missing or mistyped field.
    static NativeIPadAppDescriptor fromJson(const JsonReader &reader);
};
