// The engines behind FFmpegPlayer for one item: the queue of finished pictures, the sound ring
// and the audio thread that fills it, and the video run (a FrameProducer with the pump thread
// that draws through it). Each item gets its own; when the player lets an item go, its engines
// are retired to a worker (retirePlayerEngines), which waits for the frame or sound being made
// and frees the decoders there, so a swap or a release never holds the main thread.
#pragma once

#include "media/AudioMixRenderer.h"
#include "media/AudioOutput.h"
#include "media/FrameProducer.h"
#include "media/MediaTime.h"
#include "media/TimeStretcher.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cutova::detail {

// Finished pictures waiting for the clock, in time order, bounded by their bytes. The pump
// thread fills it, the main thread takes from it.
struct FrameQueue {
    struct Entry {
        MediaTime time;
        QImage image;
        std::optional<Error> error;
        size_t bytes = 0;
    };
    static constexpr size_t kCapacity = 32;

    std::mutex mutex;
    std::condition_variable changed;
    std::array<Entry, kCapacity> ring;
    size_t head = 0;
    size_t count = 0;
    size_t bytes = 0;
    size_t limit = 0;
    size_t maxCount = kCapacity; // pictures held at most, within `limit`
    bool stop = false;
    bool ended = false; // the run has produced its last frame
    // The run the main thread wants: each seek, redraw or new drawing advances the generation
    // and leaves where to start (and a new video composition, if any) for the pump to take up.
    // The pump drops whatever it made for an older generation.
    uint64_t generation = 0;
    std::optional<MediaTime> startAt;
    std::optional<std::shared_ptr<const VideoComposition>> newVideoComposition;
    std::optional<QSize> newMaximumPlainSize;
    // The main thread's ask that the pump, once it waits, let the producer give back what an
    // idle run holds (FrameProducer::releaseIdle; the value: whether with the pictures too).
    std::optional<bool> releaseIdle;

    // Caller holds the mutex.
    bool hasRoomFor(size_t more) const {
        return count == 0 || (count < std::min(maxCount, kCapacity) && bytes + more <= limit);
    }
    void push(Entry entry) {
        bytes += entry.bytes;
        ring[(head + count) % kCapacity] = std::move(entry);
        ++count;
    }
    Entry pop() {
        Entry e = std::move(ring[head]);
        ring[head] = Entry{};
        head = (head + 1) % kCapacity;
        --count;
        bytes -= e.bytes;
        return e;
    }
    const Entry& front() const { return ring[head]; }
    void clear() {
        while (count > 0)
            pop();
        head = 0;
    }
};

// Sound rendered ahead of the output: interleaved stereo float. One writer (the audio thread),
// one reader (the output).
class AudioRing : public AudioOutputSource {
  public:
    explicit AudioRing(int capacityFrames) : capacity_(capacityFrames), data_(size_t(capacityFrames) * 2) {}

    int read(float* interleaved, int frames) override {
        std::lock_guard lock(mutex);
        const int n = int(std::min<int64_t>(frames, writePos - readPos));
        for (int i = 0; i < n; ++i) {
            const size_t at = size_t((readPos + i) % capacity_) * 2;
            interleaved[2 * i] = data_[at];
            interleaved[2 * i + 1] = data_[at + 1];
        }
        readPos += n;
        if (n > 0) changed.notify_all();
        return n;
    }

    // Caller holds the mutex.
    int freeFrames() const { return capacity_ - int(writePos - readPos); }
    void write(const float* left, const float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            const size_t at = size_t((writePos + i) % capacity_) * 2;
            data_[at] = left[i];
            data_[at + 1] = right[i];
        }
        writePos += frames;
    }
    void clear() { readPos = writePos = 0; }

    std::mutex mutex;
    std::condition_variable changed;

  private:
    int capacity_;
    std::vector<float> data_;
    int64_t readPos = 0;
    int64_t writePos = 0;
};

// The audio thread: renders the item's mix into the ring ahead of the output.
class AudioEngine {
  public:
    static constexpr int kBlock = 1024;

    AudioEngine(std::shared_ptr<const Composition> composition, std::shared_ptr<const AudioMix> mix,
                int sampleRate)
        : ring(sampleRate / 4), renderer_(std::move(composition), std::move(mix), sampleRate), left_(kBlock),
          right_(kBlock) {
        thread_ = std::thread([this] { loop(); });
    }
    ~AudioEngine() {
        {
            std::lock_guard lock(ring.mutex);
            quit_ = true;
        }
        ring.changed.notify_all();
        thread_.join();
    }

    // Forgets what was rendered and renders from `t` at `rate` (0: nothing more until the next
    // seek or rate).
    void seek(const MediaTime& t, float rate) {
        {
            std::lock_guard lock(ring.mutex);
            seekTo_ = t;
            newRate_ = rate;
            ring.clear();
            ++generation_;
        }
        ring.changed.notify_all();
    }
    void setMix(std::shared_ptr<const AudioMix> mix) {
        {
            std::lock_guard lock(ring.mutex);
            newMix_ = std::move(mix);
            mixChanged_ = true;
        }
        ring.changed.notify_all();
    }

