#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The folder that holds one simulated device: its configuration, faults, journal and state.
class Home {
public:
    // $KESTRELYN_SIMULATOR_HOME when set and not empty, else $ANDROID_SDK_ROOT/.simulator,
    // else .simulator in the SDK this executable sits in (sdk/emulator/qemu-img -> sdk).
    static Home resolve();
    explicit Home(std::string path) : m_path(std::move(path)) {}

    const std::string &path() const { return m_path; }
    std::string file(std::string_view relative) const { return m_path + "/" + std::string(relative); }

    // Appends one line for this invocation with a single O_APPEND write, to journal.log
    // (the host-side tools) or device-journal.log (the device's own commands).
    void journal(std::string_view tool, const std::vector<std::string> &arguments,
                 std::string_view journalFile = "journal.log") const;

    // config/<name> as a non-negative decimal number of seconds, or the fallback when absent.
    double seconds(std::string_view name, double fallback) const;

    struct Fault {
        enum class Kind { none, hang, fail, output };
        Kind kind = Kind::none;
        std::string text;
    };
    // A hang wins over a failure, a failure over a replaced output.
    Fault fault(std::string_view step) const;
    // The usual reaction to a step's fault: sleep until killed, print the message on
    // stderr and end with status 1, or print the output and end with status 0.
    void applyFault(std::string_view step) const;

private:
    std::string m_path;
};

}
