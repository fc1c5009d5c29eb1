/*
 * Exercises the serial queue, its timers and the delivery of results to an object's thread. Tasks
 * run on the queue's worker thread while the test thread waits, either with a sync call that acts
 * as a barrier or by polling a condition. Deliveries travel the other way and need the owner's
 * thread to process events.
 */
#include "TestSupport.h"
#include "WorkQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

TEST(WorkQueue, RunsTasksOneAtATimeInOrderOnItsOwnThread)
{
    WorkQueue queue("app.kestrelyn.test.serial");
    std::vector<int> order;
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    QThread *worker = nullptr;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            int now = ++concurrent;
            maxConcurrent = std::max(maxConcurrent.load(), now);
            worker = QThread::currentThread();
            order.push_back(i);
            --concurrent;
        });
    // Being queued last, this empty task returns only after the 200 before it, so the plain vector
    // and pointer can then be read without a lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent, 1);
    EXPECT_NE(worker, QThread::currentThread());
    EXPECT_EQ(worker->objectName(), "app.kestrelyn.test.serial");
}

TEST(WorkQueue, SyncFromInsideTheQueueRunsInline)
{
    WorkQueue queue("app.kestrelyn.test.inline");
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // Queued normally, this call would wait for the task it is inside and never return.
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
}

TEST(WorkQueue, AfterWaitsAndRepeatingTimersStop)
{
    WorkQueue queue("app.kestrelyn.test.timers");
    std::atomic<bool> fired{false};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> firedAfter{0};
    queue.after(100ms, [&] {
        firedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        fired = true;
    });
    std::atomic<int> ticks{0};
    RepeatingTimer timer = queue.every(20ms, [&] { ++ticks; });
    ASSERT_TRUE(waitUntil([&] { return fired.load() && ticks >= 3; }));
    // Five milliseconds of slack allow for a timer that fires slightly early.
    EXPECT_GE(firedAfter, 95);
    timer.stop();
    // Lets a tick already under way finish before the count is taken; the pause after it spans
    // five periods.
    queue.sync([] {});
    const int stoppedAt = ticks;
    QThread::msleep(100);
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_FALSE(timer.isActive());
}

TEST(DeliverTo, ArrivesInOrderOnTheOwnersThreadAndNotAfterItIsGone)
{
    WorkQueue queue("app.kestrelyn.test.delivery");
    auto *owner = new QObject;
    std::vector<int> received;
    queue.sync([&] {
        for (int i = 0; i < 50; ++i)
            deliverTo(owner, [&, i] {
                EXPECT_EQ(QThread::currentThread(), owner->thread());
                // Runs on the owner's thread, which is also the test's, so the vector needs no
                // lock.
                received.push_back(i);
            });
    });
    ASSERT_TRUE(waitUntil([&] { return received.size() == 50; }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(received[i], i);

    bool late = false;
    queue.sync([&] { deliverTo(owner, [&] { late = true; }); });
    // No events have been processed since the delivery was posted, so it is still pending when its
    // owner goes.
    delete owner;
    QCoreApplication::processEvents();
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}
