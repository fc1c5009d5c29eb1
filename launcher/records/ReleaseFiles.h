#pragma once

#include <QString>

class InstallState;
struct ReleaseManifest;

// Reading and writing the release manifest and the install state on disk.
namespace SystemServices {
// Loads and validates the manifest. Throws SystemError, DecodingError or LauncherError.
ReleaseManifest loadManifest(const QString &file);
// A missing file reads as a fresh state.
InstallState loadState(const QString &file);
// Atomic replace. Throws SystemError.
void saveState(const InstallState &state, const QString &file);
}
