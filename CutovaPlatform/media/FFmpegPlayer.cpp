#include "media/FFmpegPlayer.h"

#include "media/FramePool.h"
#include "media/FrameProducer.h"
#include "media/MediaError.h"
#include "media/detail/PixelBlock.h"
#include "media/detail/PlayerEngines.h"
#include "media/detail/VideoDecoder.h"

#include "foundation/HeapMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace cutova {

namespace {

using detail::FrameQueue;

// One row of premultiplied float RGBA → BGRA bytes with straight alpha.
void floatRowToBgra(const float* s, uint8_t* d, int width) {
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
        const float a = std::clamp(s[3], 0.0f, 1.0f);
        const float k = (a > 0.0f && a < 1.0f) ? 1.0f / a : 1.0f;
        d[0] = uint8_t(std::clamp(s[2] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
        d[1] = uint8_t(std::clamp(s[1] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
        d[2] = uint8_t(std::clamp(s[0] * k, 0.0f, 1.0f) * 255.0f + 0.5f);
        d[3] = uint8_t(a * 255.0f + 0.5f);
    }
}

// Premultiplied float RGBA → BGRA bytes with straight alpha (QImage::Format_ARGB32 in memory),
// what the preview view and the scopes read.
void convertToBgra(const QImage& src, QImage& dst) {
    for (int y = 0; y < src.height(); ++y)
        floatRowToBgra(reinterpret_cast<const float*>(src.constScanLine(y)), dst.scanLine(y), src.width());
}

// A decoded picture shown as it is → the same BGRA bytes as its float form would give, a row at
// a time: no float frame of the picture is made (12 MB at a 1142x642 preview, 33 MB full screen).
void convertToBgra(const detail::DecodedPicture& picture, QImage& dst) {
    thread_local std::vector<float> row;
    row.resize(size_t(dst.width()) * 4);
    for (int y = 0; y < dst.height(); ++y) {
        picture.convertRowToFloat(y, 0, dst.width(), row.data());
        floatRowToBgra(row.data(), dst.scanLine(y), dst.width());
    }
}

double secondsOf(const MediaTime& t) {
    return t.isNumeric() ? t.seconds() : 0.0;
}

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
    // The finished pictures' memory, kept for reuse up to what the queue may hold.
    std::shared_ptr<FramePool> pool;
    // The item's decode-ahead run and sound engine; retired to a worker when the item goes.
    std::unique_ptr<detail::VideoRun> run;
    std::unique_ptr<detail::AudioEngine> audio;
    int64_t droppedLateOfEarlierRuns = 0;
    // What the queue of finished pictures may hold, in bytes.
    size_t queueLimit = 0;

    float rate = 0;
    float volume = 1;
    // The clock: at output frame `anchorPlayed` the item was at `anchorTime`.
    MediaTime anchorTime = MediaTime::zero();
    int64_t anchorPlayed = 0;
    bool clockRunning = false;
    ScopedTask tick;
    ScopedTask idleRelease; // see releaseIdleFramesLater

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
        queueLimit = std::max<size_t>(options.bytesAhead / 4, 1);
        pool = FramePool::create(size_t(std::max(1, options.framesQueued)) + 2, queueLimit);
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
        std::unique_ptr<FrameProducer> producer;
        if (!composition->tracks(TrackMediaType::video).empty()) {
            FrameProducerOptions po;
            po.renderThreads = options.renderThreads;
            po.decoderThreads = options.decoderThreads;
            po.bytesAhead = std::max<size_t>(options.bytesAhead - queueLimit, 1);
            po.maximumPlainSize = options.maximumPictureSize;
            std::shared_ptr<FramePool> framePool = pool;
            po.finishFrame = [framePool](RenderedFrame& frame) -> Result<void> {
                if (frame.decoded) {
                    QImage bgra = framePool->acquire(frame.decoded->size(), QImage::Format_ARGB32);
                    convertToBgra(*frame.decoded, bgra);
                    frame.image = std::move(bgra);
                    frame.decoded.reset();
                    return {};
                }
                if (frame.image.isNull()) return {};
                QImage bgra = framePool->acquire(frame.image.size(), QImage::Format_ARGB32);
                convertToBgra(frame.image, bgra);
                frame.image = std::move(bgra);
                return {};
            };
            // A frame that shows one opaque picture as it is (a single clip filling the canvas,
            // a file) goes from the picture to BGRA directly, rather than through a float frame
            // of the render size: the same bytes, a fraction of the memory in flight.
            po.takesDecodedPicture = [](const detail::DecodedPicture& picture) {
                return picture.readsFloatRows();
            };
            producer = std::make_unique<FrameProducer>(composition, item->videoComposition(), po);
            frameDuration = producer->frameDuration();
        }
        run = std::make_unique<detail::VideoRun>(std::move(producer), duration);
        run->queue.limit = queueLimit;
        setQueueDepth();
        run->setArrivalHandler([this, r = run.get()] {
            // From the pump: the main thread shows what arrived, if the run is still this item's.
            scheduler.post(
                [this, r] {
                    if (run.get() != r) return;
                    r->arrivalTaken();
                    present();
                    releaseIdleFramesLater();
                },
                q);
        });
        publishClock();
        audio = std::make_unique<detail::AudioEngine>(composition, item->audioMix(), options.sampleRate);
        ready = true;
        item->setStatus(PlayerItem::Status::readyToPlay);
        if (anchorTime > duration) anchorTime = duration;
        restartVideo();
        audio->seek(anchorTime, rate);
        if (rate > 0) startClock();
    }

    // Lets the item's engines go without waiting for them: the pump may be drawing a frame (a
    // seek into a long 4K group of pictures takes most of a second) and the sound thread opening
    // decoders. A worker stops them and frees their decoders; nothing of theirs reaches the
    // player after this.
    void teardown() {
        stopClock();
        if (run) {
            run->setArrivalHandler(nullptr);
            run->requestStop();
            droppedLateOfEarlierRuns += run->droppedLate;
        }
        if (run || audio)
            detail::retirePlayerEngines(
                [run = std::shared_ptr<detail::VideoRun>(std::move(run)),
                 audio = std::shared_ptr<detail::AudioEngine>(std::move(audio))]() mutable {
                    run.reset();
                    audio.reset();
                });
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
        if (!run || !run->producer()) return;
        FrameQueue& queue = run->queue;
        std::shared_ptr<const VideoComposition> vc = item->videoComposition();
        frameDuration = vc ? vc->frameDuration : MediaTime(1, 30);
        {
            std::lock_guard lock(queue.mutex);
            queue.newVideoComposition = vc;
        }
        reanchor(clockTime());
        restartVideo();
    }

    void pictureSizeChanged() {
        if (!run || !run->producer() || item->videoComposition()) return;
        {
            std::lock_guard lock(run->queue.mutex);
            run->queue.newMaximumPlainSize = options.maximumPictureSize;
        }
        reanchor(clockTime());
        restartVideo();
    }

    // --- the decode-ahead run ----------------------------------------------------------------

    // Starts drawing from the clock's time; its first frame goes up at once.
    void restartVideo() {
        awaitingFirstFrame = true;
        if (!run) return;
        FrameQueue& queue = run->queue;
        if (!run->producer()) {
            {
                std::lock_guard lock(queue.mutex);
                queue.ended = true;
            }
            run->postArrival();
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
            run->accountedThrough = -1;
        }
        queue.changed.notify_all();
    }

    void publishClock() {
        if (!run) return;
        run->clock = secondsOf(clockTime());
        run->clockRunning = clockRunning && rate > 0;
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
        if (!run) return;
        FrameQueue& queue = run->queue;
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
        // Every finished picture is due now: the newest goes up, the others count as dropped.
        reanchor(duration);
        present();
        if (!clockRunning) return; // a frame that could not be drawn failed the item
        rate = 0;
        stopClock();
        notifyObservers();
        if (run && run->producer() && (!shownTime.isNumeric() || shownTime + frameDuration + frameDuration <= duration)) {
            // The picture is behind: the end is reported once the last frame is up, and the
            // frames between the one on screen and it were never seen.
            if (shownTime.isNumeric()) {
                const double last = std::max(0.0, secondsOf(duration) - secondsOf(frameDuration));
                const double seen = std::max(secondsOf(shownTime), run->accountedThrough.load());
                const double between = std::round((last - seen) / secondsOf(frameDuration)) - 1;
                if (between > 0) dropped += int64_t(between);
            }
            restartVideo();
            endAwaitsFrame = true;
            return;
        }
        if (item) emit item->didPlayToEndTime();
    }

    // --- clock, rate, seeks, observers ------------------------------------------------------

    // How many finished pictures the queue holds: a few while playing, fewer while paused.
    void setQueueDepth() {
        if (!run) return;
        const size_t depth = size_t(std::max(1, clockRunning ? options.framesQueued : options.pausedFramesQueued));
        {
            std::lock_guard lock(run->queue.mutex);
            if (run->queue.maxCount == depth) return;
            run->queue.maxCount = depth;
        }
        run->queue.changed.notify_all();
    }

    // Paused, the pictures ahead are drawn within moments of the last that arrived; a while
    // after that what an idle editor does not need goes back to the system, so it holds the
    // pictures it shows and little more: the decoders the frames ahead did not read (the pump
    // closes them; those they read stay where they are), and the heap's freed memory. Where the
    // kernel offers transparent huge pages, so does the frame memory every pool keeps for reuse
    // (the finished pictures', the drawing's and the compositors') and the decoders' unused
    // pictures: the next frames drawn touch new memory, a few huge pages each (a 1080p frame's
    // blocks cost a few milliseconds more); without huge pages that would cost hundreds, and the
    // pools keep what they have. Playing, nothing goes.
    void releaseIdleFramesLater() {
        if (clockRunning) return;
        idleRelease = scheduler.after(
            FFmpegPlayer::idleFrameMemoryDelay,
            [this] {
                if (clockRunning) return;
                const bool hugePages = options.hugePagesOffered.value_or(detail::hugePagesOffered());
                if (hugePages) FramePool::releaseIdleEverywhere();
                if (run && run->producer()) run->requestIdleRelease(hugePages);
                releaseFreedHeapSoon();
            },
            q);
    }

    void startClock() {
        if (clockRunning || !ready) return;
        idleRelease.cancel();
        reanchor(anchorTime);
        output->start(options.sampleRate, audio->ring);
        clockRunning = true;
        setQueueDepth();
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
        setQueueDepth();
        publishClock();
        releaseIdleFramesLater();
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
void FFmpegPlayer::setMaximumPictureSize(QSize size) {
    if (size == d_->options.maximumPictureSize) return;
    d_->options.maximumPictureSize = size;
    d_->pictureSizeChanged();
}
void FFmpegPlayer::setVideoFrameSink(std::function<void(const QImage&, const MediaTime&)> sink) {
    d_->sink = std::move(sink);
}
int64_t FFmpegPlayer::shownFrames() const {
    return d_->shown;
}
int64_t FFmpegPlayer::droppedFrames() const {
    return d_->dropped + d_->droppedLateOfEarlierRuns + (d_->run ? d_->run->droppedLate.load() : 0);
}
MediaTime FFmpegPlayer::shownFrameTime() const {
    return d_->shownTime;
}
int FFmpegPlayer::framesAhead() const {
    if (!d_->run) return 0;
    std::lock_guard lock(d_->run->queue.mutex);
    return int(d_->run->queue.count);
}

} // namespace cutova
