/*
 * Builds the device description on macOS from kernel sysctl values, passing them through
 * `describe`, which turns unusable text into "unknown"; a number that cannot be read becomes 0.
 */
#include "TelemetryRecords.h"

#include <QStringList>

#include <sys/sysctl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace {
QString sysctlText(const char *name)
{
    size_t size = 0;
    // The first call only asks for the size, NUL included; the second fills a buffer of that size.
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0 || size > 256)
        return {};
    std::string value(size, '\0');
    if (sysctlbyname(name, value.data(), &size, nullptr, 0) != 0)
        return {};
    return QString::fromUtf8(value.c_str()); // up to the terminating NUL
}

template <typename Number>
Number sysctlNumber(const char *name)
{
    Number value = 0;
    size_t size = sizeof value;
    // The size must match exactly, so `Number` has to be the value's own width.
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 && size == sizeof value ? value : 0;
}

// "14.4" from the kernel's product version becomes "14.4.0".
QString systemVersion()
{
    // A failed read splits into one empty part and ends as ".0.0", which `describe` rejects.
    QStringList parts = sysctlText("kern.osproductversion").split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.join(QLatin1Char('.'));
}
} // namespace

LauncherTelemetryDevice LauncherTelemetryDevice::current()
{
    return describe(sysctlText("hw.model"), systemVersion(), sysctlNumber<std::uint64_t>("hw.memsize"),
                    sysctlNumber<int>("hw.ncpu"));
}
