#include "StoppableRunner.h"

#include <algorithm>

StoppableRunner::Result StoppableRunner::run(ProcessSpec launch, const Limits &limits)
{
    Result result;
    if (launch.standardOutput.kind == ChildOutput::Kind::inherit)
        launch.standardOutput = ChildOutput::pipe();
    ChildProcess child;
    {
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
        if (!limits.survivesStop)
            m_running.push_back(&child);
    }
    result.started = true;

    const auto deadline = limits.timeout ? std::optional(std::chrono::steady_clock::now() + *limits.timeout)
                                         : std::nullopt;
    ChildProcess::Output output = child.readOutput(deadline, limits.outputCap, !limits.drainPastCap);
    result.output = std::move(output.standardOutput);
    result.standardError = std::move(output.standardError);
    result.timedOut = output.timedOut;
    result.overflowed = output.truncated;
    result.drained = output.truncated && limits.drainPastCap;
    const bool ended = result.timedOut || (result.overflowed && !result.drained);
    // The output is complete; the child still has until the deadline to exit.
    if (!ended && deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (!child.waitFor(std::max(left, std::chrono::milliseconds(0))))
            result.timedOut = true;
    }
    if (result.timedOut || (result.overflowed && !result.drained))
        child.signal(SIGKILL);
    {
        std::lock_guard lock(m_lock);
        m_running.erase(std::remove(m_running.begin(), m_running.end(), &child), m_running.end());
        result.stopped = m_stopped && !limits.survivesStop;
    }
    result.exit = child.wait();
    return result;
}

void StoppableRunner::stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    // Under the lock: a child leaves the list under it before it is destroyed.
    for (ChildProcess *child : m_running)
        child->signal(m_stopSignal);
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
