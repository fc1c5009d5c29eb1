/*
 * Runs tasks on one thread by posting them as queued calls to an object that lives there, so the
 * thread's event loop keeps their order. Delayed and repeating tasks first hop onto the queue,
 * because a QTimer belongs to the thread that makes it and needs that thread's event loop. A
 * repeating timer's handle owns a state guarded by a mutex, while the lambdas on the queue keep
 * weak references to it, so dropping the handle ends the timer. deliverTo uses the same queued
 * calls for objects on other threads.
 */
#include "WorkQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QSemaphore>
#include <QTimer>

#include <openssl/crypto.h>

struct RepeatingTimer::State {
    QMutex mutex;
    QPointer<QTimer> timer;
    bool stopped = false;
};

void RepeatingTimer::stop()
{
    if (!m_state)
        return;
    QMutexLocker lock(&m_state->mutex);
    m_state->stopped = true;
    if (QTimer *timer = m_state->timer) {
        // The timer lives on the queue's thread, so stopping and deleting it are queued there. A
        // task already past its stopped check still runs to its end.
        QMetaObject::invokeMethod(timer, [timer] { timer->stop(); timer->deleteLater(); }, Qt::QueuedConnection);
        m_state->timer = nullptr;
    }
}

bool RepeatingTimer::isActive() const
{
    if (!m_state)
        return false;
    QMutexLocker lock(&m_state->mutex);
    return !m_state->stopped;
}

WorkQueue::WorkQueue(const QString &label) : m_label(label)
{
    m_thread.setObjectName(label);
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    // OpenSSL keeps per-thread state (its error queue) for a queue that hashed or verified.
    // Its own clean-up runs only after wait() has returned, which a process exiting at once
    // can outrun, so the state is freed on the queue's thread before it finishes.
    QObject::connect(&m_thread, &QThread::finished, m_context, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    m_thread.start();
}

WorkQueue::~WorkQueue()
{
    m_thread.quit();
    m_thread.wait();
}

bool WorkQueue::isCurrent() const { return QThread::currentThread() == &m_thread; }

void WorkQueue::async(std::function<void()> task)
{
    QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
}

void WorkQueue::sync(const std::function<void()> &task)
{
    // Waiting here for a task queued behind the current one would never end.
    if (isCurrent()) {
        task();
        return;
    }
    QSemaphore done;
    QMetaObject::invokeMethod(m_context, [&] {
        task();
        done.release();
    }, Qt::QueuedConnection);
    done.acquire();
}

void WorkQueue::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    QObject *context = m_context;
    // The delay counts from when the queue reaches this request, not from the call.
    async([context, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, context, std::move(task));
    });
}

RepeatingTimer WorkQueue::every(std::chrono::milliseconds interval, std::function<void()> task)
{
    RepeatingTimer handle;
    handle.m_state = std::make_shared<RepeatingTimer::State>();
    std::weak_ptr<RepeatingTimer::State> weak = handle.m_state;
    QObject *context = m_context;
    async([context, interval, weak, task = std::move(task)] {
        auto state = weak.lock();
        if (!state)
            return;
        // A stop() that came before this point found no timer to cancel, so the flag keeps one
        // from being made.
        QMutexLocker lock(&state->mutex);
        if (state->stopped)
            return;
        auto *timer = new QTimer(context);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, timer, [weak, task] {
            auto current = weak.lock();
            if (!current)
                return;
            {
                // The lock is released before the task runs, so the task may stop its own timer
                // without deadlocking.
                QMutexLocker check(&current->mutex);
                if (current->stopped)
                    return;
            }
            task();
        });
        state->timer = timer;
        timer->start();
    });
    return handle;
}

void deliverTo(QObject *owner, std::function<void()> task)
{
    if (!owner)
        return;
    // Queued calls to an object are discarded when it is destroyed first.
    QPointer<QObject> guard(owner);
    QMetaObject::invokeMethod(owner, [guard, task = std::move(task)] {
        if (guard)
            task();
    }, Qt::QueuedConnection);
}

void deliverToMainThread(std::function<void()> task) { deliverTo(QCoreApplication::instance(), std::move(task)); }
