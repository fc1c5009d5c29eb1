/*
 * Starts the emulator in the caller's ChildProcess, then polls `get-state` over adb, reading a
 * thrown error as not ready yet.
 */
#include "OutsideEmulator.h"

#include "InstallerService.h"
#include "SystemServices.h"
#include "TestSupport.h"

#include <exception>

using namespace std::chrono_literals;

bool startOutsideEmulator(ChildProcess &emulator, const LauncherPaths &paths)
{
    // `false` asks for a boot that keeps the device's data; 6144 matches the memory size the tests
    // create it with.
    auto launch = ProcessSpec::command(paths.emulator(), InstallerService::emulatorArguments(false, 10, 6144));
    launch.environment = InstallerService::androidEnvironment(paths);
    launch.standardOutput = ChildOutput::null();
    launch.standardError = ChildOutput::null();
    emulator.start(launch);
    return testsupport::waitUntil([&] {
        try {
            SystemServices::run(paths.adb(), InstallerService::adbArguments({"-s", "emulator-5582", "get-state"}),
                                InstallerService::androidEnvironment(paths));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }, 20s);
}
