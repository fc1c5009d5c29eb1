/*
 * Turns the release manifest's JSON into structs and back, and checks the result in a separate
 * step. Decoding settles only the document's shape and field types; the validate methods then
 * apply the rules on hosts, digests, paths, sizes and profiles. ReleaseManifest::validate drives
 * the others and throws at the first broken rule, so later checks can build on earlier ones.
 */
#include "ReleaseManifest.h"

#include "JsonReader.h"
#include "KestrelynIdentity.h"
#include "LauncherError.h"
#include "LauncherMetadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <limits>

namespace {
int checkedInt(const JsonReader &reader, const QString &key)
{
    // The reader yields 64 bits; without the range check 4294967297 would narrow to 1 and pass as
    // a plausible value.
    const qint64 value = reader.integer(key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        reader.fail(key, QStringLiteral("an integer that fits in 32 bits"));
    return int(value);
}

// Used both to test a single profile's id and to compare the whole set, so a new id must be added
// here first.
const QSet<QString> &requiredProfileIDs()
{
    static const QSet<QString> ids{"balanced", "quality", "ultra", "4k"};
    return ids;
}
}

bool isLowerHexDigest(const QString &text)
{
    // A SHA-256 digest is 32 bytes, hence 64 digits. Refusing capitals lets digests be compared as
    // plain strings, as with baseSHA256 below.
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // Whole pieces are compared, so "a/../b" is refused while "a..b" passes.
    const auto pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !pieces.contains(QStringLiteral(".."));
}

void SDKComponent::validate() const
{
    // StrictMode refuses a malformed URL instead of repairing it, and the host must match in full.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") ||
        parsed.host() != KestrelynIdentity::officialSDKHost())
        throw LauncherError::invalidManifest(QStringLiteral("Component ") + id + QStringLiteral(" uses an unofficial URL"));
    if (size < 1 || !isLowerHexDigest(sha256))
        throw LauncherError::invalidManifest(QStringLiteral("Component ") + id + QStringLiteral(" has an invalid size or hash"));
    if (!isSafeRelativePath(archiveRoot) || !isSafeRelativePath(installPath))
        throw LauncherError::invalidManifest(QStringLiteral("Component ") + id + QStringLiteral(" contains an unsafe path"));
}

namespace {
// Sizes add up without overflow and leave room to double the total (the game's free-space demand).
constexpr qint64 sizeBudget = std::numeric_limits<qint64>::max() / 4;

bool addSize(qint64 &total, qint64 size)
{
    // On overflow the builtin still stores the wrapped sum in total, so a caller must drop total
    // once this returns false.
    return size >= 0 && !__builtin_add_overflow(total, size, &total) && total <= sizeBudget;
}
}

SDKComponent SDKComponent::decode(const JsonReader &reader)
{
    // Values go to members by position, so this order has to follow the struct's declaration;
    // swapped strings would still compile.
    return {reader.string("id"), reader.string("version"), reader.string("url"), reader.integer("size"),
            reader.string("sha256"), reader.string("archiveRoot"), reader.string("installPath")};
}

GameAPK GameAPK::decode(const JsonReader &reader)
{
    return {reader.string("name"), reader.integer("size"), reader.string("sha256"), reader.optionalString("url")};
}

void GameRelease::validate(GameEdition edition) const
{
    QSet<QString> names;
    for (const auto &apk : apks)
        names.insert(apk.name);
    // The conditions run left to right: isEmpty comes before front, which is undefined on an empty
    // list. Two APKs of the same name leave one entry in names, so the size comparison fails.
    const bool valid = packageName == edition.packageName() && !version.isEmpty() && isLowerHexDigest(baseSHA256) &&
                       !apks.isEmpty() && apks.size() <= 32 && names.size() == apks.size() &&
                       apks.front().name == QLatin1String("base.apk") && apks.front().sha256 == baseSHA256;
    if (!valid)
        throw LauncherError::invalidManifest(QStringLiteral("Invalid TFT release"));
    // \A and \z: `$` would also match before a final line feed.
    static const QRegularExpression apkName(QStringLiteral("\\A[A-Za-z0-9._-]+[.]apk\\z"));
    for (const auto &apk : apks)
        if (!apkName.match(apk.name).hasMatch() || apk.size < 1 || !isLowerHexDigest(apk.sha256))
            throw LauncherError::invalidManifest(QStringLiteral("Invalid APK description for ") + apk.name);
    // The sum itself is not used; the loop proves that it stays within sizeBudget, which
    // totalAPKBytes depends on.
    qint64 total = 0;
    for (const auto &apk : apks)
        if (!addSize(total, apk.size))
            throw LauncherError::invalidManifest(QStringLiteral("Invalid TFT release"));
}

qint64 GameRelease::totalAPKBytes() const
{
    // Plain addition is enough only after validate has bounded the sum; no APKs give 0.
    qint64 total = 0;
    for (const auto &apk : apks)
        total += apk.size;
    return total;
}

GameRelease GameRelease::decode(const JsonReader &reader)
{
    GameRelease release{reader.string("packageName"), reader.string("version"), reader.optionalInteger("versionCode"),
                        reader.string("baseSHA256"), {}};
    // APKs keep the order in which the reader yields them, because validate expects base.apk at
    // the front.
    reader.forEachObject("apks", [&](const JsonReader &apk) { release.apks.append(GameAPK::decode(apk)); });
    return release;
}

