#include "Scheduler.h"

#include <QCoreApplication>
#include <QThread>

#include <limits>

namespace cutova {

namespace detail {
struct TaskState {
    std::weak_ptr<Scheduler*> scheduler;
    std::pair<std::int64_t, std::uint64_t> key{};
    std::function<void()> action;              // plain and periodic tasks
    std::function<void(TaskOutcome)> outcome;  // tasks that report how they ended
    std::int64_t period = 0;                   // > 0 for periodic tasks
    QPointer<QObject> context;
    bool hasContext = false;
    bool queued = false;
    bool running = false;
    bool cancelled = false;
    bool finished = false;

    bool contextGone() const { return hasContext && !context; }
};
} // namespace detail

using detail::TaskState;

// ---------------------------------------------------------------------------------------------
// Handles

void TaskHandle::cancel() {
    if (!state_) return;
    if (auto scheduler = state_->scheduler.lock())
        (*scheduler)->cancel(*state_);
    else if (!state_->finished)
        state_->cancelled = true;
}

bool TaskHandle::isCancelled() const { return state_ && state_->cancelled; }

bool TaskHandle::isActive() const {
    return state_ && !state_->cancelled && !state_->finished && !state_->contextGone() &&
           (state_->queued || state_->running) && !state_->scheduler.expired();
}

ScopedTask& ScopedTask::operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
        handle_.cancel();
        handle_ = std::exchange(other.handle_, {});
    }
    return *this;
}

ScopedTask& ScopedTask::operator=(TaskHandle handle) {
    handle_.cancel();
    handle_ = std::move(handle);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

Scheduler::Scheduler(Mode mode, QObject* parent)
    : QObject(parent), mode_(mode), self_(std::make_shared<Scheduler*>(this)),
      epoch_(std::chrono::steady_clock::now()) {
    wakeUp_.setParent(this); // moves with the scheduler to its thread
    wakeUp_.setSingleShot(true);
    wakeUp_.setTimerType(Qt::PreciseTimer);
    connect(&wakeUp_, &QTimer::timeout, this, &Scheduler::runTurn);
}

Scheduler::~Scheduler() {
    // Handles that outlive the scheduler see an expired reference and do nothing.
    self_.reset();
    for (auto& [key, state] : queue_) state->queued = false;
}

Scheduler& Scheduler::main() {
    // Created on the main thread and kept for the rest of the process.
    static Scheduler* scheduler = new Scheduler(Mode::realTime);
    Q_ASSERT(!QCoreApplication::instance() || scheduler->thread() == QCoreApplication::instance()->thread());
    return *scheduler;
}

Duration Scheduler::now() const {
    if (mode_ == Mode::virtualTime) return Duration(virtualNow_);
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch_);
}

void Scheduler::post(std::function<void()> fn, QObject* context) {
    if (QThread::currentThread() == thread()) {
        auto state = std::make_shared<TaskState>();
        state->action = std::move(fn);
        state->context = context;
        state->hasContext = context != nullptr;
        insert(std::move(state), 0ns);
        return;
    }
    bool wake = false;
    {
        QMutexLocker lock(&incomingMutex_);
        incoming_.push_back(Incoming{std::move(fn), context, context != nullptr});
        wake = !hasIncoming_;
        hasIncoming_ = true;
    }
    if (wake && mode_ == Mode::realTime)
        QMetaObject::invokeMethod(this, &Scheduler::runTurn, Qt::QueuedConnection);
}

TaskHandle Scheduler::after(Duration delay, std::function<void()> fn, QObject* context) {
    auto state = std::make_shared<TaskState>();
    state->action = std::move(fn);
    state->context = context;
    state->hasContext = context != nullptr;
    return insert(std::move(state), delay);
}

TaskHandle Scheduler::afterWithOutcome(Duration delay, std::function<void(TaskOutcome)> fn, QObject* context) {
    auto state = std::make_shared<TaskState>();
    state->outcome = std::move(fn);
    state->context = context;
    state->hasContext = context != nullptr;
    return insert(std::move(state), delay);
}

TaskHandle Scheduler::every(Duration period, std::function<void()> fn, QObject* context) {
    auto state = std::make_shared<TaskState>();
    state->action = std::move(fn);
    // A zero period would spin the scheduler; the shortest period is one nanosecond.
    state->period = std::max<std::int64_t>(period.count(), 1);
    state->context = context;
    state->hasContext = context != nullptr;
    return insert(std::move(state), Duration(state->period));
}

