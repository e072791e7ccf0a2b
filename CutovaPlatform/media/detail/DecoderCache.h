// The open decoders of a frame producer's run, and the priming of the next one it will need.
#pragma once

#include "media/FrameProducer.h"
#include "media/FrameConversion.h"
#include "media/MediaError.h"
#include "media/detail/VideoDecoder.h"

#include "foundation/CpuCount.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace cutova::detail {

// Open decoders, one per (composition track, source file, stream), least recently used last.
//
// Opening a decoder and reaching its first frame takes far longer than a frame's time (the
// container is probed, the decoder's threads start and fill their pipeline), so a decoder the
// run will need soon is opened and primed ahead, on a thread of its own, while the frames before
// it are still drawn: prime() starts that, get() takes the primed decoder (waiting for it if it
// is not ready yet). One decoder at a time is primed, and only one whose pictures fit in
// `primeBytes`, so the extra memory stays bounded whatever the source. Once the decoder is
// ready, the priming thread may hand its first picture on, so that the coming frame can be
// rehearsed (see FrameProducer::Impl::rehearsal).
class DecoderCache {
  public:
    using Rehearsal = std::function<void(std::shared_ptr<const DecodedPicture>)>;

    DecoderCache(size_t capacity, int threads, std::shared_ptr<FramePool> pool, size_t primeBytes)
        : capacity_(std::max<size_t>(1, capacity)), threads_(threads), pool_(std::move(pool)),
          primeBytes_(primeBytes) {}
    ~DecoderCache() { joinPrimer(); }

    // Begins the gathering of one frame: the decoders it gets are those closeOthers keeps.
    void beginFrame() { ++frame_; }

    Result<detail::VideoDecoder*> get(int32_t trackID, const AssetTrack& source) {
        const QString& path = source.source->path;
        if (auto* open = find(trackID, source)) {
            entries_.front().frame = frame_;
            return open;
        }
        if (auto primed = takePrimed(trackID, source)) return adopt(trackID, std::move(primed));
        auto opened =
            detail::VideoDecoder::open(path, source.streamIndex, pool_, threads_, picturesHeldOf(source));
        if (!opened) return Failure{opened.error()};
        return adopt(trackID, std::move(opened.value()));
    }

    // Opens the decoder for (trackID, source) on the priming thread and decodes the frame at
    // `sourceTime`, unless it is open already, another is being primed, or its pictures would
    // not fit in the priming budget. A failure is left for get() to meet and report.
    // `warm` frames of `warmSize` are also taken from the frame pool, written once and given
    // back, so that the extra pictures the coming frames hold come from memory already touched
    // (first-touched memory is slow) rather than being faulted in on the render threads.
    // `rehearse`, when given, is called on the priming thread after the decoder is ready, with
    // the picture at `sourceTime`.
    void prime(int32_t trackID, const AssetTrack& source, const MediaTime& sourceTime, int warm,
               QSize warmSize, Rehearsal rehearse = {}) {
        if (!wouldPrime(trackID, source)) return;
        // The previous priming has finished (busy is false); reap its thread, which may still
        // be rehearsing.
        joinPrimer();
        std::lock_guard lock(primer_.mutex);
        primer_.decoder.reset(); // a primed decoder never taken: its time has passed
        primer_.trackID = trackID;
        primer_.path = source.source->path;
        primer_.streamIndex = source.streamIndex;
        primer_.busy = true;
        thread_ = std::thread([this, path = primer_.path, stream = primer_.streamIndex, sourceTime, warm,
                               warmSize, held = picturesHeldOf(source), rehearse = std::move(rehearse)] {
            auto opened = detail::VideoDecoder::open(path, stream, pool_, threads_, held);
            std::unique_ptr<detail::VideoDecoder> decoder;
            std::shared_ptr<const DecodedPicture> picture;
            if (opened) {
                if (auto first = opened.value()->frameAt(sourceTime)) {
                    picture = first.value().picture;
                    decoder = std::move(opened.value());
                }
            }
            std::vector<QImage> frames;
            frames.reserve(size_t(std::max(0, warm)));
            for (int i = 0; i < warm; ++i) {
                frames.push_back(pool_->acquire(warmSize, kFloatFrameFormat));
                frames.back().fill(Qt::transparent);
            }
            frames.clear(); // back to the pool, idle
            {
                std::lock_guard done(primer_.mutex);
                primer_.decoder = std::move(decoder);
                primer_.busy = false;
                primer_.ready.notify_all();
            }
            if (rehearse && picture) rehearse(std::move(picture));
        });
    }

    // Whether prime() would start priming (trackID, source) now: it is not open, nothing is
    // being primed, it is not primed already, and its pictures fit in the priming budget.
    // Producer thread.
    bool wouldPrime(int32_t trackID, const AssetTrack& source) {
        if (find(trackID, source, false)) return false;
        {
            std::lock_guard lock(primer_.mutex);
            if (primer_.busy || primer_.matches(trackID, source)) return false;
        }
        // What an open decoder holds: its reference pictures, one per decoding thread and the
        // ones handed out, each 8-bit 4:2:0 (1.5 bytes a pixel).
        constexpr size_t kPicturesHeld = 24;
        const QSize size = source.info().naturalSize;
        const size_t bytes =
            size_t(std::max(1, size.width())) * size_t(std::max(1, size.height())) * 3 / 2 * kPicturesHeld;
        return bytes <= primeBytes_;
    }

