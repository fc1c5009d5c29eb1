#pragma once

#include "HostFacts.h"

#include <memory>
#include <mutex>
#include <optional>

// Asks `host` once for the machine's memory and processor count, which cannot change while
// the launcher runs, and answers later questions from memory: on a Mac each is a run of
// sysctl, and the window's settings read them in bindings. Everything else is asked anew.
class RememberedHostFacts : public HostFacts {
public:
    explicit RememberedHostFacts(std::shared_ptr<const HostFacts> host) : m_host(std::move(host)) {}
    int operatingSystemMajorVersion() const override { return m_host->operatingSystemMajorVersion(); }
    QString cpuArchitecture() const override { return m_host->cpuArchitecture(); }
    quint64 physicalMemoryBytes() const override;
    int processorCount() const override;
    ThermalState thermalState() const override { return m_host->thermalState(); }
    double uptimeSeconds() const override { return m_host->uptimeSeconds(); }
    QString hypervisorSupport() const override { return m_host->hypervisorSupport(); }

private:
    std::shared_ptr<const HostFacts> m_host;
    // Services ask from their own queues.
    mutable std::mutex m_mutex;
    mutable std::optional<quint64> m_physicalMemoryBytes;
    mutable std::optional<int> m_processorCount;
};
