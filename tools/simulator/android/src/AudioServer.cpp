/*
 * Keeps a simulated audio server running as a child process and also holds the code that child
 * runs. The supervisor forks, and the child re-executes the current executable with the service
 * variable set. reap notices a death and sets a due time, and restartIfDue calls start again once
 * that time has passed. An m_pid of 0 means there is no child, so start does nothing while one is
 * running.
 */
#include "AudioServer.h"

#include "Device.h"
#include "Files.h"
#include "Logcat.h"
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sim {
namespace {

// Whether a test asked for the stream to fail (config/audio-failures), taking the cue.
bool takeFailureCue(const Home &home)
{
    const std::string cue = home.file("config/audio-failures");
    if (!readFile(cue))
        return false;
    ::unlink(cue.c_str());
    return true;
}

// Returns the pid, or 0 when it could not start.
pid_t startAudioServer(const Home &home)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return 0;
    // readlink adds no terminating null, so the string is built from the returned length.
    const std::string executable(path, size_t(length));
    const std::string homeVariable = "KESTRELYN_SIMULATOR_HOME=" + home.path();
    const std::string serviceVariable = std::string(serviceEnvironmentVariable) + "=" + audioServerName;
    // Taken before the fork, since getpid in the child would return the child's own id.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child > 0 ? child : 0;
    // A device service: it goes with the emulator, however the emulator ends.
    followParent(parent);
    execService(executable, audioServerName, {"PATH=/system/bin:/usr/bin:/bin", homeVariable, serviceVariable});
}

}

void AudioServerSupervisor::start()
{
    m_restartAt.reset();
    if (!m_pid)
        m_pid = startAudioServer(m_home);
}

void AudioServerSupervisor::reap(double now)
{
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so m_pid is cleared only once the child has
    // really been reaped.
    if (m_pid && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        m_restartAt = now + 0.1;
    }
}

void AudioServerSupervisor::restartIfDue(double now)
{
    // start clears the due time, so one death leads to one restart.
    if (m_restartAt && now >= *m_restartAt)
        start();
}

void AudioServerSupervisor::stop()
{
    m_restartAt.reset();
    if (!m_pid)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait; without the retry the killed child could stay a zombie.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
}

int audioServerMain()
{
    ::unsetenv(serviceEnvironmentVariable);
    const Home home = Home::resolve();
    const Device device(home);
    const long pid = long(::getpid());
    char address[32];
    std::snprintf(address, sizeof address, "ServiceManager: %p", static_cast<void *>(&address));
    appendLogcat(device, briefLine('I', audioServerName, pid, address));
    bool streamStopped = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The cue is taken first, so later cues are still removed although only the first one logs
        // a line.
        if (takeFailureCue(home) && !std::exchange(streamStopped, true))
            appendLogcat(device, briefLine('E', audioHalTag, pid,
                                           "consumeThread: pcm_writei failed with "
                                           "'cannot read/write stream data: I/O error' (-5)"));
    }
}

}