    // For a run gone idle: closes the open decoders the last frame gathered did not use (left
    // from earlier frames in case a frame soon needs them again) and a primed one not taken:
    // each holds its reference pictures, threads and tables (some 40 MB for 1080p H.264) for
    // nothing now. The decoders the last frame read stay open, so stepping or playing on from it
    // costs nothing more; with `releasePictures` they give back the picture memory they keep
    // unused. The closed decoders are returned (only as addresses: they are gone). Producer
    // thread, or under the producer's decode lock.
    std::vector<const detail::VideoDecoder*> closeOthers(bool releasePictures) {
        {
            std::lock_guard lock(primer_.mutex);
            if (!primer_.busy) {
                primer_.decoder.reset();
                primer_.trackID = 0;
                primer_.streamIndex = -1;
            }
        }
        std::vector<const detail::VideoDecoder*> closed;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->frame == frame_) {
                if (releasePictures) it->decoder->releaseIdlePictures();
                ++it;
                continue;
            }
            seeksOfClosed += it->decoder->seekCount();
            closed.push_back(it->decoder.get());
            it = entries_.erase(it);
        }
        return closed;
    }

    int openCount() const { return int(entries_.size()); }

    int picturesOutAtMost() const {
        int most = 0;
        for (const auto& e : entries_)
            most = std::max(most, e.decoder->pictureStats().peakOut);
        return most;
    }

    int seeks() const {
        int n = seeksOfClosed;
        for (const auto& e : entries_)
            n += e.decoder->seekCount();
        return n;
    }

    int opens = 0;
    // Pictures of one decoder the frames in flight hold besides the last decoded.
    int picturesHeld = detail::VideoDecoder::kPicturesHeldByDefault;
    // When the composition draws sources smaller than they are (VideoComposition::sourceDrawScale),
    // its render size: the frames in flight then hold scaled copies of a source larger than it
    // on both sides, rather than its decoded pictures, and its decoder plans for its own alone.
    QSizeF reducedAbove;

  private:
    struct Entry {
        int32_t trackID;
        std::unique_ptr<detail::VideoDecoder> decoder;
        uint64_t frame = 0; // the last frame gathering that used it
    };
    int picturesHeldOf(const AssetTrack& source) const {
        const QSize size = source.info().naturalSize;
        const bool reduced = !reducedAbove.isEmpty() && size.width() > reducedAbove.width() &&
                             size.height() > reducedAbove.height();
        return reduced ? 0 : picturesHeld;
    }
    struct Primer {
        std::mutex mutex;
        std::condition_variable ready;
        bool busy = false;
        int32_t trackID = 0;
        QString path;
        int streamIndex = -1;
        std::unique_ptr<detail::VideoDecoder> decoder;

        bool matches(int32_t id, const AssetTrack& source) const {
            return trackID == id && streamIndex == source.streamIndex && path == source.source->path &&
                   (busy || decoder);
        }
    };

    detail::VideoDecoder* find(int32_t trackID, const AssetTrack& source, bool touch = true) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->trackID == trackID && it->decoder->streamIndex() == source.streamIndex &&
                it->decoder->path() == source.source->path) {
                if (touch) entries_.splice(entries_.begin(), entries_, it);
                return it->decoder.get();
            }
        }
        return nullptr;
    }

    // The primed decoder for (trackID, source), waiting for its priming to end; null when none
    // was primed for it or the priming failed.
    std::unique_ptr<detail::VideoDecoder> takePrimed(int32_t trackID, const AssetTrack& source) {
        std::unique_lock lock(primer_.mutex);
        if (!primer_.matches(trackID, source)) return nullptr;
        primer_.ready.wait(lock, [&] { return !primer_.busy; });
        primer_.trackID = 0;
        primer_.streamIndex = -1;
        return std::move(primer_.decoder);
    }

    detail::VideoDecoder* adopt(int32_t trackID, std::unique_ptr<detail::VideoDecoder> decoder) {
        ++opens;
        entries_.push_front(Entry{trackID, std::move(decoder), frame_});
        if (entries_.size() > capacity_) {
            seeksOfClosed += entries_.back().decoder->seekCount();
            entries_.pop_back();
        }
        return entries_.front().decoder.get();
    }

    void joinPrimer() {
        if (thread_.joinable()) thread_.join();
    }

    size_t capacity_;
    int threads_;
    std::shared_ptr<FramePool> pool_;
    size_t primeBytes_;
    std::list<Entry> entries_;
    uint64_t frame_ = 0;
    int seeksOfClosed = 0;
    Primer primer_;
    std::thread thread_;
};

} // namespace cutova::detail
