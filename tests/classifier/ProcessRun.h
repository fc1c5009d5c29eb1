#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace scenewright::testing {

struct ProcessOutcome {
    int exitCode = -1;     // -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // killed at the deadline
    std::string standardOutput;
    std::string standardError;
};

// Runs a program with standard input from `inputPath` (a file, /dev/null, even a folder),
// capturing both outputs; kills it at the deadline.
ProcessOutcome runProcess(const std::vector<std::string>& argv, const std::string& inputPath,
                          const std::map<std::string, std::string>& environment = {},
                          std::chrono::seconds deadline = std::chrono::seconds(180));

} // namespace scenewright::testing