TaskHandle Scheduler::insert(std::shared_ptr<TaskState> state, Duration delay) {
    Q_ASSERT(QThread::currentThread() == thread());
    const std::int64_t deadline = now().count() + std::max<std::int64_t>(delay.count(), 0);
    state->scheduler = self_;
    state->key = {deadline, nextSequence_++};
    state->queued = true;
    queue_.emplace(state->key, state);
    arm();
    return TaskHandle(std::move(state));
}

void Scheduler::cancel(TaskState& state) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (state.cancelled || state.finished) return;
    state.cancelled = true;
    if (state.running || !state.queued) return; // a running task sees the flag when it returns
    auto node = queue_.extract(state.key);
    if (state.outcome) {
        // Reuse the queue node to deliver the cancellation on the next turn, without allocating.
        state.key = {now().count(), nextSequence_++};
        node.key() = state.key;
        queue_.insert(std::move(node));
        arm();
    } else {
        state.queued = false;
        state.finished = true;
    }
}

void Scheduler::runOne(Queue::node_type node) {
    // Keep the state alive while it runs, even if the last handle is dropped inside the task.
    const std::shared_ptr<TaskState> state = node.mapped();
    state->queued = false;
    if (state->contextGone()) {
        state->finished = true;
        return;
    }
    state->running = true;
    if (state->outcome) {
        const TaskOutcome outcome = state->cancelled ? TaskOutcome::cancelled : TaskOutcome::due;
        state->outcome(outcome);
    } else {
        state->action();
    }
    state->running = false;
    if (self_ && state->period > 0 && !state->cancelled && !state->contextGone()) {
        // Next firing one period after the last deadline; after a late wake-up, one period from
        // now instead of a burst of catch-up calls.
        std::int64_t next = state->key.first + state->period;
        const std::int64_t current = now().count();
        if (next <= current && mode_ == Mode::realTime) next = current + state->period;
        state->key = {next, nextSequence_++};
        node.key() = state->key;
        state->queued = true;
        queue_.insert(std::move(node));
    } else {
        state->finished = true;
    }
}

void Scheduler::drainIncoming() {
    std::vector<Incoming> calls;
    {
        QMutexLocker lock(&incomingMutex_);
        if (!hasIncoming_) return;
        calls.swap(incoming_);
        hasIncoming_ = false;
    }
    for (auto& call : calls) {
        auto state = std::make_shared<TaskState>();
        state->action = std::move(call.fn);
        state->context = call.context;
        state->hasContext = call.hasContext;
        insert(std::move(state), 0ns);
    }
}

void Scheduler::runTurn() {
    if (running_) return;
    running_ = true;
    drainIncoming();
    // One turn runs what was due when it started; calls posted meanwhile wait for the next turn,
    // so a task that keeps posting itself cannot starve the event loop.
    const std::int64_t current = now().count();
    const std::uint64_t limit = nextSequence_;
    while (!queue_.empty()) {
        const auto it = queue_.begin();
        if (it->first.first > current || it->first.second >= limit) break;
        runOne(queue_.extract(it));
    }
    running_ = false;
    arm();
}

void Scheduler::advance(Duration by) {
    Q_ASSERT(mode_ == Mode::virtualTime);
    Q_ASSERT(!running_);
    if (mode_ != Mode::virtualTime || running_) return;
    running_ = true;
    const std::int64_t target = virtualNow_ + std::max<std::int64_t>(by.count(), 0);
    drainIncoming();
    while (!queue_.empty()) {
        const auto it = queue_.begin();
        if (it->first.first > target) break;
        virtualNow_ = std::max(virtualNow_, it->first.first);
        runOne(queue_.extract(it));
        drainIncoming();
    }
    virtualNow_ = target;
    running_ = false;
}

std::size_t Scheduler::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [key, state] : queue_)
        if (!state->contextGone()) ++count;
    return count;
}

void Scheduler::arm() {
    if (mode_ != Mode::realTime || running_) return;
    if (queue_.empty()) {
        wakeUp_.stop();
        return;
    }
    const std::int64_t wait = queue_.begin()->first.first - now().count();
    // QTimer counts whole milliseconds: round up so the task is due when the timer fires.
    const auto ms = wait <= 0 ? 0 : int(std::min<std::int64_t>((wait + 999'999) / 1'000'000, std::numeric_limits<int>::max()));
    wakeUp_.start(ms);
}

// ---------------------------------------------------------------------------------------------
// Debouncer

TaskHandle Debouncer::request(std::function<void(TaskOutcome)> fn, QObject* context) {
    pending_.cancel();
    pending_ = scheduler_->afterWithOutcome(delay_, std::move(fn), context);
    return pending_.handle();
}

TaskHandle Debouncer::request(std::function<void()> fn, QObject* context) {
    pending_.cancel();
    pending_ = scheduler_->after(delay_, std::move(fn), context);
    return pending_.handle();
}

} // namespace cutova