void LaunchProfile::validate() const
{
    // The limits are inclusive: 1280 by 720 at density 120 passes, a width of 1279 does not.
    // Memory is a fixed value, so 8192 fails as well.
    if (!requiredProfileIDs().contains(id) || width < 1280 || height < 720 || density < 120 || density > 640 ||
        memoryMB != 6144)
        throw LauncherError::invalidManifest(QStringLiteral("Invalid profile ") + id);
}

QString LaunchProfile::displaySize() const { return QStringLiteral("%1x%2").arg(width).arg(height); }
QString LaunchProfile::displayResolution() const { return LauncherMetadata::resolution(width, height); }

LaunchProfile LaunchProfile::decode(const JsonReader &reader)
{
    return {reader.string("id"),         reader.string("title"),          checkedInt(reader, "width"),
            checkedInt(reader, "height"), checkedInt(reader, "density"), checkedInt(reader, "memoryMB")};
}

void ReleaseManifest::validate() const
{
    if (schemaVersion != 1)
        throw LauncherError::invalidManifest(QStringLiteral("Unsupported release manifest schema: %1").arg(schemaVersion));
    if (minimumFreeBytes < minimumAllowedFreeBytes)
        throw LauncherError::invalidManifest(QStringLiteral("Invalid minimum disk space"));
    QSet<QString> componentIDs, profileIDs;
    for (const auto &component : components)
        componentIDs.insert(component.id);
    for (const auto &profile : profiles)
        profileIDs.insert(profile.id);
    // With duplicates ruled out here, the equal id sets demanded further down mean exactly one
    // profile for each required id.
    if (componentIDs.size() != components.size() || profileIDs.size() != profiles.size())
        throw LauncherError::invalidManifest(QStringLiteral("Duplicate identifiers"));
    for (const auto &component : components)
        component.validate();
    // Has to come before the total, since it bounds the APK sizes that totalAPKBytes adds
    // unchecked.
    game.validate(GameEdition::global);
    // Every byte to download, counted once more for the game's disk-space check, must stay a count.
    qint64 total = game.totalAPKBytes();
    for (const auto &component : components)
        if (!addSize(total, component.size))
            throw LauncherError::invalidManifest(QStringLiteral("Invalid release sizes"));
    // Equality works both ways: an unknown fifth id fails here just as a missing one does.
    if (profileIDs != requiredProfileIDs())
        throw LauncherError::invalidManifest(QStringLiteral("Required profiles are missing"));
    for (const auto &profile : profiles)
        profile.validate();
}

ReleaseManifest ReleaseManifest::decode(const QByteArray &document)
{
    const JsonReader reader = JsonReader::parse(document);
    ReleaseManifest manifest;
    manifest.schemaVersion = checkedInt(reader, "schemaVersion");
    // Stays 64-bit: even the lowest accepted value, 10737418240, is beyond a 32-bit int.
    manifest.minimumFreeBytes = reader.integer("minimumFreeBytes");
    reader.forEachObject("components", [&](const JsonReader &c) { manifest.components.append(SDKComponent::decode(c)); });
    manifest.game = GameRelease::decode(reader.child("game"));
    reader.forEachObject("profiles", [&](const JsonReader &p) { manifest.profiles.append(LaunchProfile::decode(p)); });
    // The result is not validated yet; loadManifest calls validate before handing it out.
    return manifest;
}

QByteArray ReleaseManifest::encode() const
{
    QJsonArray componentArray, profileArray, apkArray;
    for (const auto &c : components)
        componentArray.append(QJsonObject{{"id", c.id}, {"version", c.version}, {"url", c.url}, {"size", c.size},
                                          {"sha256", c.sha256}, {"archiveRoot", c.archiveRoot}, {"installPath", c.installPath}});
    for (const auto &p : profiles)
        profileArray.append(QJsonObject{{"id", p.id}, {"title", p.title}, {"width", p.width}, {"height", p.height},
                                        {"density", p.density}, {"memoryMB", p.memoryMB}});
    for (const auto &apk : game.apks) {
        QJsonObject entry{{"name", apk.name}, {"size", apk.size}, {"sha256", apk.sha256}};
        // An absent url leaves the key out rather than writing null, so decoding gives an empty
        // optional again.
        if (apk.url)
            entry.insert("url", *apk.url);
        apkArray.append(entry);
    }
    QJsonObject gameObject{{"packageName", game.packageName}, {"version", game.version}, {"baseSHA256", game.baseSHA256},
                           {"apks", apkArray}};
    if (game.versionCode)
        gameObject.insert("versionCode", *game.versionCode);
    // QJsonObject keeps its keys sorted, so the order of insertion does not affect the text.
    return QJsonDocument(QJsonObject{{"schemaVersion", schemaVersion},
                                     {"minimumFreeBytes", minimumFreeBytes},
                                     {"components", componentArray},
                                     {"game", gameObject},
                                     {"profiles", profileArray}})
        .toJson(QJsonDocument::Indented);
}
