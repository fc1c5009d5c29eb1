/*
 * Checks how a Linux machine is described from its system files. The first test writes each
 * Machine's files below a temporary root, lets fromLinuxSystem() read them there and compares four
 * fields, so its outcome does not depend on the computer running it. The second calls current() on
 * the real machine and can therefore check only ranges and shape.
 */
#include "TelemetryRecords.h"
#include "TestSupport.h"

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QByteArray debianRelease = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
const QByteArray meminfo = "MemTotal:       16323584 kB\nMemFree:         1234567 kB\n";

// A machine's system files, written below a folder that stands in for "/".
struct Machine {
    const char *name;
    // Keys are paths relative to the root, without a leading slash. A file not listed does not
    // exist for that machine.
    QMap<QString, QByteArray> files;
    // "unknown" stands for a name that is missing or contains spaces.
    const char *model;
    // Always three numbers or "unknown": 12 becomes 12.0.0 and 22.04 becomes 22.4.0, losing the
    // leading zero. Four parts, or a number as long as 20240101, give "unknown".
    const char *version;
    qint64 memoryMB;
    // Counted from the kernel's list of ranges: "0-3,6,8-9" is 4 + 1 + 2 = 7. A missing list or a
    // backward range such as "3-1" gives 0.
    int processors;
};
} // namespace

TEST(LinuxDevice, DescribesTheMachineFromItsSystemFiles)
{
    const Machine machines[] = {
        {"a PC with a product name that fits",
         {{"sys/devices/virtual/dmi/id/product_name", "20XW0055US\n"},
          {"etc/os-release", debianRelease},
          {"proc/meminfo", meminfo},
          {"sys/devices/system/cpu/online", "0-7\n"}},
         "20XW0055US", "12.0.0", 15941, 8},
        {"a board named by its device tree, NUL-terminated",
         {{"proc/device-tree/model", QByteArray("Pine64_RockPro64", 16) + '\0'},
          {"usr/lib/os-release", "ID=ubuntu\nVERSION_ID=22.04\n"},
          {"proc/meminfo", "MemTotal: 4045000 kB\n"},
          {"sys/devices/system/cpu/online", "0-3,6,8-9\n"}},
         "Pine64_RockPro64", "22.4.0", 3950, 7},
        {"a product name with spaces is not a model identifier",
         {{"sys/devices/virtual/dmi/id/product_name", "XPS 13 9310\n"}, {"etc/os-release", "VERSION_ID='3.19.1'\n"}},
         "unknown", "3.19.1", 0, 0},
        {"a rolling release has no version",
         {{"etc/os-release", "ID=arch\nBUILD_ID=rolling\n"}, {"sys/devices/system/cpu/online", "0\n"}},
         "unknown", "unknown", 0, 1},
        {"odd versions and lists are not guessed at",
         {{"etc/os-release", "VERSION_ID=\"12.5.1.4\"\n"},
          {"proc/meminfo", "MemTotal: lots\n"},
          {"sys/devices/system/cpu/online", "3-1\n"}},
         "unknown", "unknown", 0, 0},
        {"a version too long for the record", {{"etc/os-release", "VERSION_ID=20240101\n"}}, "unknown", "unknown", 0, 0},
        {"nothing at all", {}, "unknown", "unknown", 0, 0},
    };
    for (const Machine &machine : machines) {
        // A new root for each machine keeps the files of the previous one from filling its gaps.
        QTemporaryDir root;
        for (auto file = machine.files.begin(); file != machine.files.end(); ++file)
            testsupport::writeFile(root.filePath(file.key()), file.value());
        const LauncherTelemetryDevice device = LauncherTelemetryDevice::fromLinuxSystem(root.path());
        EXPECT_EQ(device.modelIdentifier, QLatin1String(machine.model)) << machine.name;
        // Despite its name, this field carries the distribution's version on Linux.
        EXPECT_EQ(device.macOSVersion, QLatin1String(machine.version)) << machine.name;
        EXPECT_EQ(device.physicalMemoryMB, machine.memoryMB) << machine.name;
        EXPECT_EQ(device.logicalCPUCount, machine.processors) << machine.name;
    }
}

TEST(LinuxDevice, ThisMachineHasMemoryProcessorsAndAVersionShape)
{
    // Whatever this machine is, the kernel always reports memory and processors.
    const LauncherTelemetryDevice device = LauncherTelemetryDevice::current();
    EXPECT_GT(device.physicalMemoryMB, 0);
    EXPECT_GT(device.logicalCPUCount, 0);
    // "unknown" has to be allowed, since a rolling release states no version.
    EXPECT_TRUE(device.macOSVersion == QLatin1String("unknown")
                || QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(device.macOSVersion).hasMatch())
        << device.macOSVersion.toStdString();
}
