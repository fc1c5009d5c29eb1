#include "AdbTransport.h"
#include "AudioServer.h"
#include "DeviceCommands.h"
#include "Game.h"
#include "StandIns.h"
#include "Tool.h"

#include <cstdlib>
#include <string_view>

namespace {
// One executable serves adb, the device's commands (by the name it is run under), the game
// and the device's adbd.
const char *s_programName = "";

int deviceOrAdb(const std::vector<std::string> &arguments)
{
    std::string_view name = s_programName;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (const char *game = std::getenv(sim::gameEnvironmentVariable); game && *game)
        return sim::gameMain(game);
    if (const char *service = std::getenv(sim::serviceEnvironmentVariable);
        service && std::string_view(service) == sim::adbdName)
        return sim::adbdMain();
    if (sim::isDeviceCommand(name))
        return sim::deviceCommandMain(name, arguments);
    return sim::adbMain(arguments);
}
}

int main(int argc, char **argv)
{
    s_programName = argc > 0 ? argv[0] : "";
    return sim::runTool(deviceOrAdb, argc, argv);
}
