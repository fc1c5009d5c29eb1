#pragma once

#include <QString>

// Orders launcher versions such as "1.4", "1.4.2" and "1.5.0-beta.1": numeric parts
// compared as numbers (missing parts count as 0), then a pre-release below its release.
namespace Versions {
int compare(const QString &left, const QString &right);
bool inRange(const QString &version, const QString &minimum, const QString &maximum); // empty bound: open
}
