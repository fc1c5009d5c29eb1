#include "LauncherMetadata.h"

#include "Formatting.h"
#include "ReleaseManifest.h"

namespace LauncherMetadata {
QString gameDisplayVersion(const QString &version)
{
    // The first non-empty piece before a "-"; the whole text when there is none.
    qsizetype start = 0;
    while (start < version.size() && version[start] == QLatin1Char('-'))
        ++start;
    if (start == version.size())
        return version;
    const qsizetype end = version.indexOf(QLatin1Char('-'), start);
    return version.mid(start, end < 0 ? -1 : end - start);
}

qint64 totalDownloadBytes(const ReleaseManifest &manifest)
{
    qint64 total = 0;
    for (const auto &component : manifest.components)
        total += component.size;
    return total;
}

QString resolution(int width, int height) { return QStringLiteral("%1 \u00D7 %2").arg(width).arg(height); }

std::optional<QString> androidAPILevel(const ReleaseManifest &manifest)
{
    for (const auto &component : manifest.components) {
        if (component.id != QLatin1String("system-image"))
            continue;
        for (const auto &piece : component.installPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            if (piece.startsWith(QLatin1String("android-")))
                return piece.mid(8);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> componentVersion(const QString &componentID, const ReleaseManifest &manifest)
{
    for (const auto &component : manifest.components)
        if (component.id == componentID)
            return component.version;
    return std::nullopt;
}

QString byteCount(qint64 bytes) { return ByteCountFormat::file(bytes, ByteCountFormat::megabytesAndGigabytes); }
}
