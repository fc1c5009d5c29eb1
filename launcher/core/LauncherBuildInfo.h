#pragma once

#include <QMap>
#include <QString>

namespace LauncherBuildInfo {
// "v<short version> · build <build version>", from the bundle's Info.plist.
QString display();
QString display(const QMap<QString, QString> &info);
}
