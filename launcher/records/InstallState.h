#pragma once

#include "GameOptions.h"
#include "ReleaseManifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// How far the shared runtime installation got, in order.
class InstallStage {
public:
    enum Value { empty, downloading, sdkInstalled, avdCreated, ready };
    constexpr InstallStage(Value value = empty) : m_value(value) {}
    constexpr operator Value() const { return m_value; }
    QString rawValue() const;
    static std::optional<InstallStage> fromRawValue(const QString &text);

private:
    Value m_value;
};

struct InstalledGameState {
    std::optional<QString> gameVersion;
    std::optional<qint64> gameVersionCode;
    std::optional<QString> gameBaseSHA256;
    std::optional<QString> overlaySHA256;
    bool operator==(const InstalledGameState &) const = default;

    static InstalledGameState from(const GameRelease &release, const QString &overlaySHA256);
    // Version and base digest equal the release's and an overlay is recorded; the version code is not compared.
    bool matches(const GameRelease &release) const;
};

// The persisted record of what is installed ("install-state.json").
class InstallState {
public:
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    InstallStage stage = InstallStage::empty;
    QMap<QString, QString> installedComponents;
    QMap<QString, InstalledGameState> games; // keyed by edition id
    QDateTime updatedAt;

    bool operator==(const InstallState &) const = default;

    // Schema 2, stage empty, nothing installed, updated now.
    static InstallState fresh();

    bool isRuntimeReady() const;
    bool isReady(GameEdition edition, const GameRelease &release) const;

    // Sorted keys, indented, "/" unescaped, dates in ISO 8601.
    QByteArray encode() const;
    // Reads schema 2, and schema 1 (game fields at the top level) into schema 2.
    // Throws DecodingError, or LauncherError::integrity for an unsupported schema.
    static InstallState decode(const QByteArray &document);
};
