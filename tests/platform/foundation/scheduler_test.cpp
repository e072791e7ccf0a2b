/*
 * Checks the Scheduler, a queue of timed tasks, with the handles and the Debouncer built on it.
 * Most tests use virtual time: nothing runs until the test calls advance(), which moves the clock
 * and runs what falls due, or runDue(), which runs what is due without moving it. Tasks run by
 * deadline, and equal deadlines in the order they were scheduled. A task can be called off through
 * its handle, by a ScopedTask going away or by the death of its context. The last test runs the
 * same queue in real time from the Qt event loop.
 */
#include "foundation/Scheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace cutova;

namespace {

class SchedulerTest : public ::testing::Test {
protected:
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    QStringList log;
};

TEST_F(SchedulerTest, DelayedTaskRunsAtItsDeadlineAndSeesThatTime) {
    Duration ranAt{-1};
    scheduler.after(2s, [&] { ranAt = scheduler.now(); });
    scheduler.advance(1999ms);
    EXPECT_EQ(ranAt, Duration(-1));
    // One advance goes from 1.999 s to 6.999 s, but the task sees 2 s: the clock stops at each
    // deadline on the way instead of jumping to the end.
    scheduler.advance(5s);
    EXPECT_EQ(ranAt, Duration(2s));
    EXPECT_EQ(scheduler.now(), Duration(7s - 1ms));
}

TEST_F(SchedulerTest, TasksRunInDeadlineOrderThenInOrderOfScheduling) {
    scheduler.after(300ms, [&] { log << "c"; });
    scheduler.after(100ms, [&] { log << "a"; });
    scheduler.after(100ms, [&] { log << "b"; });
    // Scheduled last but due at time 0, ahead of the others. The two 100 ms tasks tie and keep
    // their order, a before b.
    scheduler.after(0ms, [&] { log << "now"; });
    scheduler.advance(1s);
    EXPECT_EQ(log, (QStringList{"now", "a", "b", "c"}));
}

TEST_F(SchedulerTest, CancelledTaskNeverRuns) {
    bool ran = false;
    TaskHandle handle = scheduler.after(1s, [&] { ran = true; });
    EXPECT_TRUE(handle.isActive());
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_FALSE(handle.isActive());
    scheduler.advance(10s);
    EXPECT_FALSE(ran);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    handle.cancel(); // a second cancel is harmless
}

TEST_F(SchedulerTest, ScopedTaskCancelsOnDestructionAndOnReassignment) {
    int first = 0, second = 0, kept = 0;
    {
        ScopedTask task = scheduler.after(1s, [&] { ++first; });
        // Assigning a new task cancels the one held before, so first stays at 0 while second is
        // counted once.
        task = scheduler.after(1s, [&] { ++second; });
        ScopedTask released = scheduler.after(1s, [&] { ++kept; });
        // After release() the ScopedTask no longer owns its task, and its destructor leaves the
        // task alone.
        released.release();
        scheduler.advance(2s);
        EXPECT_TRUE(!task.isActive());
    }
    {
        // Goes out of scope before the clock moves, so this task is cancelled and second stays at
        // 1.
        ScopedTask task = scheduler.after(1s, [&] { ++second; });
    }
    scheduler.advance(2s);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(kept, 1);
}

TEST_F(SchedulerTest, TaskEndsWithItsContext) {
    bool ran = false, posted = false, outcomeSeen = false;
    auto context = std::make_unique<QObject>();
    TaskHandle handle = scheduler.after(1s, [&] { ran = true; }, context.get());
    scheduler.post([&] { posted = true; }, context.get());
    // A dead context silences the task completely: the handler is not even called with a cancelled
    // outcome, as it would be for a superseded debounce request. Code that must hear of every
    // ending cannot tie itself to a context that may die first.
    scheduler.afterWithOutcome(1s, [&](TaskOutcome) { outcomeSeen = true; }, context.get());
    context.reset();
    EXPECT_FALSE(handle.isActive());
    scheduler.advance(2s);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(posted);
    EXPECT_FALSE(outcomeSeen);
}

TEST_F(SchedulerTest, DebounceSupersededByASecondRequestFiresOnceWithTheSecondValue) {
    // Two requests a second apart: one write, 2 s after the second, with the second's data; the
    // first request learns on the next turn that it was cancelled.
    Debouncer debouncer(scheduler, 2s);
    std::vector<std::pair<QString, Duration>> events;
    auto requestSave = [&](QString value) {
        debouncer.request([&, value](TaskOutcome outcome) {
            events.emplace_back(outcome == TaskOutcome::due ? "saved " + value : "cancelled " + value, scheduler.now());
        });
    };
    requestSave("first");
    scheduler.advance(1s);
    requestSave("second");
    EXPECT_TRUE(events.empty()) << "the cancellation is reported on a later turn, not inside request()";
    // Delivers the waiting cancellation without moving the clock, which is why the event is
    // stamped 1 s.
    scheduler.runDue();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(QString("cancelled first"), Duration(1s)));
    // The second request was made at 1 s and is due at 3 s; this step stops at 2.999 s.
    scheduler.advance(1999ms);
    EXPECT_EQ(events.size(), 1u);
    scheduler.advance(1ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::make_pair(QString("saved second"), Duration(3s)));
    EXPECT_FALSE(debouncer.isPending());
}

