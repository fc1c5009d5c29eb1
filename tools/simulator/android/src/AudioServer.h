#pragma once

#include "Home.h"

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace sim {

// Android's audio server on the simulated device: a real process named "audioserver" (so
// pidof and killall find it), started by the emulator once the device has booted and
// started again 100 ms after it dies, as init restarts it. Each start writes
// "I/audioserver(<pid>): ServiceManager: 0x<address>" to the log buffer, as its main does.
//
// It also stands in for the goldfish audio HAL, which the real device runs beside it and
// restarts with it. Tests make the HAL's playback stream fail through config/audio-failures
// (read and removed within 20 ms): the stream's consume thread logs its one terminal line,
// "E/android.hardware.audio@7.1-impl.ranchu(<pid>): consumeThread: pcm_writei failed with
// 'cannot read/write stream data: I/O error' (-5)", and writes no more; further cues change
// nothing until the audio server (and with it the HAL) is restarted.
inline constexpr char audioServerName[] = "audioserver";
// The goldfish audio HAL's LOG_TAG (device/generic/goldfish hals/audio/Android.bp).
inline constexpr std::string_view audioHalTag = "android.hardware.audio@7.1-impl.ranchu";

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
