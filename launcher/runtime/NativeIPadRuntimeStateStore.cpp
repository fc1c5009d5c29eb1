/*
 * Saves the chosen application as a JSON file and restores it after checking that it is still the
 * same one. Saving stores a bookmark beside the descriptor; loading resolves the bookmark and
 * compares the place it leads to with the descriptor's location. Loading reports an absent file as
 * missing and turns read, decode and bookmark failures into an invalid result with a message for
 * the user. Saving and removing can throw instead.
 */
#include "NativeIPadRuntimeStateStore.h"

#include "Bookmark.h"
#include "FileOperations.h"
#include "JsonReader.h"
#include "LauncherError.h"
#include "NativeIPadLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString invalidStateMessage = QStringLiteral("The saved Native iPad state is invalid. Choose the app again.");
const QString staleMessage = QStringLiteral("The saved application bookmark is stale. Choose the app again.");
const QString movedMessage = QStringLiteral("The saved application location changed. Choose the app again.");

// The state as written: ISO 8601 dates in UTC without fractions of a second.
QString isoDate(const QDateTime &time) { return time.toUTC().toString(Qt::ISODate); }

NativeIPadRuntimeState decode(const QByteArray &data)
{
    const JsonReader reader = JsonReader::parse(data);
    NativeIPadRuntimeState state;
    const qint64 schema = reader.integer(QStringLiteral("schemaVersion"));
    // Clamping keeps a huge number from turning into a plausible version: a plain cast would
    // narrow 4294967297 to 1, while this gives 2147483647.
    state.schemaVersion = int(std::clamp<qint64>(schema, INT_MIN, INT_MAX));
    if (state.schemaVersion != NativeIPadRuntimeState::currentSchemaVersion)
        return state; // the caller reports the foreign schema before anything else is read
    const QByteArray bookmark = reader.string(QStringLiteral("bookmark")).toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(bookmark, QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding refuses a damaged bookmark instead of skipping bad characters. The next
    // statement reads the decoded value, so fail() must not return.
    if (!decoded)
        reader.fail(QStringLiteral("bookmark"), QStringLiteral("Base64 data"));
    state.bookmark = *decoded;
    state.descriptor = NativeIPadAppDescriptor::fromJson(reader.child(QStringLiteral("descriptor")));
    state.lastValidatedAt = reader.date(QStringLiteral("lastValidatedAt"));
    state.lastError = reader.optionalString(QStringLiteral("lastError"));
    if (reader.string(QStringLiteral("sourceKind")) !=
        sourceKindRawValue(NativeIPadRuntimeSourceKind::userSelectedApplicationBundle))
        reader.fail(QStringLiteral("sourceKind"), QStringLiteral("a source kind"));
    return state;
}

bool fileExists(const QString &path)
{
    // lstat does not follow links, so a dangling link counts as existing: load() calls it invalid
    // rather than missing, and reset() removes the link itself. A path that cannot be examined
    // counts as absent.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}
}

// The argument is ignored because one kind is supported; decode() accepts just this text.
QString sourceKindRawValue(NativeIPadRuntimeSourceKind)
{
    return QStringLiteral("user-selected-application-bundle");
}

NativeIPadBookmarking NativeIPadBookmarking::system()
{
    const std::shared_ptr<const Bookmarking> platform = makeSystemBookmarking();
    // Both functions hold a share of the platform object, which therefore lives as long as either
    // of them.
    return {
        [platform](const QUrl &url) { return platform->create(url.toLocalFile()); },
        [platform](const QByteArray &data) {
            const BookmarkResolution resolution = platform->resolve(data);
            return std::pair<QUrl, bool>(NativeIPadLocations::fileURL(resolution.path), resolution.stale);
        },
    };
}

NativeIPadRuntimeStateStore::NativeIPadRuntimeStateStore(QString stateFile, NativeIPadBookmarking bookmarking)
    : m_stateFile(std::move(stateFile)), m_bookmarking(std::move(bookmarking))
{
}

NativeIPadRuntimeStateLoadResult NativeIPadRuntimeStateStore::load() const
{
    if (!fileExists(m_stateFile))
        return NativeIPadRuntimeStateLoadResult::missing();

    NativeIPadRuntimeState state;
    try {
        QFile file(m_stateFile);
        const QFileInfo info(m_stateFile);
        // A directory or an oversized file is refused before anything is read.
        if (!info.isFile() || info.size() > maximumFileSize || !file.open(QIODevice::ReadOnly))
            return NativeIPadRuntimeStateLoadResult::invalid(invalidStateMessage);
        // The file may grow after the size check, so the read is bounded as well.
        state = decode(file.read(maximumFileSize + 1));
    } catch (const std::exception &) {
        return NativeIPadRuntimeStateLoadResult::invalid(invalidStateMessage);
    }
    // For a foreign schema decode() filled in nothing but the version, so this test must come
    // before the bookmark or descriptor is used.
    if (state.schemaVersion != NativeIPadRuntimeState::currentSchemaVersion)
        return NativeIPadRuntimeStateLoadResult::invalid(QStringLiteral("Unsupported Native iPad state schema: ") +
                                                          QString::number(state.schemaVersion));

    std::pair<QUrl, bool> resolved;
    try {
        resolved = m_bookmarking.resolve(state.bookmark);
    } catch (const std::exception &) {
        return NativeIPadRuntimeStateLoadResult::invalid(invalidStateMessage);
    }
    // The second value is the stale flag; a stale bookmark is refused even though it led to a
    // location.
    if (resolved.second)
        return NativeIPadRuntimeStateLoadResult::invalid(staleMessage);

    // A bookmark may lead to a place other than the one that was validated. Links are resolved
    // first, so that a different spelling of the same location does not count as a move.
    const QUrl location = NativeIPadLocations::resolvedFileURL(resolved.first);
    if (location != state.descriptor.canonicalURL)
        return NativeIPadRuntimeStateLoadResult::invalid(movedMessage);
    NativeIPadRuntimeStateLoadResult result;
    result.kind = NativeIPadRuntimeStateLoadResult::Kind::loaded;
    result.state = std::move(state);
    result.url = location;
    return result;
}

void NativeIPadRuntimeStateStore::save(const NativeIPadAppDescriptor &descriptor, const std::optional<QString> &lastError,
                                       const QDateTime &validatedAt, NativeIPadRuntimeSourceKind sourceKind) const
{
    // Created before anything is written, so a failure here leaves an earlier state file
    // untouched. It uses the same location that load() compares with later.
    const QByteArray bookmark = m_bookmarking.create(descriptor.canonicalURL);

    QJsonObject object;
    object.insert(QStringLiteral("schemaVersion"), NativeIPadRuntimeState::currentSchemaVersion);
    object.insert(QStringLiteral("bookmark"), QString::fromLatin1(bookmark.toBase64()));
    object.insert(QStringLiteral("descriptor"), descriptor.toJson());
    object.insert(QStringLiteral("lastValidatedAt"), isoDate(validatedAt));
    // Without an error the key is left out, which decode() reads as an optional value.
    if (lastError)
        object.insert(QStringLiteral("lastError"), *lastError);
    object.insert(QStringLiteral("sourceKind"), sourceKindRawValue(sourceKind));

    // The folder may not exist on the first save and has to be there before the file is written.
    FileOperations::createDirectory(QFileInfo(m_stateFile).path());
    // QJsonObject keeps its keys sorted and leaves "/" unescaped.
    FileOperations::writeAtomically(m_stateFile, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void NativeIPadRuntimeStateStore::reset() const
{
    if (!fileExists(m_stateFile))
        return;
    // The file may vanish between the check and the removal; that already is the wanted result, so
    // ENOENT is not an error.
    if (::unlink(QFile::encodeName(m_stateFile).constData()) != 0 && errno != ENOENT)
        throw SystemError::fromErrno(QStringLiteral("Could not remove ") + m_stateFile, errno);
}
