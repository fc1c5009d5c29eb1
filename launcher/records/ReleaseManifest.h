#pragma once

#include "GameOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class JsonReader;

struct SDKComponent {
    QString id;
    QString version;
    QString url;
    qint64 size = 0;
    QString sha256;
    QString archiveRoot;
    QString installPath;
    bool operator==(const SDKComponent &) const = default;

    // Throws LauncherError::invalidManifest with the first problem found.
    void validate() const;
    static SDKComponent decode(const JsonReader &reader);
};

struct GameAPK {
    QString name;
    qint64 size = 0;
    QString sha256;
    std::optional<QString> url;
    bool operator==(const GameAPK &) const = default;
    static GameAPK decode(const JsonReader &reader);
};

struct GameRelease {
    QString packageName;
    QString version;
    std::optional<qint64> versionCode;
    QString baseSHA256;
    QList<GameAPK> apks;
    bool operator==(const GameRelease &) const = default;

    // Throws LauncherError::invalidManifest ("Invalid TFT release", "Invalid APK description for ...").
    void validate(GameEdition edition = GameEdition::global) const;
    qint64 totalAPKBytes() const;
    static GameRelease decode(const JsonReader &reader);
};

struct LaunchProfile {
    QString id;
    QString title;
    int width = 0;
    int height = 0;
    int density = 0;
    int memoryMB = 0;
    bool operator==(const LaunchProfile &) const = default;

    void validate() const;
    // "1920x1080", the emulator's skin name.
    QString displaySize() const;
    // "1920 × 1080".
    QString displayResolution() const;
    static LaunchProfile decode(const JsonReader &reader);
};

// The release manifest shipped in the bundle: pinned SDK components, the shipped
// game release and the display profiles.
struct ReleaseManifest {
    int schemaVersion = 1;
    qint64 minimumFreeBytes = 0;
    QList<SDKComponent> components;
    GameRelease game;
    QList<LaunchProfile> profiles;
    bool operator==(const ReleaseManifest &) const = default;

    static constexpr qint64 minimumAllowedFreeBytes = 10737418240LL;

    void validate() const;
    // The document form, keys sorted.
    QByteArray encode() const;
    // Throws DecodingError for a document that does not have the manifest's shape.
    static ReleaseManifest decode(const QByteArray &document);
};

bool isLowerHexDigest(const QString &text);
// Non-empty, not absolute, with no ".." piece.
bool isSafeRelativePath(const QString &path);
