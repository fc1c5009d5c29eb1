#pragma once

#include "ChildProcess.h"

#include <QByteArray>

#include <chrono>
#include <csignal>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

// Runs child processes to completion, each within its own bounds, and lets `stop` end them
// from any thread. Independent commands may run side by side from several threads. `stop`
// signals only children not yet reaped (ChildProcess guards that), so it never reaches a
// process id the system may have handed to someone else.
class StoppableRunner {
public:
    struct Limits {
        // Past it the child is killed, with its whole group when it leads one.
        std::optional<std::chrono::milliseconds> timeout;
        // More output than this (per stream) ends the child the same way, or with
        // `drainPastCap` is read on and dropped while the child runs to its end.
        std::optional<qint64> outputCap;
        // A clean-up command: neither refused nor ended by stop, only bounded by its timeout.
        bool survivesStop = false;
        bool drainPastCap = false;
    };

    struct Result {
        bool started = false; // false: refused after stop, or the program could not start
        std::exception_ptr startFailure; // why it could not start (ChildProcess::start's error)
        bool stopped = false; // refused or ended by stop
        bool timedOut = false;
        bool overflowed = false;
        bool drained = false; // overflowed, but read to the end as asked
        ExitStatus exit;
        QByteArray output; // standard output (and error, when the launch merges them)
        QByteArray standardError; // when the launch pipes it apart

        bool succeeded() const
        {
            return started && !stopped && !timedOut && (!overflowed || drained) && exit.succeeded();
        }
    };

    // `stopSignal` is what stop sends (SIGKILL follows for limits, not for stop).
    explicit StoppableRunner(int stopSignal = SIGTERM) : m_stopSignal(stopSignal) {}
    StoppableRunner(const StoppableRunner &) = delete;
    StoppableRunner &operator=(const StoppableRunner &) = delete;

    // Runs `launch`, its standard output piped unless the launch sends it elsewhere; blocks
    // until the child has been reaped.
    Result run(ProcessSpec launch, const Limits &limits);

    // Ends the commands running now and refuses new ones (except clean-up commands).
    void stop();
    // Accepts commands again after stop.
    void resume();
    bool isStopped() const;

private:
    const int m_stopSignal;
    mutable std::mutex m_lock;
    bool m_stopped = false;
    std::vector<ChildProcess *> m_running; // each leaves before its child is destroyed
};
