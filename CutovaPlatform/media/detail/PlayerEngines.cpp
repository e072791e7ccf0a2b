#include "media/detail/PlayerEngines.h"

#include "media/AwaitedPicture.h"

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace cutova::detail {

namespace {

double secondsOf(const MediaTime& t) {
    return t.isNumeric() ? t.seconds() : 0.0;
}

FrameQueue::Entry entryOf(Result<RenderedFrame> frame) {
    FrameQueue::Entry entry;
    if (frame) {
        entry.time = frame.value().time;
        entry.image = std::move(frame.value().image);
        entry.bytes = size_t(std::max<qsizetype>(entry.image.sizeInBytes(), 1));
    } else {
        entry.error = frame.error();
        entry.bytes = 1;
    }
    return entry;
}

} // namespace

VideoRun::VideoRun(std::unique_ptr<FrameProducer> producer, MediaTime duration)
    : producer_(std::move(producer)), duration_(duration) {
    if (producer_) pump_ = std::thread([this] { pumpLoop(); });
}

VideoRun::~VideoRun() {
    requestStop();
    if (producer_) producer_->stop(); // wakes a pump waiting in next()
    if (pump_.joinable()) pump_.join();
}

void VideoRun::setArrivalHandler(std::function<void()> handler) {
    std::lock_guard lock(arrivalMutex_);
    onArrival_ = std::move(handler);
}

void VideoRun::postArrival() {
    if (arrivalPosted_.exchange(true)) return;
    std::lock_guard lock(arrivalMutex_);
    if (onArrival_) onArrival_();
}

void VideoRun::requestStop() {
    {
        std::lock_guard lock(queue.mutex);
        queue.stop = true;
    }
    queue.changed.notify_all();
}

void VideoRun::requestIdleRelease(bool releasePictures) {
    {
        std::lock_guard lock(queue.mutex);
        queue.releaseIdle = releasePictures;
    }
    queue.changed.notify_all();
}

template <class Ready>
void VideoRun::waitReleasingIdle(std::unique_lock<std::mutex>& lock, Ready ready) {
    for (;;) {
        queue.changed.wait(lock, [&] { return ready() || queue.releaseIdle.has_value(); });
        if (ready()) return;
        const bool pictures = *std::exchange(queue.releaseIdle, std::nullopt);
        lock.unlock();
        producer_->releaseIdle(pictures);
        lock.lock();
    }
}

void VideoRun::pumpLoop() {
    for (;;) {
        MediaTime from;
        uint64_t generation = 0;
        std::optional<std::shared_ptr<const VideoComposition>> vc;
        std::optional<QSize> plainSize;
        {
            std::unique_lock lock(queue.mutex);
            waitReleasingIdle(lock, [&] { return queue.stop || queue.startAt.has_value(); });
            if (queue.stop) return;
            from = *std::exchange(queue.startAt, std::nullopt);
            vc = std::exchange(queue.newVideoComposition, std::nullopt);
            plainSize = std::exchange(queue.newMaximumPlainSize, std::nullopt);
            generation = queue.generation;
        }
        if (vc) producer_->setVideoComposition(*vc);
        if (plainSize) producer_->setMaximumPlainSize(*plainSize);
        if (!runFrom(from, generation)) return;
    }
}

// The first frame of a run is drawn alone, so a seek's picture does not share the cores with
// the frames after it, nor with background stills, which wait for it (AwaitedPicture); the run
// then goes on from the next frame with the decoder where it is. False once the pump is to end.
bool VideoRun::runFrom(const MediaTime& from, uint64_t generation) {
    const MediaTime step = producer_->frameDuration();
    {
        std::optional<AwaitedPicture> awaited(std::in_place);
        auto first = producer_->renderFrame(from);
        awaited.reset();
        FrameQueue::Entry entry = entryOf(std::move(first));
        // Pushed under the queue's lock, so a restart either comes first and is seen here, or
        // comes after and clears what is pushed here.
        std::unique_lock lock(queue.mutex);
        if (queue.stop) return false;
        if (queue.generation != generation) return true;
        queue.push(std::move(entry));
        const MediaTime after = from + step;
        const bool last = !(after < duration_);
        if (last) queue.ended = true;
        lock.unlock();
        postArrival();
        if (last) return true;
        // Outside the lock: starting waits for the drawing of the previous run to end, and
        // the main thread must not wait for that to look at the queue.
        producer_->start(after);
    }
    // How far the clock moves from a start of the producer to its first frame, to aim a jump
    // ahead of the clock far enough that the frames it makes are not late again. Measured on the
    // clock itself, not the wall's: the clock may run at another rate than real time (a rate of
    // 2, a clock a test moves), and it is the clock the frames have to be ahead of.
    double startLatency = 0.1;
    double startedAt = clock;
    bool startedWhileRunning = clockRunning;
    bool awaitingStart = true;
    for (;;) {
        auto next = producer_->next();
        if (awaitingStart) {
            if (startedWhileRunning && clockRunning)
                startLatency = 0.5 * startLatency + 0.5 * std::max(0.0, clock - startedAt);
            awaitingStart = false;
        }
        {
            std::unique_lock lock(queue.mutex);
            if (queue.stop) return false;
            if (queue.generation != generation) {
                lock.unlock();
                producer_->stop();
                return true;
            }
            if (!next) {
                queue.ended = true;
                lock.unlock();
                postArrival();
                return true;
            }
        }
        if (*next && clockRunning) {
            // A frame the clock has already passed by more than a frame would only show the
            // picture behind the sound: it is dropped, and when the run has fallen further
            // behind it jumps ahead of the clock.
            const double now = clock;
            const double at = secondsOf(next->value().time);
            const double frame = secondsOf(step);
            if (at + frame < now) {
                ++droppedLate;
                accountedThrough = std::max(accountedThrough.load(), at);
                if (at + 3 * frame < now) {
                    const double aim = now + std::max(2 * frame, 1.5 * startLatency);
                    MediaTime target = MediaTime(int64_t(std::ceil(aim / frame)) * step.value, step.timescale);
                    if (!(target < duration_)) continue; // the rest is past the end: let it run out
                    const double skipped = std::round((secondsOf(target) - at) / frame) - 1;
                    if (skipped > 0) droppedLate += int64_t(skipped);
                    accountedThrough = std::max(accountedThrough.load(), secondsOf(target) - frame);
                    producer_->start(target);
                    startedAt = clock;
                    startedWhileRunning = clockRunning;
                    awaitingStart = true;
                }
                continue;
            }
        }
        FrameQueue::Entry entry = entryOf(std::move(*next));
        const size_t bytes = entry.bytes;
        std::unique_lock lock(queue.mutex);
        waitReleasingIdle(lock, [this, generation, bytes] {
            return superseded(generation) || queue.hasRoomFor(bytes);
        });
        if (queue.stop) return false;
        if (queue.generation != generation) {
            lock.unlock();
            producer_->stop();
            return true;
        }
        queue.push(std::move(entry));
        lock.unlock();
        postArrival();
    }
}

void retirePlayerEngines(std::function<void()> work) {
    // The application's thread pool: its end waits for the work, and a retirement goes ahead of
    // queued background work (thumbnails, waveforms), so the old engines' memory goes soon.
    struct Retirement : QRunnable {
        explicit Retirement(std::function<void()> w) : work(std::move(w)) {}
        void run() override {
            work();
            work = nullptr;
        }
        std::function<void()> work;
    };
    QThreadPool::globalInstance()->start(new Retirement(std::move(work)), 1);
}

} // namespace cutova::detail
