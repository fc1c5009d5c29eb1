#include "HostFacts.h"

#include "SystemServices.h"

#include <ctime>
#include <unistd.h>

int SystemHostFacts::operatingSystemMajorVersion() const
{
    try {
        const QString version = SystemServices::run(m_tools.swVers, {QStringLiteral("-productVersion")}).trimmed();
        return version.section(QLatin1Char('.'), 0, 0).toInt();
    } catch (const std::exception &) {
        return 0; // not macOS
    }
}

QString SystemHostFacts::cpuArchitecture() const
{
    return SystemServices::run(m_tools.uname, {QStringLiteral("-m")}).trimmed();
}

quint64 SystemHostFacts::physicalMemoryBytes() const
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

int SystemHostFacts::processorCount() const
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

ThermalState SystemHostFacts::thermalState() const { return ThermalState::nominal; }

double SystemHostFacts::uptimeSeconds() const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString SystemHostFacts::hypervisorSupport() const
{
    return SystemServices::run(m_tools.sysctl, {QStringLiteral("-n"), QStringLiteral("kern.hv_support")}).trimmed();
}
