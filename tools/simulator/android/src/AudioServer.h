#pragma once

#include "Home.h"

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace sim {

// Android's audio server on the simulated device: a real process named "audioserver" (so
// pidof and killall find it), started by the emulator once the device has booted and
// started again 100 ms after it dies, as init restarts it. Each start writes
// "I/audioserver(<pid>): Audio server started" to the log buffer.
//
// Tests make its audio hardware layer fail through config/audio-failures: a count N, read
// and removed within 20 ms, after which the server writes N error lines 50 ms apart:
// "E/user@example.com(<pid>): pcmWrite: pcm_writei failed: I/O error".
inline constexpr char audioServerName[] = "audioserver";
// The log tag of the emulator's audio hardware layer.
inline constexpr std::string_view audioHalTag = "user@example.com";

// The emulator's side: keeps one audio server running while the device is up, as init does.
// Not copyable: it owns the child process.
class AudioServerSupervisor {
public:
    explicit AudioServerSupervisor(Home home) : m_home(std::move(home)) {}
    ~AudioServerSupervisor() { stop(); }
    AudioServerSupervisor(const AudioServerSupervisor &) = delete;
    AudioServerSupervisor &operator=(const AudioServerSupervisor &) = delete;

    void start();
    // After SIGCHLD: reaps a server that ended and schedules its restart 100 ms after `now`.
    void reap(double now);
    // When the next restart is due (monotonic seconds), if one is.
    std::optional<double> restartAt() const { return m_restartAt; }
    void restartIfDue(double now);
    void stop();

private:
    Home m_home;
    pid_t m_pid = 0;
    std::optional<double> m_restartAt;
};

// Set in the server's environment by startAudioServer; the emulator executable then runs
// audioServerMain instead of an emulator.
inline constexpr char serviceEnvironmentVariable[] = "KESTRELYN_SIMULATED_SERVICE";
int audioServerMain();

}
