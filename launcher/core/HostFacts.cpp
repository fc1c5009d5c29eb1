#include "HostFacts.h"

#include "SystemServices.h"

#include <ctime>
#include <optional>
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

namespace {
// A positive number answered by `sysctl -n <name>`, or nothing when the tool cannot tell.
std::optional<quint64> sysctlNumber(const ToolPaths &tools, const QString &name)
{
    try {
        bool ok = false;
        const quint64 value = SystemServices::run(tools.sysctl, {QStringLiteral("-n"), name}).trimmed().toULongLong(&ok);
        if (ok && value > 0)
            return value;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}
}

// The Mac's own answers come from sysctl, as on macOS; a host whose sysctl does not know the
// names (Linux) falls back to sysconf.
quint64 SystemHostFacts::physicalMemoryBytes() const
{
    if (const auto bytes = sysctlNumber(m_tools, QStringLiteral("hw.memsize")))
        return *bytes;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

int SystemHostFacts::processorCount() const
{
    if (const auto count = sysctlNumber(m_tools, QStringLiteral("hw.ncpu")); count && *count < 4096)
        return int(*count);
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
