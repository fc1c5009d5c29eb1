// The launcher asks the Mac's size once per run; the simulator's sysctl answers from its
// environment, so a changed answer shows who asked again.
#include "RememberedHostFacts.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

TEST(RememberedHostFacts, AsksTheMachinesSizeOnceAndEverythingElseEachTime)
{
    const auto guard = qScopeGuard([] {
        for (const char *name : {"SIMULATED_MEMSIZE", "SIMULATED_CPU_COUNT", "SIMULATED_HV_SUPPORT"})
            qunsetenv(name);
    });
    qputenv("SIMULATED_MEMSIZE", "8589934592");
    qputenv("SIMULATED_CPU_COUNT", "8");
    qputenv("SIMULATED_HV_SUPPORT", "1");
    const auto mac = std::make_shared<SystemHostFacts>(ToolPaths::overriddenBy(KESTRELYN_SIMULATOR_HOST_TOOLS));
    const RememberedHostFacts remembered(mac);
    EXPECT_EQ(remembered.physicalMemoryBytes(), 8ULL << 30);
    EXPECT_EQ(remembered.processorCount(), 8);
    EXPECT_EQ(remembered.hypervisorSupport(), "1");
    EXPECT_EQ(remembered.cpuArchitecture(), "arm64");

    qputenv("SIMULATED_MEMSIZE", "6442450944");
    qputenv("SIMULATED_CPU_COUNT", "4");
    qputenv("SIMULATED_HV_SUPPORT", "0");
    EXPECT_EQ(mac->physicalMemoryBytes(), 6ULL << 30); // the host itself answers anew
    EXPECT_EQ(remembered.physicalMemoryBytes(), 8ULL << 30);
    EXPECT_EQ(remembered.processorCount(), 8);
    EXPECT_EQ(remembered.hypervisorSupport(), "0"); // can change while the launcher runs
}
