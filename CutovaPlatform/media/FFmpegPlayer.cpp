#include "media/FFmpegPlayer.h"

#include "media/AudioMixRenderer.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "media/FrameProducer.h"
#include "media/MediaError.h"
#include "media/TimeStretcher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace cutova {

namespace {

// Premultiplied float RGBA → BGRA bytes with straight alpha (QImage::Format_ARGB32 in memory),
// what the preview view and the scopes read.
void convertToBgra(const QImage& src, QImage& dst) {
    const int w = src.width();
    for (int y = 0; y < src.height(); ++y) {
        const float* s = reinterpret_cast<const float*>(src.constScanLine(y));
        uint8_t* d = dst.scanLine(y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const float a = std::clamp(s[3], 0.0f, 1.0f);
            const float k = (a > 0.0f && a < 1.0f) ? 1.0f / a : 1.0f;
            d[0] = uint8_t(std::clamp(s[2] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
            d[1] = uint8_t(std::clamp(s[1] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
            d[2] = uint8_t(std::clamp(s[0] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
            d[3] = uint8_t(a * 255.0f + 0.5f);
        }
    }
}

double secondsOf(const MediaTime& t) {
    return t.isNumeric() ? t.seconds() : 0.0;
}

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
    bool stop = false;
    bool ended = false; // the run has produced its last frame
    // The run the main thread wants: each seek, redraw or new drawing advances the generation
    // and leaves where to start (and a new video composition, if any) for the pump to take up.
    // The pump drops whatever it made for an older generation.
    uint64_t generation = 0;
    std::optional<MediaTime> startAt;
    std::optional<std::shared_ptr<const VideoComposition>> newVideoComposition;

    // Caller holds the mutex.
    bool hasRoomFor(size_t more) const { return count == 0 || (count < kCapacity && bytes + more <= limit); }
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

} // namespace

struct FFmpegPlayer::Impl {
    FFmpegPlayer* q;
    FFmpegPlayerOptions options;
    Scheduler& scheduler;
    std::unique_ptr<AudioOutput> output;

    std::shared_ptr<PlayerItem> item;
    std::vector<QMetaObject::Connection> itemConnections;
    uint64_t loadGeneration = 0;
    // Expires with the player: a file opened on a worker thread is handed back only to a player
    // that still exists (a continuation bound to the player itself would post to it from the
    // worker while the main thread may be deleting it).
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // The current item's engines, once it is ready.
    bool ready = false;
    std::shared_ptr<const Composition> composition;
    MediaTime duration = MediaTime::zero();
    MediaTime frameDuration{1, 30};
    std::shared_ptr<FramePool> pool = FramePool::create(8, size_t(96) << 20);
    std::unique_ptr<FrameProducer> producer;
    FrameQueue queue;
    std::thread pump;
    std::atomic<bool> arrivalPosted{false};
    // What the pump knows of the clock, to drop frames that would come too late: the clock's
    // time while it runs (updated at every look), and the frames dropped there.
    std::atomic<double> pumpClock{0};
    std::atomic<bool> pumpClockRunning{false};
    std::atomic<int64_t> droppedLate{0};
    std::unique_ptr<AudioEngine> audio;

    float rate = 0;
    float volume = 1;
    // The clock: at output frame `anchorPlayed` the item was at `anchorTime`.
    MediaTime anchorTime = MediaTime::zero();
    int64_t anchorPlayed = 0;
    bool clockRunning = false;
    ScopedTask tick;

    bool awaitingFirstFrame = false; // a run (seek, new item, new drawing) shows its first frame at once
    bool endAwaitsFrame = false;     // play-to-end is reported when the run's first frame shows
    std::function<void(bool)> seekCompletion;

    MediaTime shownTime = MediaTime::invalid();
    int64_t shown = 0;
    int64_t dropped = 0;
    std::function<void(const QImage&, const MediaTime&)> sink;

    struct Observer {
        double interval = 0;
        std::function<void(const MediaTime&)> fn;
        double nextFire = 0;
    };
    std::map<TimeObserverToken, Observer> observers;
    TimeObserverToken nextToken = 1;

    Impl(FFmpegPlayer* owner, FFmpegPlayerOptions o)
        : q(owner), options(std::move(o)),
          scheduler(options.scheduler ? *options.scheduler : Scheduler::main()) {
        if (options.makeAudioOutput) output = options.makeAudioOutput();
        if (!output) output = std::make_unique<NullAudioOutput>([s = &scheduler] { return s->now(); });
        output->setVolume(volume);
        queue.limit = std::max<size_t>(options.bytesAhead / 4, 1);
    }

    double hostSeconds() const { return std::chrono::duration<double>(scheduler.now()).count(); }

    MediaTime clockTime() {
        if (!clockRunning) return anchorTime;
        const int64_t played = output->playedFrames() - anchorPlayed;
        const double seconds = secondsOf(anchorTime) + double(played) / options.sampleRate * rate;
        // The end is the media's own, which need not fall on a 1/600 s tick.
        const MediaTime t = MediaTime::fromSeconds(seconds);
        return seconds < secondsOf(duration) && t < duration ? t : duration;
    }

    void reanchor(const MediaTime& t) {
        anchorTime = t;
        anchorPlayed = output->playedFrames();
    }

    // --- the item ------------------------------------------------------------------------

    void setItem(std::shared_ptr<PlayerItem> next) {
        teardown();
        for (auto& c : itemConnections)
            QObject::disconnect(c);
        itemConnections.clear();
        finishSeek(false);
        endAwaitsFrame = false;
        item = std::move(next);
        anchorTime = MediaTime::zero();
        shownTime = MediaTime::invalid();
        ++loadGeneration;
        if (!item) return;
        itemConnections.push_back(QObject::connect(item.get(), &PlayerItem::videoCompositionChanged, q,
                                                   [this] { videoCompositionChanged(); }));
        itemConnections.push_back(QObject::connect(item.get(), &PlayerItem::audioMixChanged, q, [this] {
            if (!audio) return;
            // Heard at once: what was rendered ahead with the old mix, in the ring and in the
            // output, is dropped and rendered again from the playhead.
            const bool running = clockRunning;
            if (running) stopClock();
            audio->setMix(item->audioMix());
            audio->seek(clockTime(), rate);
            if (running) startClock();
        }));
        if (item->isComposition()) {
            start(item->composition());
            return;
        }
        const uint64_t generation = loadGeneration;
        std::shared_ptr<const Asset> asset = item->asset();
        QtConcurrent::run([asset]() -> Result<std::shared_ptr<const Composition>> {
            if (!asset) return Failure{mediaError(MediaErrorKind::unreadableMedia, QString(), "No media.")};
            auto probe = asset->probe();
            if (!probe) return Failure{probe.error()};
            auto composition = compositionOfAsset(*asset);
            if (!composition)
                return Failure{mediaError(MediaErrorKind::unreadableMedia, asset->url().toLocalFile(),
                                          QStringLiteral("The file could not be read."))};
            return composition;
        }).then([this, generation, weak = std::weak_ptr<int>(alive), owner = q->thread(), q = q](
                    Result<std::shared_ptr<const Composition>> opened) {
            // On the worker: hop to the player's thread through the application object, which
            // outlives it (the player itself on another thread).
            QObject* target = QCoreApplication::instance();
            if (!target || owner != target->thread()) target = q;
            QMetaObject::invokeMethod(target, [this, generation, weak, opened] {
                if (!weak.expired()) opened_(generation, opened);
            }, Qt::QueuedConnection);
        });
    }

    // A file opened on a worker, back on the player's thread.
    void opened_(uint64_t generation, Result<std::shared_ptr<const Composition>> composition) {
        if (generation != loadGeneration) return;
        if (!composition) {
            std::shared_ptr<PlayerItem> failed = item;
            failed->setStatus(PlayerItem::Status::failed, composition.error());
            finishSeek(false);
            // A play asked for while the file opened cannot happen: the player stops and says
            // so, as when a frame fails while playing.
            if (rate > 0) {
                rate = 0;
                emit failed->failedToPlayToEndTime(composition.error());
            }
            return;
        }
        start(composition.value());
    }

    void start(std::shared_ptr<const Composition> comp) {
        composition = std::move(comp);
        duration = composition->duration();
        if (!duration.isNumeric()) duration = MediaTime::zero();
        if (!composition->tracks(TrackMediaType::video).empty()) {
            FrameProducerOptions po;
            po.renderThreads = options.renderThreads;
            po.decoderThreads = options.decoderThreads;
            po.bytesAhead = std::max<size_t>(options.bytesAhead - queue.limit, 1);
            po.framesAhead = 8;
            std::shared_ptr<FramePool> framePool = pool;
            po.finishFrame = [framePool](RenderedFrame& frame) -> Result<void> {
                if (frame.image.isNull()) return {};
                QImage bgra = framePool->acquire(frame.image.size(), QImage::Format_ARGB32);
                convertToBgra(frame.image, bgra);
                frame.image = std::move(bgra);
                return {};
            };
            producer = std::make_unique<FrameProducer>(composition, item->videoComposition(), po);
            frameDuration = producer->frameDuration();
            pump = std::thread([this] { pumpLoop(); });
        }
        audio = std::make_unique<AudioEngine>(composition, item->audioMix(), options.sampleRate);
        ready = true;
        item->setStatus(PlayerItem::Status::readyToPlay);
        if (anchorTime > duration) anchorTime = duration;
        restartVideo();
        audio->seek(anchorTime, rate);
        if (rate > 0) startClock();
    }

    void teardown() {
        stopClock();
        stopPump();
        producer.reset();
        audio.reset();
        composition.reset();
        ready = false;
        duration = MediaTime::zero();
    }

    void fail(const Error& error) {
        setRate(0);
        if (!item) return;
        std::shared_ptr<PlayerItem> failed = item;
        failed->setStatus(PlayerItem::Status::failed, error);
        emit failed->failedToPlayToEndTime(error);
    }

    void videoCompositionChanged() {
        if (!producer) return;
        std::shared_ptr<const VideoComposition> vc = item->videoComposition();
        frameDuration = vc ? vc->frameDuration : MediaTime(1, 30);
        {
            std::lock_guard lock(queue.mutex);
            queue.newVideoComposition = vc;
        }
        reanchor(clockTime());
        restartVideo();
    }

    // --- the decode-ahead run ----------------------------------------------------------------
    //
    // One pump thread per item draws through the producer, which only it touches. The main
    // thread never waits for it: a seek or redraw leaves the new start in the queue and returns,
    // and the pump takes it up as soon as the frame it is drawing is done.

    void stopPump() {
        if (!pump.joinable()) return;
        {
            std::lock_guard lock(queue.mutex);
            queue.stop = true;
        }
        queue.changed.notify_all();
        producer->stop(); // wakes a pump waiting in next()
        pump.join();
        std::lock_guard lock(queue.mutex);
        queue.clear();
        queue.stop = false;
        queue.ended = false;
        queue.startAt.reset();
        queue.newVideoComposition.reset();
    }

    // Starts drawing from the clock's time; its first frame goes up at once.
    void restartVideo() {
        awaitingFirstFrame = true;
        if (!producer) {
            std::lock_guard lock(queue.mutex);
            queue.ended = true;
            postArrival();
            return;
        }
        // At (or past) the end the last frame shows.
        MediaTime from = anchorTime;
        if (!(from + frameDuration <= duration)) from = std::max(MediaTime::zero(), duration - frameDuration);
        {
            std::lock_guard lock(queue.mutex);
            ++queue.generation;
            queue.clear();
            queue.ended = false;
            queue.startAt = from;
        }
        queue.changed.notify_all();
    }

    void publishClock() {
        pumpClock = secondsOf(clockTime());
        pumpClockRunning = clockRunning && rate > 0;
    }

    void pumpLoop() {
        for (;;) {
            MediaTime from;
            uint64_t generation = 0;
            std::optional<std::shared_ptr<const VideoComposition>> vc;
            {
                std::unique_lock lock(queue.mutex);
                queue.changed.wait(lock, [&] { return queue.stop || queue.startAt.has_value(); });
                if (queue.stop) return;
                from = *std::exchange(queue.startAt, std::nullopt);
                vc = std::exchange(queue.newVideoComposition, std::nullopt);
                generation = queue.generation;
            }
            if (vc) producer->setVideoComposition(*vc);
            if (!runFrom(from, generation)) return;
        }
    }

    // Caller holds the queue's lock.
    bool superseded(uint64_t generation) const { return queue.stop || queue.generation != generation; }

    // The first frame of a run is drawn alone, so a seek's picture does not share the cores with
    // the frames after it; the run then goes on from the next frame with the decoder where it is.
    // False once the pump is to end.
    bool runFrom(const MediaTime& from, uint64_t generation) {
        const MediaTime step = producer->frameDuration();
        {
            auto first = producer->renderFrame(from);
            FrameQueue::Entry entry = entryOf(std::move(first));
            // Pushed under the queue's lock, so a restart either comes first and is seen here, or
            // comes after and clears what is pushed here.
            std::unique_lock lock(queue.mutex);
            if (queue.stop) return false;
            if (queue.generation != generation) return true;
            queue.push(std::move(entry));
            const MediaTime after = from + step;
            const bool last = !(after < duration);
            if (last) queue.ended = true;
            lock.unlock();
            postArrival();
            if (last) return true;
            // Outside the lock: starting waits for the drawing of the previous run to end, and
            // the main thread must not wait for that to look at the queue.
            producer->start(after);
        }
        // How long the producer takes from a start to its first frame, to aim a jump ahead of
        // the clock far enough that the frames it makes are not late again.
        double startLatency = 0.1;
        auto started = std::chrono::steady_clock::now();
        bool awaitingStart = true;
        for (;;) {
            auto next = producer->next();
            if (awaitingStart) {
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                startLatency = 0.5 * startLatency + 0.5 * took;
                awaitingStart = false;
            }
            {
                std::unique_lock lock(queue.mutex);
                if (queue.stop) return false;
                if (queue.generation != generation) {
                    lock.unlock();
                    producer->stop();
                    return true;
                }
                if (!next) {
                    queue.ended = true;
                    lock.unlock();
                    postArrival();
                    return true;
                }
            }
            if (*next && pumpClockRunning) {
                // A frame the clock has already passed by more than a frame would only show the
                // picture behind the sound: it is dropped, and when the run has fallen further
                // behind it jumps ahead of the clock.
                const double clock = pumpClock;
                const double at = secondsOf(next->value().time);
                const double frame = secondsOf(step);
                if (at + frame < clock) {
                    ++droppedLate;
                    if (at + 3 * frame < clock) {
                        const double aim = clock + std::max(2 * frame, 1.5 * startLatency);
                        MediaTime target = MediaTime(int64_t(std::ceil(aim / frame)) * step.value, step.timescale);
                        if (!(target < duration)) continue; // the rest is past the end: let it run out
                        const double skipped = std::floor((secondsOf(target) - at) / frame) - 1;
                        if (skipped > 0) droppedLate += int64_t(skipped);
                        producer->start(target);
                        started = std::chrono::steady_clock::now();
                        awaitingStart = true;
                    }
                    continue;
                }
            }
            FrameQueue::Entry entry = entryOf(std::move(*next));
            const size_t bytes = entry.bytes;
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [this, generation, bytes] {
                return superseded(generation) || queue.hasRoomFor(bytes);
            });
            if (queue.stop) return false;
            if (queue.generation != generation) {
                lock.unlock();
                producer->stop();
                return true;
            }
            queue.push(std::move(entry));
            lock.unlock();
            postArrival();
        }
    }

    static FrameQueue::Entry entryOf(Result<RenderedFrame> frame) {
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

    void postArrival() {
        if (arrivalPosted.exchange(true)) return;
        scheduler.post(
            [this] {
                arrivalPosted = false;
                present();
            },
            q);
    }

    // --- presenting ------------------------------------------------------------------------

    void show(FrameQueue::Entry& entry) {
        shownTime = entry.time;
        ++shown;
        const double host = hostSeconds();
        if (item)
            for (const auto& out : item->outputs())
                out->frameShown(entry.time, entry.image, host);
        if (sink) sink(entry.image, entry.time);
    }

    void present() {
        std::optional<FrameQueue::Entry> first;
        bool runEnded = false;
        {
            std::lock_guard lock(queue.mutex);
            if (awaitingFirstFrame && queue.count > 0) first = queue.pop();
            runEnded = queue.ended && queue.count == 0;
        }
        queue.changed.notify_all();
        if (first) {
            awaitingFirstFrame = false;
            if (first->error) {
                // The seek ends here, unfinished; the next one is not needed to complete it.
                endAwaitsFrame = false;
                finishSeek(false);
                return fail(*first->error);
            }
            show(*first);
            finishSeek(true);
            reportAwaitedEnd();
        } else if (awaitingFirstFrame && runEnded) {
            awaitingFirstFrame = false;
            finishSeek(true);
            reportAwaitedEnd();
        }
        if (!clockRunning || awaitingFirstFrame) return;
        const MediaTime now = clockTime();
        std::optional<FrameQueue::Entry> due;
        {
            std::lock_guard lock(queue.mutex);
            while (queue.count > 0 && queue.front().time <= now) {
                if (due) ++dropped;
                due = queue.pop();
                if (due->error) break;
            }
        }
        queue.changed.notify_all();
        if (due) {
            if (due->error) return fail(*due->error);
            show(*due);
        }
    }

    void reportAwaitedEnd() {
        if (!std::exchange(endAwaitsFrame, false) || !item) return;
        std::shared_ptr<PlayerItem> ended = item;
        emit ended->didPlayToEndTime();
    }

    void onTick() {
        output->service();
        publishClock();
        present();
        if (!clockRunning) return;
        const MediaTime now = clockTime();
        if (ready && duration <= now) return reachEnd();
        callObservers(now, false);
    }

    // An observer may add or remove observers, or change the item, from its call.
    void callObservers(const MediaTime& now, bool all) {
        const double s = secondsOf(now);
        std::vector<TimeObserverToken> tokens;
        tokens.reserve(observers.size());
        for (const auto& entry : observers)
            tokens.push_back(entry.first);
        for (TimeObserverToken token : tokens) {
            auto it = observers.find(token);
            if (it == observers.end()) continue;
            Observer& o = it->second;
            if (!all && s + 1e-9 < o.nextFire) continue;
            o.nextFire = (std::floor(s / o.interval + 1e-9) + 1) * o.interval;
            auto fn = o.fn;
            fn(now);
        }
    }

    void reachEnd() {
        reanchor(duration);
        rate = 0;
        stopClock();
        present();
        notifyObservers();
        if (producer && (!shownTime.isNumeric() || shownTime + frameDuration + frameDuration <= duration)) {
            // The picture is behind: the end is reported once the last frame is up.
            restartVideo();
            endAwaitsFrame = true;
            return;
        }
        if (item) emit item->didPlayToEndTime();
    }

    // --- clock, rate, seeks, observers ------------------------------------------------------

    void startClock() {
        if (clockRunning || !ready) return;
        reanchor(anchorTime);
        output->start(options.sampleRate, audio->ring);
        clockRunning = true;
        publishClock();
        tick = scheduler.every(
            options.tickInterval, [this] { onTick(); }, q);
    }

    void stopClock() {
        if (!clockRunning) return;
        anchorTime = clockTime();
        output->stop();
        anchorPlayed = output->playedFrames();
        clockRunning = false;
        tick.cancel();
        publishClock();
    }

    void setRate(float r) {
        if (!(r > 0)) r = 0;
        if (r == rate) return;
        if (r > 0 && item && !ready && item->status() == PlayerItem::Status::failed) {
            // An item that could not be opened does not play; the play fails on a later turn.
            std::shared_ptr<PlayerItem> failed = item;
            const Error error = failed->error().value_or(
                mediaError(MediaErrorKind::unreadableMedia, QString(), QStringLiteral("The file could not be read.")));
            scheduler.post([failed, error] { emit failed->failedToPlayToEndTime(error); }, q);
            return;
        }
        if (clockRunning) stopClock();
        if (r > 0 && ready && duration <= anchorTime) {
            // Already at the end: the play ends at once, as it would a moment later.
            rate = 0;
            std::shared_ptr<PlayerItem> ended = item;
            scheduler.post([ended] { emit ended->didPlayToEndTime(); }, q);
            return;
        }
        rate = r;
        if (audio) audio->seek(anchorTime, rate);
        if (rate > 0) startClock();
        notifyObservers();
    }

    void seek(const MediaTime& time, std::function<void(bool)> completion) {
        if (!time.isNumeric()) {
            // An infinite or invalid target names no frame: the player, and any seek in flight,
            // stay as they are.
            if (completion) scheduler.post([completion] { completion(false); }, q);
            return;
        }
        finishSeek(false);
        if (std::exchange(endAwaitsFrame, false) && item) {
            std::shared_ptr<PlayerItem> ended = item;
            emit ended->didPlayToEndTime();
        }
        MediaTime target = time;
        if (target < MediaTime::zero()) target = MediaTime::zero();
        if (ready && duration < target) target = duration;
        seekCompletion = std::move(completion);
        // A seek while playing drops the sound the output still holds from before it, so the
        // first thing heard after it is the new place.
        const bool running = clockRunning;
        if (running) stopClock();
        reanchor(target);
        if (!item || (!ready && item->status() == PlayerItem::Status::failed)) {
            // An item that could not be opened shows nothing: the seek ends unfinished.
            finishSeek(false);
            return;
        }
        if (!ready) return; // the item's start runs from the anchor and completes the seek
        restartVideo();
        if (audio) audio->seek(target, rate);
        if (running) startClock();
    }

    void finishSeek(bool finished) {
        auto completion = std::exchange(seekCompletion, nullptr);
        if (finished) notifyObservers();
        if (!completion) return;
        if (finished) {
            completion(true);
        } else {
            // Not inside the call that superseded it: the caller may be mid-way through a seek.
            scheduler.post([completion] { completion(false); }, q);
        }
    }

    void notifyObservers() { callObservers(clockTime(), true); }
};

FFmpegPlayer::FFmpegPlayer(std::shared_ptr<PlayerItem> item, FFmpegPlayerOptions options, QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>(this, std::move(options))) {
    if (item) d_->setItem(std::move(item));
}

FFmpegPlayer::~FFmpegPlayer() {
    // A seek still under way completes, unfinished, on a later turn: its caller may be waiting
    // for it before it seeks again.
    if (auto completion = std::exchange(d_->seekCompletion, nullptr))
        d_->scheduler.post([completion] { completion(false); });
    d_->teardown();
    for (auto& c : d_->itemConnections)
        QObject::disconnect(c);
}

std::shared_ptr<PlayerItem> FFmpegPlayer::currentItem() const {
    return d_->item;
}
void FFmpegPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    d_->setItem(std::move(item));
}
Player::Status FFmpegPlayer::status() const {
    return Status::readyToPlay;
}
std::optional<Error> FFmpegPlayer::error() const {
    return std::nullopt;
}
float FFmpegPlayer::rate() const {
    return d_->rate;
}
void FFmpegPlayer::setRate(float rate) {
    d_->setRate(rate);
}
float FFmpegPlayer::volume() const {
    return d_->volume;
}
void FFmpegPlayer::setVolume(float volume) {
    d_->volume = volume;
    d_->output->setVolume(volume);
}
MediaTime FFmpegPlayer::currentTime() const {
    return d_->clockTime();
}
void FFmpegPlayer::seek(const MediaTime& time, const MediaTime& toleranceBefore,
                        const MediaTime& toleranceAfter, std::function<void(bool)> completion) {
    // Every frame is drawn from its exact source time, so any tolerance is met by the exact
    // frame; a seek costs one decoder seek and the decode up to the frame either way.
    (void)toleranceBefore;
    (void)toleranceAfter;
    d_->seek(time, std::move(completion));
}
TimeObserverToken FFmpegPlayer::addPeriodicTimeObserver(const MediaTime& interval,
                                                        std::function<void(const MediaTime&)> observer) {
    Impl::Observer o;
    o.interval = std::max(secondsOf(interval), 0.001);
    o.fn = std::move(observer);
    o.nextFire = (std::floor(secondsOf(d_->clockTime()) / o.interval) + 1) * o.interval;
    const TimeObserverToken token = d_->nextToken++;
    d_->observers.emplace(token, std::move(o));
    return token;
}
void FFmpegPlayer::removeTimeObserver(TimeObserverToken token) {
    d_->observers.erase(token);
}
void FFmpegPlayer::setVideoFrameSink(std::function<void(const QImage&, const MediaTime&)> sink) {
    d_->sink = std::move(sink);
}
int64_t FFmpegPlayer::shownFrames() const {
    return d_->shown;
}
int64_t FFmpegPlayer::droppedFrames() const {
    return d_->dropped + d_->droppedLate;
}
MediaTime FFmpegPlayer::shownFrameTime() const {
    return d_->shownTime;
}
int FFmpegPlayer::framesAhead() const {
    std::lock_guard lock(d_->queue.mutex);
    return int(d_->queue.count);
}

} // namespace cutova
