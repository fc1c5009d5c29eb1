#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

// A repeating timer on a work queue; stops when stopped or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    ~RepeatingTimer() { stop(); }
    RepeatingTimer(RepeatingTimer &&) = default;
    RepeatingTimer &operator=(RepeatingTimer &&other)
    {
        stop();
        m_state = std::move(other.m_state);
        return *this;
    }
    void stop();
    bool isActive() const;

private:
    friend class WorkQueue;
    struct State;
    std::shared_ptr<State> m_state;
};

// One serial worker thread with a label. Tasks run one at a time, in the order given.
// Destroying the queue finishes the task in progress and drops the rest.
class WorkQueue {
public:
    explicit WorkQueue(const QString &label);
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    QString label() const { return m_label; }
    bool isCurrent() const;

    void async(std::function<void()> task);
    // Runs the task and waits for it; runs it inline when called from the queue itself.
    void sync(const std::function<void()> &task);
    void after(std::chrono::milliseconds delay, std::function<void()> task);
    RepeatingTimer every(std::chrono::milliseconds interval, std::function<void()> task);
    // An object living on the queue's thread: what its tasks parent to it is destroyed there
    // when the queue is.
    QObject *context() const { return m_context; }

private:
    QString m_label;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
};

// Delivers `task` on the thread of `owner` (the main thread for the model and services),
// queued behind what is already there. Nothing happens once `owner` is gone.
void deliverTo(QObject *owner, std::function<void()> task);
// Delivers `task` on the main thread (the application object's); nothing without one. The
// application object outlives every service, so any thread may call this.
void deliverToMainThread(std::function<void()> task);
