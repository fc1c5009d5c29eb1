#pragma once

#include <QString>

#include <cstdlib>

// The machine's 1-, 5- and 15-minute load, printed beside every figure so a busy run shows.
inline QString loadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}
