#pragma once

#include <QString>

// Version ranges of announcements, on the launcher's own version order (VersionOrder).
namespace Versions {
bool inRange(const QString &version, const QString &minimum, const QString &maximum); // empty bound: open
}
