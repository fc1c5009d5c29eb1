/*
 * Checks how kernel thermal zone files map onto a ThermalState. writeZone() lays out a zone the
 * way sysfs does, but in a temporary folder, and thermalStateOfZones() is pointed at that folder.
 */
#include "TestSupport.h"
#include "ThermalState.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
struct Trip {
    const char *type;
    int milliCelsius;
};

void writeZone(const QString &root, int index, const QByteArray &temperature, const QList<Trip> &trips)
{
    const QString zone = QStringLiteral("%1/thermal_zone%2/").arg(root).arg(index);
    writeFile(zone + "type", "x86_pkg_temp\n");
    // A null temperature leaves the file out, which is a different case from a file with
    // unreadable content.
    if (!temperature.isNull())
        writeFile(zone + "temp", temperature + "\n");
    for (qsizetype i = 0; i < trips.size(); ++i) {
        writeFile(zone + QStringLiteral("trip_point_%1_type").arg(i), QByteArray(trips[i].type) + "\n");
        writeFile(zone + QStringLiteral("trip_point_%1_temp").arg(i), QByteArray::number(trips[i].milliCelsius) + "\n");
    }
}
}

TEST(ThermalState, KernelThermalZonesMapOntoTheFourStates)
{
    // Reaching the active trip gives fair, passive gives serious, and hot or critical gives
    // critical. A trip counts from its exact value: 85000 is already serious.
    const QList<Trip> laptop = {{"active", 60000}, {"passive", 85000}, {"hot", 95000}, {"critical", 105000}};
    // The zero and -273200 trips lie below the 50000 reading and would count as reached if they
    // were not ignored.
    struct Case {
        const char *name;
        QByteArray temperature;
        QList<Trip> trips;
        ThermalState state;
    } cases[] = {
        {"cool", "45000", laptop, ThermalState::nominal},
        {"fans on", "61000", laptop, ThermalState::fair},
        {"throttling", "85000", laptop, ThermalState::serious},
        {"hot", "96000", laptop, ThermalState::critical},
        {"at the critical trip", "105000", laptop, ThermalState::critical},
        {"no trip points", "99000", {}, ThermalState::nominal},
        {"unused trip points at zero", "50000", {{"passive", 0}, {"critical", -273200}}, ThermalState::nominal},
        {"unreadable temperature", "n/a", laptop, ThermalState::nominal},
        {"no temperature file", QByteArray(), laptop, ThermalState::nominal},
    };
    for (const auto &c : cases) {
        // A new folder per case, so trip files of the previous one cannot linger.
        QTemporaryDir root;
        writeZone(root.path(), 0, c.temperature, c.trips);
        EXPECT_EQ(thermalStateOfZones(root.path()), c.state) << c.name;
    }

    // The hottest zone decides.
    QTemporaryDir root;
    writeZone(root.path(), 0, "40000", laptop);
    // The deciding zone is in the middle, so neither the first nor the last zone read gives the
    // right answer: 90000 is past passive but short of hot.
    writeZone(root.path(), 1, "90000", laptop);
    writeZone(root.path(), 2, "65000", laptop);
    EXPECT_EQ(thermalStateOfZones(root.path()), ThermalState::serious);
    EXPECT_EQ(thermalStateOfZones(root.filePath("missing")), ThermalState::nominal);
}
