#pragma once

#include "ToolPaths.h"

#include <QString>
#include <QtGlobal>

enum class ThermalState { nominal, fair, serious, critical };

// What the launcher needs to know about the Mac it runs on. Injected into services
// so tests and the simulator can describe any host.
class HostFacts {
public:
    virtual ~HostFacts() = default;
    // Major version of macOS; 0 when the host is not macOS or cannot tell.
    virtual int operatingSystemMajorVersion() const = 0;
    // Trimmed output of `uname -m`. A failure to run the tool is thrown.
    virtual QString cpuArchitecture() const = 0;
    virtual quint64 physicalMemoryBytes() const = 0;
    virtual int processorCount() const = 0;
    virtual ThermalState thermalState() const = 0;
    virtual double uptimeSeconds() const = 0;
    // Trimmed output of `sysctl -n kern.hv_support` ("1" when the hypervisor is usable).
    // A failure to run the tool is thrown.
    virtual QString hypervisorSupport() const = 0;
};

// The machine the launcher runs on, asked through the tools in `tools`.
class SystemHostFacts : public HostFacts {
public:
    explicit SystemHostFacts(ToolPaths tools = ToolPaths::fromEnvironment()) : m_tools(std::move(tools)) {}
    int operatingSystemMajorVersion() const override;
    QString cpuArchitecture() const override;
    quint64 physicalMemoryBytes() const override;
    int processorCount() const override;
    ThermalState thermalState() const override;
    double uptimeSeconds() const override;
    QString hypervisorSupport() const override;
    const ToolPaths &tools() const { return m_tools; }

private:
    ToolPaths m_tools;
};
