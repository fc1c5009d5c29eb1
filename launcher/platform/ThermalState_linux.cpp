/*
 * Reads small sysfs text files and folds them with std::max twice, first over the trip points of
 * one zone and then over the zones, so the most severe finding wins. A file that cannot be opened
 * or parsed counts as nothing reached instead of failing the whole reading. The folding needs
 * ThermalState's values to rise with severity.
 */
#include "ThermalState.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace {
std::optional<qint64> readNumber(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 value = input.read(64).trimmed().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

QByteArray readWord(const QString &file)
{
    QFile input(file);
    return input.open(QIODevice::ReadOnly) ? input.read(64).trimmed() : QByteArray();
}

ThermalState stateOfZone(const QDir &zone)
{
    const auto temperature = readNumber(zone.filePath(QStringLiteral("temp")));
    if (!temperature)
        return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    const auto trips = zone.entryList({QStringLiteral("trip_point_*_type")}, QDir::Files);
    for (const QString &typeFile : trips) {
        // "trip_point_0_type" loses its last four characters and gains "temp", which names the
        // file holding the same trip point's temperature.
        const QString prefix = typeFile.chopped(int(qstrlen("type")));
        const auto tripTemperature = readNumber(zone.filePath(prefix + QStringLiteral("temp")));
        // Firmware leaves unused trip points at 0 or below.
        if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature)
            continue;
        const QByteArray type = readWord(zone.filePath(typeFile));
        ThermalState reached = ThermalState::nominal;
        if (type == "critical" || type == "hot")
            reached = ThermalState::critical;
        else if (type == "passive")
            reached = ThermalState::serious;
        else if (type == "active")
            reached = ThermalState::fair;
        // At 85000, with a passive trip at 80000 and a critical one at 100000, only the passive
        // one gets this far, so the zone is serious.
        state = std::max(state, reached);
    }
    return state;
}
}

ThermalState thermalStateOfZones(const QString &directory)
{
    const QDir root(directory);
    ThermalState state = ThermalState::nominal;
    for (const QString &name : root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        state = std::max(state, stateOfZone(QDir(root.filePath(name))));
    return state;
}

ThermalState hostThermalState() { return thermalStateOfZones(QStringLiteral("/sys/class/thermal")); }
