#include "InstallState.h"

#include "Formatting.h"
#include "JsonReader.h"
#include "LauncherError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
constexpr const char *stageNames[] = {"empty", "downloading", "sdk_installed", "avd_created", "ready"};

InstalledGameState decodeGame(const JsonReader &reader)
{
    return {reader.optionalString("gameVersion"), reader.optionalInteger("gameVersionCode"),
            reader.optionalString("gameBaseSHA256"), reader.optionalString("overlaySHA256")};
}

QJsonObject encodeGame(const InstalledGameState &game)
{
    QJsonObject object;
    if (game.gameVersion)
        object.insert("gameVersion", *game.gameVersion);
    if (game.gameVersionCode)
        object.insert("gameVersionCode", *game.gameVersionCode);
    if (game.gameBaseSHA256)
        object.insert("gameBaseSHA256", *game.gameBaseSHA256);
    if (game.overlaySHA256)
        object.insert("overlaySHA256", *game.overlaySHA256);
    return object;
}
}

QString InstallStage::rawValue() const { return QString::fromLatin1(stageNames[m_value]); }

std::optional<InstallStage> InstallStage::fromRawValue(const QString &text)
{
    for (int i = 0; i < 5; ++i)
        if (text == QLatin1String(stageNames[i]))
            return InstallStage(Value(i));
    return std::nullopt;
}

InstalledGameState InstalledGameState::from(const GameRelease &release, const QString &overlaySHA256)
{
    return {release.version, release.versionCode, release.baseSHA256, overlaySHA256};
}

bool InstalledGameState::matches(const GameRelease &release) const
{
    return gameVersion == release.version && gameBaseSHA256 == release.baseSHA256 && overlaySHA256.has_value();
}

InstallState InstallState::fresh()
{
    InstallState state;
    state.updatedAt = QDateTime::currentDateTimeUtc();
    return state;
}

bool InstallState::isRuntimeReady() const
{
    return schemaVersion == currentSchemaVersion && (stage == InstallStage::avdCreated || stage == InstallStage::ready);
}

bool InstallState::isReady(GameEdition edition, const GameRelease &release) const
{
    if (!isRuntimeReady() || release.packageName != edition.packageName())
        return false;
    const auto entry = games.constFind(edition.id());
    return entry != games.cend() && entry->matches(release);
}

QByteArray InstallState::encode() const
{
    QJsonObject components;
    for (auto it = installedComponents.cbegin(); it != installedComponents.cend(); ++it)
        components.insert(it.key(), it.value());
    QJsonObject gameEntries;
    for (auto it = games.cbegin(); it != games.cend(); ++it)
        gameEntries.insert(it.key(), encodeGame(it.value()));
    // QJsonObject keeps its keys sorted, so the document's keys come out in order.
    const QJsonObject document{
        {"schemaVersion", schemaVersion},
        {"stage", stage.rawValue()},
        {"installedComponents", components},
        {"games", gameEntries},
        {"updatedAt", InternetDate::format(updatedAt)},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

InstallState InstallState::decode(const QByteArray &document)
{
    const JsonReader reader = JsonReader::parse(document);
    InstallState state;
    state.schemaVersion = int(reader.integer("schemaVersion"));
    if (reader.integer("schemaVersion") != 1 && reader.integer("schemaVersion") != 2)
        throw LauncherError::integrity(
            QStringLiteral("Unsupported installation state schema: %1").arg(reader.integer("schemaVersion")));
    const auto stage = InstallStage::fromRawValue(reader.string("stage"));
    if (!stage)
        reader.fail("stage", QStringLiteral("a known installation stage"));
    state.stage = *stage;
    reader.forEachString("installedComponents",
                         [&](const QString &id, const QString &version) { state.installedComponents.insert(id, version); });
    state.updatedAt = reader.date("updatedAt");

    if (state.schemaVersion == 2) {
        reader.forEachChild("games", [&](const QString &edition, const JsonReader &game) {
            state.games.insert(edition, decodeGame(game));
        });
    } else {
        // Before editions existed the one game's fields stood at the top level.
        const InstalledGameState legacy = decodeGame(reader);
        if (state.stage == InstallStage::ready && legacy.gameBaseSHA256)
            state.games.insert(GameEdition(GameEdition::global).id(), legacy);
        state.schemaVersion = currentSchemaVersion;
    }
    return state;
}
