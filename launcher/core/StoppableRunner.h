#pragma once

#include "ChildProcess.h"

#include <QByteArray>

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Runs child processes to completion, each within its own bounds, and lets `stop` end them
// and `pauseRunning` hold them from any thread. Independent commands may run side by side
// from several threads. Signals reach only children not yet reaped (ChildProcess guards
// that), so never a process id the system may have handed to someone else.
class StoppableRunner {
public:
    struct Limits {
        // Past it the child is killed, with its whole group when it leads one. Time spent
        // paused does not count.
        std::optional<std::chrono::milliseconds> timeout;
        // More output than this (per stream) ends the child the same way, or with
        // `drainPastCap` is read on and dropped while the child runs to its end.
        std::optional<qint64> outputCap;
        // A clean-up command: neither refused, paused nor ended by stop, only bounded by its timeout.
        bool survivesStop = false;
        bool drainPastCap = false;
        // Called on the running thread every `pollInterval` while the child runs (paused
        // too); false ends the child as stop would.
        std::function<bool(const ChildProcess &)> whileRunning = {};
        std::chrono::milliseconds pollInterval{250};
        // After stop's signal, SIGKILL follows when the child has not ended within this.
        std::optional<std::chrono::milliseconds> stopGrace = {};
    };

    struct Result {
        bool started = false; // false: refused after stop, or the program could not start
        std::exception_ptr startFailure; // why it could not start (ChildProcess::start's error)
        bool stopped = false; // refused or ended by stop
        bool interrupted = false; // ended because `whileRunning` said so
        bool timedOut = false;
        bool overflowed = false;
        bool drained = false; // overflowed, but read to the end as asked
        ExitStatus exit;
        QByteArray output; // standard output (and error, when the launch merges them)
        QByteArray standardError; // when the launch pipes it apart

        bool succeeded() const
        {
            return started && !stopped && !interrupted && !timedOut && (!overflowed || drained) && exit.succeeded();
        }
    };

    // `stopSignal` is what stop sends (SIGKILL follows for limits, not for stop).
    explicit StoppableRunner(int stopSignal = SIGTERM) : m_stopSignal(stopSignal) {}
    StoppableRunner(const StoppableRunner &) = delete;
    StoppableRunner &operator=(const StoppableRunner &) = delete;

    // Runs `launch`, its standard output piped unless the launch sends it elsewhere; blocks
    // until the child has been reaped.
    Result run(ProcessSpec launch, const Limits &limits);

    // Ends the commands running now and refuses new ones (except clean-up commands). A paused
    // child is continued first, so that it can die.
    void stop();
    // Accepts commands again after stop.
    void resume();
    bool isStopped() const;

    // Holds the commands running now where they are (SIGSTOP to each child, or its group);
    // commands started later run as usual.
    void pauseRunning();
    // Lets the paused commands go on.
    void continueRunning();
    // Whether a command running now is paused.
    bool isPaused() const;

private:
    struct Running {
        ChildProcess *child;
        std::optional<std::chrono::steady_clock::time_point> pausedSince;
        std::chrono::steady_clock::duration pausedFor{0};
        std::optional<std::chrono::steady_clock::time_point> endedAt; // when stop's signal went
    };
    // Sends stop's signal, continuing a paused child first. Under m_lock.
    void end(Running &running);
    // The end of the child's time, moved on by the time it has spent paused. Under m_lock.
    static std::optional<std::chrono::steady_clock::time_point> deadline(
        const Running &running, std::chrono::steady_clock::time_point started, const Limits &limits,
        std::chrono::steady_clock::time_point now);

    const int m_stopSignal;
    mutable std::mutex m_lock;
    bool m_stopped = false;
    std::vector<Running *> m_running; // each leaves before its child is destroyed
};