    AudioRing ring;

  private:
    struct RendererSource : TimeStretcher::Source {
        AudioMixRenderer* renderer = nullptr;
        void pull(float* left, float* right, int frames) override {
            const int n = renderer->render(left, right, frames);
            std::fill(left + n, left + frames, 0.0f);
            std::fill(right + n, right + frames, 0.0f);
        }
    };

    void loop() {
        RendererSource source;
        source.renderer = &renderer_;
        for (;;) {
            std::optional<MediaTime> seekTo;
            std::shared_ptr<const AudioMix> mix;
            bool mixChanged = false;
            uint64_t generation = 0;
            {
                std::unique_lock lock(ring.mutex);
                ring.changed.wait(lock, [&] {
                    return quit_ || seekTo_ || mixChanged_ || (rate_ > 0 && ring.freeFrames() >= kBlock);
                });
                if (quit_) return;
                seekTo = std::exchange(seekTo_, std::nullopt);
                if (seekTo) rate_ = newRate_;
                mixChanged = std::exchange(mixChanged_, false);
                mix = std::move(newMix_);
                generation = generation_;
            }
            if (mixChanged) renderer_.setAudioMix(std::move(mix));
            if (seekTo) {
                renderer_.seek(*seekTo);
                stretcher_.reset(rate_ > 0 ? rate_ : 1.0);
            }
            if (rate_ <= 0) continue;
            if (rate_ == 1.0f) {
                source.pull(left_.data(), right_.data(), kBlock);
            } else {
                stretcher_.process(source, left_.data(), right_.data(), kBlock);
            }
            std::lock_guard lock(ring.mutex);
            if (generation == generation_ && ring.freeFrames() >= kBlock)
                ring.write(left_.data(), right_.data(), kBlock);
        }
    }

    AudioMixRenderer renderer_;
    TimeStretcher stretcher_;
    std::vector<float> left_, right_;
    std::thread thread_;
    // Guarded by ring.mutex.
    bool quit_ = false;
    std::optional<MediaTime> seekTo_;
    float newRate_ = 0;
    float rate_ = 0;
    std::shared_ptr<const AudioMix> newMix_;
    bool mixChanged_ = false;
    uint64_t generation_ = 0;
};


// One item's decode-ahead run: the producer and the pump thread that draws through it into the
// queue of finished pictures. Made and driven on the main thread, which never waits for the
// pump: a seek or redraw leaves the new start in the queue and returns, and the pump takes it
// up as soon as the frame it is drawing is done.
class VideoRun {
  public:
    // `producer` null: an item without pictures; the queue then only carries a run's end.
    VideoRun(std::unique_ptr<FrameProducer> producer, MediaTime duration);
    // Ends the pump and waits for it, and for the frame it may be drawing: a worker's job.
    ~VideoRun();
    VideoRun(const VideoRun&) = delete;
    VideoRun& operator=(const VideoRun&) = delete;

    FrameProducer* producer() const { return producer_.get(); }

    // Called (on any thread) when pictures or the run's end have arrived, at most once until
    // the main thread takes them and calls arrivalTaken(). Main thread; null detaches it, after
    // which the pump posts nothing more.
    void setArrivalHandler(std::function<void()> handler);
    void postArrival();
    void arrivalTaken() { arrivalPosted_ = false; }
    // Tells the pump to end without waiting for it. Main thread.
    void requestStop();
    // Asks the pump to let the producer give back what an idle run holds
    // (FrameProducer::releaseIdle) the next time it waits, without waiting for it. Main thread.
    void requestIdleRelease(bool releasePictures);

    FrameQueue queue;
    // What the pump knows of the clock, to drop frames that would come too late: the clock's
    // time while it runs (updated at every look), and the frames dropped there.
    std::atomic<double> clock{0};
    std::atomic<bool> clockRunning{false};
    std::atomic<int64_t> droppedLate{0};
    // The item time of the latest frame the pump has counted as dropped, in seconds (−1: none
    // since the run last restarted), so that frames are never counted twice.
    std::atomic<double> accountedThrough{-1};

  private:
    void pumpLoop();
    bool runFrom(const MediaTime& from, uint64_t generation);
    bool superseded(uint64_t generation) const { return queue.stop || queue.generation != generation; }
    // Waits on the queue under `lock` until `ready()`, doing meanwhile the idle release asked for.
    template <class Ready>
    void waitReleasingIdle(std::unique_lock<std::mutex>& lock, Ready ready);

    std::unique_ptr<FrameProducer> producer_;
    MediaTime duration_;
    std::atomic<bool> arrivalPosted_{false};
    std::mutex arrivalMutex_;
    std::function<void()> onArrival_;
    std::thread pump_;
};

// Runs `work` (the destruction of engines an item no longer needs) on the application's thread
// pool, ahead of the background work queued there, so that the old engines' memory goes soon;
// the application's exit waits for it. Any thread.
void retirePlayerEngines(std::function<void()> work);

} // namespace cutova::detail
