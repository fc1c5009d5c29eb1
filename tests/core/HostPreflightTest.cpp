/*
 * Tests the check that decides whether a machine can run the launcher, and the source of the facts
 * it uses. FakeHost feeds chosen facts to SystemServices::checkHost, so each refusal can be
 * provoked on its own. The later tests use SystemHostFacts with replaced command-line tools, which
 * covers the path from a tool's output or failure to the result.
 */
#include "Formatting.h"
#include "HostFacts.h"
#include "LauncherError.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {
constexpr quint64 GiB = 1ULL << 30;

// The defaults describe a host that passes, so a case changes only the facts it is about.
struct FakeHost : HostFacts {
    int os = 14;
    QString arch = "arm64";
    quint64 memory = 16 * GiB;
    QString hv = "1";
    int operatingSystemMajorVersion() const override { return os; }
    QString cpuArchitecture() const override { return arch; }
    quint64 physicalMemoryBytes() const override { return memory; }
    int processorCount() const override { return 10; }
    ThermalState thermalState() const override { return ThermalState::nominal; }
    double uptimeSeconds() const override { return 1; }
    QString hypervisorSupport() const override { return hv; }
};

// Turns the outcome into a string: passed, or the error's text after checking that it is a
// preflight error. The default minimum of one byte keeps disk space from deciding the result.
QString preflight(const FakeHost &host, const QString &root, qint64 minimum = 1)
{
    try {
        SystemServices::checkHost(minimum, root, host);
        return "passed";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::preflight);
        return error.errorDescription();
    }
}
}

// Cases with two faults pin the order: the system version is reported before the architecture, and
// memory before the hypervisor. The memory limit is 7 GiB although the message speaks of 8 GB, so
// exactly 7 GiB passes and one byte less fails.
TEST(HostPreflight, ChecksInOrderWithExactMessages)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        std::function<void(FakeHost &)> change;
        const char *message;
    } cases[] = {
        {"supported Mac", [](FakeHost &) {}, "passed"},
        {"macOS 11", [](FakeHost &h) { h.os = 11; }, "macOS 12 or newer is required"},
        {"not macOS (and not arm64)", [](FakeHost &h) { h.os = 0; h.arch = "x86_64"; }, "macOS 12 or newer is required"},
        {"Intel", [](FakeHost &h) { h.arch = "x86_64"; }, "This launcher supports Apple Silicon Macs only"},
        {"7 GiB is enough", [](FakeHost &h) { h.memory = 7 * GiB; }, "passed"},
        {"just under 7 GiB", [](FakeHost &h) { h.memory = 7 * GiB - 1; }, "Kestrelyn requires a Mac with at least 8 GB of memory"},
        {"no hypervisor", [](FakeHost &h) { h.hv = "0"; }, "Hypervisor Framework is unavailable"},
        {"memory before hypervisor", [](FakeHost &h) { h.hv = ""; h.memory = GiB; }, "Kestrelyn requires a Mac with at least 8 GB of memory"},
    };
    for (const auto &c : cases) {
        FakeHost host;
        c.change(host);
        EXPECT_EQ(preflight(host, dir.path()), c.message) << c.name;
    }
}

TEST(HostPreflight, CreatesTheDataRootAndReportsBothSpaceFigures)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("new/data/root");
    FakeHost host;
    host.hv = "0"; // the space check comes before the hypervisor check
    // About 4.6 * 10^18 bytes, more than a disk will have free, so the check must fail; it is also
    // large enough to be shown in EB.
    const qint64 required = std::numeric_limits<qint64>::max() / 2;
    const QString message = preflight(host, root, required);
    EXPECT_TRUE(QFileInfo(root).isDir());
    // Free space is read again after the check, so the texts match only while its rounded figure
    // stays the same between the two readings.
    const QString available = ByteCountFormat::file(SystemServices::availableBytes(root));
    EXPECT_EQ(message, QStringLiteral("Not enough disk space: %1 required, %2 available")
                           .arg(ByteCountFormat::file(required), available));
    EXPECT_TRUE(message.contains(" EB required, ")) << message.toStdString();
}

// The version script answers 14.5, so the check gets past the system version and reaches the
// failing uname. The error must arrive as a process error with the tool's own message, which is
// why the preflight helper, which expects another kind, is not used.
TEST(HostPreflight, ToolFailuresPassThrough)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("tools/uname"), "#!/bin/sh\necho 'uname: broken' >&2\nexit 1\n", true);
    writeFile(dir.filePath("tools/sw_vers"), "#!/bin/sh\necho 14.5\n", true);
    const SystemHostFacts host(ToolPaths::overriddenBy(dir.filePath("tools")));
    try {
        SystemServices::checkHost(1, dir.filePath("root"), host);
        FAIL() << "expected a failure";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error, LauncherError::process("uname: broken"));
    }
}

TEST(SystemHostFacts, AsksTheConfiguredTools)
{
    const SystemHostFacts simulated(ToolPaths::overriddenBy(simulatorHostTools()));
    EXPECT_EQ(simulated.cpuArchitecture(), "arm64");
    EXPECT_EQ(simulated.hypervisorSupport(), "1");
    EXPECT_GE(simulated.operatingSystemMajorVersion(), 12);
    EXPECT_EQ(simulated.tools().curl, "/usr/bin/curl"); // only the tools present are replaced

    // Without replacements the facts come from the machine running the test, so the architecture
    // is compared with uname's own answer instead of a fixed value.
    const SystemHostFacts real(ToolPaths{});
    EXPECT_EQ(real.cpuArchitecture(), QString::fromLatin1(commandOutput("uname", {"-m"})).trimmed());
    EXPECT_EQ(real.operatingSystemMajorVersion(), 0); // this Linux host has no macOS version
    EXPECT_GT(real.physicalMemoryBytes(), 0u);
    EXPECT_GE(real.processorCount(), 1);
}

TEST(SystemHostFacts, MemoryAndProcessorsComeFromTheMacsSysctl)
{
    // An 8 GiB, eight-core Mac passes the memory check; a 6 GiB one does not.
    const SystemHostFacts mac(ToolPaths::overriddenBy(simulatorHostTools()));
    QTemporaryDir dir;
    // This is 8 * 2^30 bytes; the later 6442450944 is 6 * 2^30, below the 7 GiB limit. The same
    // mac object has to notice the change, so the memory size must not be remembered from the
    // first reading.
    qputenv("SIMULATED_MEMSIZE", "8589934592");
    qputenv("SIMULATED_CPU_COUNT", "8");
    EXPECT_EQ(mac.physicalMemoryBytes(), 8ULL << 30);
    EXPECT_EQ(mac.processorCount(), 8);
    EXPECT_NO_THROW(SystemServices::checkHost(1, dir.filePath("root"), mac));
    qputenv("SIMULATED_MEMSIZE", "6442450944");
    try {
        SystemServices::checkHost(1, dir.filePath("root"), mac);
        ADD_FAILURE() << "a 6 GiB Mac passed";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error, LauncherError::preflight("Kestrelyn requires a Mac with at least 8 GB of memory"));
    }
    // The variables belong to the whole process, so they are removed to keep later tests from
    // inheriting the simulated machine.
    qunsetenv("SIMULATED_MEMSIZE");
    qunsetenv("SIMULATED_CPU_COUNT");
}
