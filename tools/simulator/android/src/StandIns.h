#pragma once

#include <string>
#include <vector>

namespace sim {

// The bodies of the three stand-ins; each main() hands its arguments to runTool with one.
int emulatorMain(const std::vector<std::string> &arguments);
int adbMain(const std::vector<std::string> &arguments);
int qemuImgMain(const std::vector<std::string> &arguments);

}
