#pragma once

#include <QString>

#include <optional>

struct ReleaseManifest;

// Version, size and resolution texts for the views.
namespace LauncherMetadata {
// "16.4.2-1234567" shows as "16.4.2".
QString gameDisplayVersion(const QString &version);
qint64 totalDownloadBytes(const ReleaseManifest &manifest);
// "1920 × 1080".
QString resolution(int width, int height);
// "36" for system-images/android-36/...; nothing without a system-image component.
std::optional<QString> androidAPILevel(const ReleaseManifest &manifest);
std::optional<QString> componentVersion(const QString &componentID, const ReleaseManifest &manifest);
// In MB or GB, powers of 1000.
QString byteCount(qint64 bytes);
}
