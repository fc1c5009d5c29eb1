#pragma once

#include "NativeIPadAppDescriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

enum class NativeIPadRuntimeSourceKind { userSelectedApplicationBundle };

QString sourceKindRawValue(NativeIPadRuntimeSourceKind kind);

// The remembered iPad application: the content of the state file.
struct NativeIPadRuntimeState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    QByteArray bookmark;
    NativeIPadAppDescriptor descriptor;
    QDateTime lastValidatedAt;
    std::optional<QString> lastError; // already shortened for display
    NativeIPadRuntimeSourceKind sourceKind = NativeIPadRuntimeSourceKind::userSelectedApplicationBundle;

    bool operator==(const NativeIPadRuntimeState &) const = default;
};

struct NativeIPadRuntimeStateLoadResult {
    enum class Kind { loaded, invalid, missing };
    Kind kind = Kind::missing;
    NativeIPadRuntimeState state; // when loaded
    QUrl url;                     // when loaded: where the bookmark leads, resolved
    QString message;              // when invalid

    static NativeIPadRuntimeStateLoadResult missing() { return {}; }
    static NativeIPadRuntimeStateLoadResult invalid(QString message)
    {
        return {Kind::invalid, {}, {}, std::move(message)};
    }
};

// Creates and resolves bookmarks of application bundles; both may throw.
struct NativeIPadBookmarking {
    std::function<QByteArray(const QUrl &)> create;
    // The location the bookmark leads to and whether it is stale.
    std::function<std::pair<QUrl, bool>(const QByteArray &)> resolve;

    // The host's bookmarks (the platform layer).
    static NativeIPadBookmarking system();
};

// Reads and writes the remembered application, atomically, as pretty-printed JSON with
// sorted keys and ISO 8601 dates.
class NativeIPadRuntimeStateStore {
public:
    // The state file is a few kilobytes; a larger one is refused unread.
    static constexpr qint64 maximumFileSize = 1 << 20;

    explicit NativeIPadRuntimeStateStore(QString stateFile, NativeIPadBookmarking bookmarking = NativeIPadBookmarking::system());

    QString stateFile() const { return m_stateFile; }

    NativeIPadRuntimeStateLoadResult load() const;
    // Throws when the bookmark cannot be created or the file cannot be written; then the
    // file is left as it was.
    void save(const NativeIPadAppDescriptor &descriptor, const std::optional<QString> &lastError, const QDateTime &validatedAt,
              NativeIPadRuntimeSourceKind sourceKind = NativeIPadRuntimeSourceKind::userSelectedApplicationBundle) const;
    // Removes the file; a missing file is not an error.
    void reset() const;

private:
    QString m_stateFile;
    NativeIPadBookmarking m_bookmarking;
};
