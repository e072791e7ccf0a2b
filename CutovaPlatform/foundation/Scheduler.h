// The main-thread scheduler: every delay, debounce and periodic task of the engine runs through
// one of these, so tests can drive time virtually instead of sleeping.
//
// Owned by whoever creates it (the app uses `Scheduler::main()`, tests make a virtual one and pass
// it in). Tasks are created, cancelled and run on the scheduler's thread; only `post` may be
// called from any thread. In real time a single precise QTimer wakes the scheduler for the
// earliest task; in virtual time nothing runs until the test calls `advance` or `runDue`.
//
//   scheduler.after(2s, [this] { save(); }, this);         // cancellable, ends with `this`
//   saveTask.cancel(); saveTask = scheduler.afterWithOutcome(2s, [](TaskOutcome o) { ... });
//   scheduler.every(60s, [this] { autosave(); }, this);
//   scheduler.post([] { clearFocus(); });                   // next turn, even from the main thread
#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace cutova {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// How a task that reports its outcome ended: it came due, or it was cancelled first (superseded
// by a newer request, or cancelled by hand). The cancelled report arrives on a later turn.
enum class TaskOutcome { due, cancelled };

class Scheduler;

namespace detail {
struct TaskState;
}

// A handle to one scheduled task. Copyable; copies refer to the same task. Dropping a handle
// leaves the task scheduled (use `ScopedTask` to cancel on destruction). Scheduler thread only.
class TaskHandle {
public:
    TaskHandle() = default;

    // Stops the task if it has not run yet (a periodic task stops repeating). A task with an
    // outcome then receives `TaskOutcome::cancelled` on a later turn. Safe on an empty handle,
    // a finished task or after the scheduler is gone.
    void cancel();
    bool isCancelled() const;
    // Scheduled and not yet run, cancelled or dropped; a periodic task stays active until cancelled.
    bool isActive() const;
    bool isEmpty() const { return !state_; }

private:
    friend class Scheduler;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

// Owns a task: cancels it when destroyed or when another task is assigned. Move-only.
class ScopedTask {
public:
    ScopedTask() = default;
    ScopedTask(TaskHandle handle) : handle_(std::move(handle)) {}
    ScopedTask(ScopedTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    ScopedTask& operator=(ScopedTask&& other) noexcept;
    ScopedTask& operator=(TaskHandle handle);
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;
    ~ScopedTask() { handle_.cancel(); }

    void cancel() { handle_.cancel(); }
    bool isActive() const { return handle_.isActive(); }
    bool isCancelled() const { return handle_.isCancelled(); }
    const TaskHandle& handle() const { return handle_; }
    // Gives up ownership without cancelling.
    TaskHandle release() { return std::exchange(handle_, {}); }

private:
    TaskHandle handle_;
};

class Scheduler : public QObject {
    Q_OBJECT
public:
    enum class Mode { realTime, virtualTime };

    explicit Scheduler(Mode mode, QObject* parent = nullptr);
    ~Scheduler() override;

    // The application's real-time scheduler on the main thread, created on first use (after the
    // QCoreApplication exists).
    static Scheduler& main();

    Mode mode() const { return mode_; }
    // Time since the scheduler was created: monotonic in real time, moved only by `advance` in
    // virtual time. Use it for throttles and elapsed-time tests instead of the wall clock.
    Duration now() const;

    // Runs `fn` on the next turn of the scheduler, never synchronously. Thread-safe. When a
    // context is given the call is dropped if the context is destroyed first.
    void post(std::function<void()> fn, QObject* context = nullptr);

    // Runs `fn` once, `delay` from now, unless cancelled or the context is gone.
    TaskHandle after(Duration delay, std::function<void()> fn, QObject* context = nullptr);

    // Calls `fn` exactly once: with `due` after `delay`, or with `cancelled` on the turn after a
    // cancellation (unless the context is gone by then).
    TaskHandle afterWithOutcome(Duration delay, std::function<void(TaskOutcome)> fn, QObject* context = nullptr);

    // Runs `fn` every `period`, first one period from now, until cancelled or the context is gone.
    // In real time a late firing does not cause a burst of catch-up calls.
    TaskHandle every(Duration period, std::function<void()> fn, QObject* context = nullptr);

    // --- virtual time (tests) ---

    // Moves the clock forward by `by`, running every task that comes due on the way in deadline
    // order (each sees `now()` at its own deadline), including tasks those tasks schedule.
    void advance(Duration by);
    // Runs what is due now, including posted calls; the same as advance(0).
    void runDue() { advance(0ns); }

    // Tasks waiting to run, including cancelled-outcome reports. For tests.
    std::size_t pendingCount() const;

private:
    friend class TaskHandle;
    using Key = std::pair<std::int64_t, std::uint64_t>; // (deadline in ns, sequence)
    using Queue = std::map<Key, std::shared_ptr<detail::TaskState>>;

    TaskHandle insert(std::shared_ptr<detail::TaskState> state, Duration delay);
    void cancel(detail::TaskState& state);
    void runOne(Queue::node_type node);
    void runTurn();
    void drainIncoming();
    void arm();

    const Mode mode_;
    // Tasks hold a weak reference to this so a handle outliving the scheduler does nothing.
    std::shared_ptr<Scheduler*> self_;
    Queue queue_;
    std::uint64_t nextSequence_ = 0;
    std::int64_t virtualNow_ = 0;
    std::chrono::steady_clock::time_point epoch_;
    QTimer wakeUp_;
    bool running_ = false;

    // Calls posted from other threads wait here until the scheduler's thread picks them up.
    QMutex incomingMutex_;
    struct Incoming {
        std::function<void()> fn;
        QPointer<QObject> context;
        bool hasContext;
    };
    std::vector<Incoming> incoming_;
    bool hasIncoming_ = false; // guarded by incomingMutex_
};

// Runs the latest of a burst of requests once the requests have stopped for `delay`; each
// superseded request's completion learns it was cancelled. Pending work is cancelled when the
// debouncer is destroyed. Scheduler thread only.
class Debouncer {
public:
    Debouncer(Scheduler& scheduler, Duration delay) : scheduler_(&scheduler), delay_(delay) {}

    // Replaces any pending request (its `fn` later gets `cancelled`) with this one.
    TaskHandle request(std::function<void(TaskOutcome)> fn, QObject* context = nullptr);
    // The same for work that has nothing to do when superseded.
    TaskHandle request(std::function<void()> fn, QObject* context = nullptr);

    void cancel() { pending_.cancel(); }
    bool isPending() const { return pending_.isActive(); }
    Duration delay() const { return delay_; }

private:
    Scheduler* scheduler_;
    Duration delay_;
    ScopedTask pending_;
};

} // namespace cutova
