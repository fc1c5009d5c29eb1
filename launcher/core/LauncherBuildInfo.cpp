/*
 * Formats the version line from Info.plist values, with a fallback for each missing key: an empty
 * map gives "vdev · build local".
 */
#include "LauncherBuildInfo.h"

#include "MainBundle.h"

namespace LauncherBuildInfo {
QString display(const QMap<QString, QString> &info)
{
    return QStringLiteral("v%1 \u00B7 build %2")
        .arg(info.value(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("dev")),
             info.value(QStringLiteral("CFBundleVersion"), QStringLiteral("local")));
}

QString display() { return display(MainBundle::main().info()); }
}
