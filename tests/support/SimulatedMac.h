#pragma once

#include "HostFacts.h"

// The host facts of a 16 GB, ten-core Apple Silicon Mac on macOS 14.
struct SimulatedMac : HostFacts {
    int operatingSystemMajorVersion() const override { return 14; }
    QString cpuArchitecture() const override { return "arm64"; }
    quint64 physicalMemoryBytes() const override { return 16ULL << 30; }
    int processorCount() const override { return 10; }
    ThermalState thermalState() const override { return ThermalState::nominal; }
    double uptimeSeconds() const override { return 100; }
    QString hypervisorSupport() const override { return "1"; }
};
