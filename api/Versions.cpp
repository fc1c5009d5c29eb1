#include "Versions.h"

#include "VersionOrder.h"

namespace Versions {
bool inRange(const QString &version, const QString &minimum, const QString &maximum)
{
    return (minimum.isEmpty() || VersionOrder::compare(version, minimum) >= 0)
        && (maximum.isEmpty() || VersionOrder::compare(version, maximum) <= 0);
}
}
