/*
 * Runs a child on the calling thread while other threads may stop, pause or continue it. Each run
 * keeps a Running record on its own stack and lists it in m_running; the other methods reach
 * children through that list, under m_lock, and only send signals and note times. The loop in run
 * reads those notes on its turns, works out the next moment it must wake, and meanwhile reads
 * output or waits for the exit. SIGKILL for a passed limit is sent from run alone, after the loop.
 */
#include "StoppableRunner.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;

StoppableRunner::Result StoppableRunner::run(ProcessSpec launch, const Limits &limits)
{
    Result result;
    // Inherited output would bypass the result, so it is turned into a pipe; other destinations
    // are kept.
    if (launch.standardOutput.kind == ChildOutput::Kind::inherit)
        launch.standardOutput = ChildOutput::pipe();
    ChildProcess child;
    Running running{&child, {}, {}, {}};
    {
        // Check, start and listing happen under one lock. Otherwise a stop between them would miss
        // the child, which would run on although the runner is stopped.
        std::lock_guard lock(m_lock);
        if (m_stopped && !limits.survivesStop) {
            result.stopped = true;
            return result;
        }
        try {
            child.start(launch);
        } catch (const std::exception &) {
            result.startFailure = std::current_exception();
            return result;
        }
        // An unlisted child is out of reach of stop and pauseRunning, which is how a clean-up
        // command survives them.
        if (!limits.survivesStop)
            m_running.push_back(&running);
    }
    result.started = true;

    const auto started = Clock::now();
    // Without a callback or a grace to keep, nothing needs a look before the deadline.
    const bool polling = limits.whileRunning || limits.stopGrace;
    auto nextPoll = started + limits.pollInterval;
    ChildProcess::Output output;
    bool reading = true; // until both piped streams reach their end
    bool kill = false;
    while (true) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> wake, killAt;
        bool paused;
        {
            std::lock_guard lock(m_lock);
            // Worked out anew on each turn, because pauses move the deadline.
            wake = deadline(running, started, limits, now);
            paused = running.pausedSince.has_value();
            if (limits.stopGrace && running.endedAt)
                killAt = *running.endedAt + *limits.stopGrace;
        }
        if (wake && now >= *wake)
            result.timedOut = true;
        if (result.timedOut || (killAt && now >= *killAt)) {
            kill = true;
            break;
        }
        // A paused child's deadline moves on with the clock: looked at again now and then.
        if (wake && paused)
            wake = std::max(*wake, now + limits.pollInterval);
        // The earliest moment wins: with 10 s left, a grace ending in 2 s and a poll due in 250
        // ms, the wait lasts 250 ms.
        for (const auto &sooner : {killAt, polling ? std::optional(nextPoll) : std::nullopt})
            if (sooner && (!wake || *sooner < *wake))
                wake = sooner;
        if (reading) {
            // Cleared before each read, since afterwards it tells whether the read ended at `wake`
            // with the streams still open.
            output.timedOut = false;
            child.readOutput(output, wake, limits.outputCap, !limits.drainPastCap);
            if (output.truncated && !limits.drainPastCap) {
                kill = true;
                break;
            }
            reading = output.timedOut;
            if (!reading)
                continue; // the output is complete; the child still has until the deadline to exit
        } else if (!wake) {
            // With no deadline, grace or poll there is nothing to wake for. A stop from another
            // thread still ends this wait through its signal to the child.
            child.wait();
            // A poll that fell due while the output was being finished lies in the past; the clamp
            // turns that into a wait of zero.
            break;
        } else if (child.waitFor(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now),
                                          std::chrono::milliseconds(0)))) {
            break;
        }
        if (Clock::now() >= nextPoll) {
            // Called without m_lock, so the callback may itself use stop or isPaused, which take
            // that lock. After it has returned false it is not asked again.
            if (limits.whileRunning && !result.interrupted && !limits.whileRunning(child)) {
                result.interrupted = true;
                std::lock_guard lock(m_lock);
                end(running);
            }
            nextPoll = Clock::now() + limits.pollInterval;
        }
    }
    if (kill)
        child.signal(SIGKILL); // a paused child dies of it too
    {
        // The record leaves the list before this function returns, since `child` and `running` are
        // locals and a later stop would follow a dangling pointer.
        std::lock_guard lock(m_lock);
        m_running.erase(std::remove(m_running.begin(), m_running.end(), &running), m_running.end());
        result.stopped = m_stopped && !limits.survivesStop;
    }
    result.exit = child.wait();
    result.output = std::move(output.standardOutput);
    result.standardError = std::move(output.standardError);
    result.overflowed = output.truncated;
    result.drained = output.truncated && limits.drainPastCap;
    return result;
}

std::optional<Clock::time_point> StoppableRunner::deadline(const Running &running, Clock::time_point started,
                                                           const Limits &limits, Clock::time_point now)
{
    if (!limits.timeout)
        return std::nullopt;
    // While a pause lasts, the result moves along with `now`. With a 10 s timeout and a pause
    // begun at 4 s, it is 15 s when asked at 9 s, so 6 s remain throughout.
    auto paused = running.pausedFor;
    if (running.pausedSince)
        paused += now - *running.pausedSince;
    return started + *limits.timeout + paused;
}

void StoppableRunner::end(Running &running)
{
    const auto now = Clock::now();
    if (running.pausedSince) {
        running.child->signal(SIGCONT); // a stopped child could not run its handler for the signal
        running.pausedFor += now - *running.pausedSince;
        running.pausedSince.reset();
    }
    running.child->signal(m_stopSignal);
    // Keeps the time of the first signal, so a repeated stop does not lengthen the grace.
    if (!running.endedAt)
        running.endedAt = now;
}

void StoppableRunner::stop()
{
    std::lock_guard lock(m_lock);
    // Set under the same lock as the signals, so a run starting now is either refused or already
    // listed. The children's exit is not awaited here.
    m_stopped = true;
    // Under the lock: a child leaves the list under it before it is destroyed.
    for (Running *running : m_running)
        end(*running);
}

void StoppableRunner::resume()
{
    std::lock_guard lock(m_lock);
    m_stopped = false;
}

bool StoppableRunner::isStopped() const
{
    std::lock_guard lock(m_lock);
    return m_stopped;
}

void StoppableRunner::pauseRunning()
{
    std::lock_guard lock(m_lock);
    for (Running *running : m_running) {
        // A child already told to end is not paused, as it could then not act on that signal. One
        // already paused keeps its first start time.
        if (running->pausedSince || running->endedAt)
            continue;
        running->child->signal(SIGSTOP);
        running->pausedSince = Clock::now();
    }
}

void StoppableRunner::continueRunning()
{
    std::lock_guard lock(m_lock);
    for (Running *running : m_running) {
        if (!running->pausedSince)
            continue;
        running->child->signal(SIGCONT);
        // Moves the finished pause into the total, so the deadline does not jump back when
        // pausedSince is cleared.
        running->pausedFor += Clock::now() - *running->pausedSince;
        running->pausedSince.reset();
    }
}

bool StoppableRunner::isPaused() const
{
    std::lock_guard lock(m_lock);
    return std::any_of(m_running.begin(), m_running.end(), [](const Running *running) { return running->pausedSince; });
}
