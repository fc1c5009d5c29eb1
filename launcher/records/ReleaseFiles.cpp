// Reading and writing the release manifest and the install state.
#include "ReleaseFiles.h"

#include "InstallState.h"
#include "LauncherError.h"
#include "ReleaseManifest.h"
#include "SystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SystemServices {
ReleaseManifest loadManifest(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("Could not read %1: %2").arg(QFileInfo(file).fileName(), input.errorString()));
    ReleaseManifest manifest = ReleaseManifest::decode(input.readAll());
    manifest.validate();
    return manifest;
}

InstallState loadState(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return InstallState::fresh();
    try {
        InstallState state = InstallState::decode(input.readAll());
        if (state.schemaVersion != InstallState::currentSchemaVersion)
            return InstallState::fresh();
        return state;
    } catch (const std::exception &) {
        // A broken or foreign state file is a fresh installation; the next save replaces it.
        return InstallState::fresh();
    }
}

void saveState(const InstallState &state, const QString &file)
{
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent))
        throw SystemError(QStringLiteral("Could not create the folder ") + parent);
    InstallState saved = state;
    saved.updatedAt = QDateTime::currentDateTimeUtc();
    // QSaveFile writes a temporary file beside the target, flushes it and renames it over.
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly))
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(QFileInfo(file).fileName(), output.errorString()));
    output.write(saved.encode());
    if (!output.commit())
        throw SystemError(QStringLiteral("Could not write %1: %2").arg(QFileInfo(file).fileName(), output.errorString()));
}
}