TEST_F(SchedulerTest, BurstOfPlainDebounceRequestsRunsTheLastOnly) {
    Debouncer debouncer(scheduler, 300ms);
    std::vector<int> written;
    for (int i = 0; i < 5; ++i) {
        // A handler that takes no TaskOutcome is called only when its request falls due, so the
        // four superseded ones leave no trace. The requests come at 0, 100, 200, 300 and 400 ms,
        // each before the previous one's 300 ms are up, and the last runs at 700 ms.
        debouncer.request([&, i] { written.push_back(i); });
        scheduler.advance(100ms);
    }
    scheduler.advance(1s);
    EXPECT_EQ(written, std::vector<int>{4});
}

TEST_F(SchedulerTest, DestroyedDebouncerCancelsItsPendingRequest) {
    std::vector<TaskOutcome> outcomes;
    {
        Debouncer debouncer(scheduler, 2s);
        // The handler is called after the debouncer is gone, when the scheduler next runs, so it
        // must not refer to the debouncer. What it captures has to outlive that turn.
        debouncer.request([&](TaskOutcome o) { outcomes.push_back(o); });
    }
    scheduler.advance(3s);
    EXPECT_EQ(outcomes, std::vector<TaskOutcome>{TaskOutcome::cancelled});
}

TEST_F(SchedulerTest, PeriodicTaskFiresAtItsPeriodUntilCancelled) {
    std::vector<Duration> firings;
    TaskHandle periodic = scheduler.every(60s, [&] { firings.push_back(scheduler.now()); });
    scheduler.advance(59s);
    EXPECT_TRUE(firings.empty());
    // The clock goes from 59 s to 209 s in one step. The task still fires once per period, each
    // time seeing its own deadline: 60, 120 and 180 s, with 240 s still ahead.
    scheduler.advance(150s); // up to 209 s
    EXPECT_EQ(firings, (std::vector<Duration>{60s, 120s, 180s}));
    EXPECT_TRUE(periodic.isActive());
    periodic.cancel();
    scheduler.advance(600s);
    EXPECT_EQ(firings.size(), 3u);
}

TEST_F(SchedulerTest, PeriodicTaskMayCancelItselfWhileRunning) {
    int count = 0;
    // Declared before every() is called so that the task can capture it by reference and cancel
    // itself. Cancelling during the second firing must also stop the next one from being queued,
    // so nothing is left pending.
    TaskHandle periodic;
    periodic = scheduler.every(1s, [&] {
        if (++count == 2) periodic.cancel();
    });
    scheduler.advance(10s);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SchedulerTest, PostRunsOnTheNextTurnNotSynchronously) {
    scheduler.post([&] {
        log << "outer";
        // Posted from inside a running task: it waits until that task has returned, but the same
        // runDue() call still runs it.
        scheduler.post([&] { log << "inner"; });
        log << "outer done";
    });
    log << "after post";
    EXPECT_EQ(log, QStringList{"after post"});
    scheduler.runDue();
    EXPECT_EQ(log, (QStringList{"after post", "outer", "outer done", "inner"}));
}

TEST_F(SchedulerTest, PostFromAnotherThreadRunsOnTheSchedulerThread) {
    QThread* ranOn = nullptr;
    // The posting thread has ended before runDue() is called, so the task must belong to the
    // scheduler's queue and not depend on the thread that posted it.
    std::thread([&] { scheduler.post([&] { ranOn = QThread::currentThread(); }); }).join();
    EXPECT_EQ(ranOn, nullptr);
    scheduler.runDue();
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST_F(SchedulerTest, HandlesOutliveTheirScheduler) {
    TaskHandle handle;
    {
        Scheduler shortLived(Scheduler::Mode::virtualTime);
        handle = shortLived.after(1s, [] {});
    }
    // The scheduler is gone, so the handle has to know this without reaching into it. Asking for
    // its state and cancelling both remain allowed.
    EXPECT_FALSE(handle.isActive());
    handle.cancel();
}

// Real time: the same queue woken by a Qt timer. Waits on the event loop, with a generous bound.
TEST(RealTimeSchedulerTest, RunsPostsAndShortDelaysFromTheEventLoop) {
    Scheduler scheduler(Scheduler::Mode::realTime);
    QStringList log;
    // Posted first: a post is due "now", so a slow machine pausing between these two calls can't
    // put the delayed task's deadline ahead of it.
    scheduler.post([&] { log << "posted"; });
    scheduler.after(5ms, [&] { log << "delayed"; });
    EXPECT_TRUE(log.empty());
    // The loop normally ends as soon as both tasks have run; the 5 s only keep a lost wake-up from
    // hanging the test.
    QDeadlineTimer deadline(5000);
    while (log.size() < 2 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(log, (QStringList{"posted", "delayed"}));
    EXPECT_GE(scheduler.now(), Duration(5ms));
}

} // namespace
