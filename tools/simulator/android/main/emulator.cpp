#include "AdbTransport.h"
#include "AudioServer.h"
#include "StandIns.h"
#include "Tool.h"

#include <cstdlib>
#include <string_view>

namespace {
// The emulator executable also runs the device's audio server, which the emulator starts.
int emulatorOrService(const std::vector<std::string> &arguments)
{
    if (const char *service = std::getenv(sim::serviceEnvironmentVariable);
        service && std::string_view(service) == sim::audioServerName)
        return sim::audioServerMain();
    return sim::emulatorMain(arguments);
}
}

int main(int argc, char **argv)
{
    // The device's adbd runs from the stand-ins' device executable.
    sim::setDeviceExecutable(KESTRELYN_DEVICE_EXECUTABLE);
    return sim::runTool(emulatorOrService, argc, argv);
}
