#include "media/FrameProducer.h"

#include "media/FrameConversion.h"
#include "media/MediaError.h"
#include "media/detail/DecoderCache.h"
#include "media/detail/ProducerFrames.h"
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

namespace cutova {

struct FrameProducer::Impl {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> videoComposition;
    FrameProducerOptions options;
    // Idle frame memory kept for reuse: enough for a run's frames in flight at 1080p, and never
    // more bytes than the run itself may hold.
    std::shared_ptr<FramePool> pool;
    std::shared_ptr<VideoCompositor> compositor;
    MediaTime frameDuration{1, 30};
    QSizeF renderSize{1920, 1080};
    VideoCompositionInstructionPtr defaultInstruction; // for a null video composition
    // The plain form's source pictures scaled to this size (stored orientation) when it is drawn
    // smaller than it is (FrameProducerOptions::maximumPlainSize); empty: as decoded.
    QSize plainSourceSize;

    // Producer-thread state (or the caller's, in renderFrame, under decodeMutex).
    std::mutex decodeMutex;
    detail::DecoderCache decoders;
    detail::SourceFramePool sourceFrames;
    struct LastSource {
        int32_t trackID = 0;
        std::shared_ptr<detail::SourceFrame> frame;
    };
    std::vector<LastSource> lastSources;
    // A frame to rehearse, posted by the priming thread and drawn by each render thread once
    // (see rehearsal()). Shared with the priming thread, which may outlive a run.
    struct RehearsalBoard {
        std::mutex mutex;
        detail::Slot slot;
        int turns = 0;        // render threads yet to draw it
        uint64_t posting = 0; // counts postings
        std::atomic<bool> pending{false};
    };
    std::shared_ptr<RehearsalBoard> board = std::make_shared<RehearsalBoard>();

    // The run.
    QThreadPool threads;
    // Held through a whole start or stop, so a stop on another thread (a player waking its
    // drawing thread) never falls between a start marking the run and handing out its threads:
    // it would find nothing to wait for, and leave threads of a run nobody ends.
    std::mutex control;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<detail::Slot> ring;
    bool running = false;
    bool stopping = false;
    bool producerDone = true;
    // Advanced by every stop, so a next() waiting on another thread when its run is stopped
    // returns instead of waiting on into the following run.
    uint64_t runNumber = 0;
    int64_t produced = 0; // frames handed to render threads
    int64_t consumed = 0;
    int64_t frameCount = 0;
    int64_t primeFrames = 60; // how far ahead decoders are primed: two seconds
    MediaTime from;

    Impl(std::shared_ptr<const Composition> c, std::shared_ptr<const VideoComposition> vc,
         FrameProducerOptions o)
        : composition(std::move(c)), videoComposition(std::move(vc)), options(o),
          pool(FramePool::create(32, o.bytesAhead)),
          decoders(size_t(o.decoderCapacity), o.decoderThreads, pool, o.bytesAhead / 2) {
        if (options.renderThreads <= 0) options.renderThreads = std::max(1, usableCpuCount() / 2);
        if (options.framesAhead <= 0) options.framesAhead = options.renderThreads + 2;
        decoders.picturesHeld = options.framesAhead - 1;
        threads.setMaxThreadCount(options.renderThreads + 1);
        threads.setExpiryTimeout(-1);
        lastSources.reserve(8);
        bindVideoComposition();
    }

    // The bytes one frame in flight may hold: its float output and a float copy of each video
    // track's largest source picture (a compositor may read every track).
    size_t bytesPerFrame() const {
        constexpr size_t kFloatPixel = 16;
        size_t bytes = size_t(std::max(1.0, renderSize.width())) *
                       size_t(std::max(1.0, renderSize.height())) * kFloatPixel;
        if (!videoComposition && !plainSourceSize.isEmpty())
            return bytes + size_t(plainSourceSize.width()) * size_t(plainSourceSize.height()) * kFloatPixel;
        for (const CompositionTrack* track : composition->tracks(TrackMediaType::video)) {
            size_t largest = 0;
            for (const auto& segment : track->segments())
                if (segment.source) {
                    const QSize s = segment.source->info().naturalSize;
                    largest =
                        std::max(largest, size_t(std::max(0, s.width())) * size_t(std::max(0, s.height())));
                }
            bytes += largest * kFloatPixel;
        }
        return bytes;
    }

    // Sizes the ring for the current composition and render size. Between runs only.
    void sizeRing() {
        const size_t fit = std::max<size_t>(1, options.bytesAhead / std::max<size_t>(1, bytesPerFrame()));
        const size_t count = std::min(size_t(options.framesAhead), fit);
        if (ring.size() == count) return;
        ring.resize(count);
        for (auto& s : ring)
            s.sources.reserve(8);
    }

    // Takes the video composition's timing, size and compositor (or the plain form's).
    void bindVideoComposition() {
        compositor.reset();
        defaultInstruction.reset();
        decoders.reducedAbove = QSizeF();
        plainSourceSize = QSize();
        frameDuration = MediaTime(1, 30);
        renderSize = QSizeF(1920, 1080);
        if (videoComposition) {
            frameDuration = videoComposition->frameDuration;
            renderSize = videoComposition->renderSize;
            if (videoComposition->sourceDrawScale) decoders.reducedAbove = renderSize;
            if (videoComposition->customCompositor) {
                compositor = videoComposition->customCompositor();
                if (compositor) compositor->renderContextChanged(renderSize);
            }
        } else {
            auto instruction = std::make_shared<VideoCompositionInstruction>();
            instruction->timeRange = {MediaTime::zero(), MediaTime::makePositiveInfinity()};
            instruction->requiredSourceTrackIDs = std::vector<int32_t>{};
            const auto video = composition->tracks(TrackMediaType::video);
            if (!video.empty()) {
                instruction->requiredSourceTrackIDs->push_back(video.front()->trackID());
                const QSizeF s =
                    displaySize(video.front()->naturalSize(), video.front()->preferredTransform());
                if (s.width() > 0 && s.height() > 0) renderSize = s;
                fitPlainForm(video.front()->preferredTransform());
            }
            defaultInstruction = std::move(instruction);
        }
    }

    // Shrinks the plain form's render size to fit in the options' box, and plans its source
    // pictures' scaling to match: turned by a quarter, the stored picture is the other way round.
    void fitPlainForm(const QTransform& transform) {
        const QSize box = options.maximumPlainSize;
        if (box.isEmpty() || (renderSize.width() <= box.width() && renderSize.height() <= box.height())) return;
        const double k = std::min(box.width() / renderSize.width(), box.height() / renderSize.height());
        const QSize shown(std::max(1, int(std::lround(renderSize.width() * k))),
                          std::max(1, int(std::lround(renderSize.height() * k))));
        renderSize = QSizeF(shown);
        const bool turned = std::abs(transform.m12()) > 0.5;
        plainSourceSize = turned ? shown.transposed() : shown;
        decoders.reducedAbove = QSizeF(plainSourceSize) - QSizeF(1, 1);
    }

    // --- gathering (producer side) --------------------------------------------------------

    std::shared_ptr<detail::SourceFrame> sourceFor(int32_t trackID, const detail::DecodedVideoFrame& decoded,
                                           const detail::VideoDecoder* decoder) {
        for (auto& last : lastSources) {
            if (last.trackID == trackID) {
                if (last.frame && last.frame->decoder == decoder && last.frame->pts == decoded.pts)
                    return last.frame;
                last.frame = make(decoded, decoder);
                return last.frame;
            }
        }
        lastSources.push_back({trackID, make(decoded, decoder)});
        return lastSources.back().frame;
    }
    std::shared_ptr<detail::SourceFrame> make(const detail::DecodedVideoFrame& decoded,
                                      const detail::VideoDecoder* decoder) {
        auto f = sourceFrames.take();
        f->picture = decoded.picture;
        f->decoder = decoder;
        f->pts = decoded.pts;
        return f;
    }

    // Fills a slot's instruction and source frames for time t. Caller holds decodeMutex.
    void gather(detail::Slot& slot, const MediaTime& t) {
        decoders.beginFrame();
        slot.time = t;
        if (videoComposition) {
            const auto* instruction = videoComposition->instructionAt(t);
            if (!instruction) {
                slot.error = mediaError(MediaErrorKind::noInstruction, QString(),
                                        QStringLiteral("No video instruction covers %1 s.").arg(t.seconds()));
                return;
            }
            slot.instruction = *instruction;
        } else {
            slot.instruction = defaultInstruction;
        }
        const auto& required = slot.instruction->requiredSourceTrackIDs;
        if (!required) return;
        for (int32_t trackID : *required) {
            detail::SourceSlot source;
            source.trackID = trackID;
            const CompositionTrack* track = composition->track(trackID);
            // Only video tracks have frames; an audio track id listed by mistake reads as empty.
            if (track && track->mediaType() == TrackMediaType::video) {
                source.transform = track->preferredTransform();
                const auto mapping = track->mappingAt(t);
                if (mapping && !mapping->isEmpty()) {
                    auto decoder = decoders.get(trackID, *mapping->segment->source);
                    if (!decoder) {
                        slot.error = decoder.error();
                        return;
                    }
                    auto decoded = decoder.value()->frameAt(mapping->sourceTime);
                    if (!decoded) {
                        slot.error = decoded.error();
                        return;
                    }
                    source.frame = sourceFor(trackID, decoded.value(), decoder.value());
                }
            }
            slot.sources.push_back(std::move(source));
        }
        reduceSources(slot);
    }

    // Opens and primes, ahead of time, the decoders that the frame two seconds after frame k
    // of the run needs and that are not open yet, so that the frame where a track first shows
    // (a transition's incoming side, the next clip on a track) does not wait for its decoder.
    // Each is primed at the first frame from k on that draws it. Producer thread, under
    // decodeMutex.
    void primeAhead(int64_t k) {
        const int64_t ahead = k + primeFrames;
        if (ahead >= frameCount) return;
        const MediaTime at = frameTime(ahead);
        const VideoCompositionInstructionPtr* instructionPtr = &defaultInstruction;
        if (videoComposition) instructionPtr = videoComposition->instructionAt(at);
        const VideoCompositionInstruction* instruction = instructionPtr ? instructionPtr->get() : nullptr;
        if (!instruction || !instruction->requiredSourceTrackIDs) return;
        for (int32_t trackID : *instruction->requiredSourceTrackIDs) {
            const CompositionTrack* track = composition->track(trackID);
            if (!track || track->mediaType() != TrackMediaType::video) continue;
            const auto mapping = track->mappingAt(at);
            if (!mapping || mapping->isEmpty()) continue;
            // The first frame of the run drawing this segment under this instruction.
            const MediaTime first = std::max(instruction->timeRange.start, mapping->segment->target.start);
            const int64_t firstFrame = std::clamp(framesBefore(first), k, ahead);
            auto firstMapping = track->mappingAt(frameTime(firstFrame));
            if (!firstMapping || firstMapping->segment != mapping->segment) firstMapping = mapping;
            if (!decoders.wouldPrime(trackID, *mapping->segment->source)) continue;
            // Each frame being drawn may hold one more float copy of this track's picture; a
            // compositor reads the pictures as rows (Request::sourceRows) and needs none.
            const QSize size = !videoComposition && !plainSourceSize.isEmpty()
                                   ? plainSourceSize
                                   : mapping->segment->source->info().naturalSize;
            decoders.prime(trackID, *mapping->segment->source, firstMapping->sourceTime,
                           compositor ? 0 : options.renderThreads, size,
                           rehearsal(*instructionPtr, frameTime(firstFrame), trackID));
        }
    }

    // Posts the frame at `time` under `instruction` for each render thread to draw once, before
    // its next frame, and throw away; it is posted from the priming thread once the primed
    // decoder for `primedTrack` is ready. The frame where a track first shows often asks more of
    // the compositor than the frames before it (a transition draws both clips with both effect
    // lists and mixes them), and the working memory that takes would otherwise be touched for
    // the first time, which is slow, by every render thread on that very frame. Drawn ahead by
    // the render threads themselves, all at once, no more frames are drawn at once than ever, and
    // the memory the render threads drawing that frame together take is in the pools when it
    // comes. It is drawn as a rehearsal (VideoCompositionRequest::isRehearsal): a compositor that
    // draws in bands draws one band of each picture, which takes a band's memory in a fraction
    // of a frame's time. The other tracks show their current
    // pictures, which stand in well for the sizes and kinds theirs will have. Only for a
    // compositor (a filter handler or the plain form draws what the frames before drew).
    // Producer thread.
    detail::DecoderCache::Rehearsal rehearsal(const VideoCompositionInstructionPtr& instruction,
                                      const MediaTime& time, int32_t primedTrack) {
        if (!compositor || !videoComposition || videoComposition->filterHandler ||
            instruction->passthroughTrackID != 0 || !instruction->requiredSourceTrackIDs)
            return {};
        detail::Slot slot;
        slot.time = time;
        slot.instruction = instruction;
        for (int32_t trackID : *instruction->requiredSourceTrackIDs) {
            detail::SourceSlot source;
            source.trackID = trackID;
            if (const CompositionTrack* track = composition->track(trackID))
                source.transform = track->preferredTransform();
            for (const auto& last : lastSources)
                if (last.trackID == trackID && trackID != primedTrack) source.frame = last.frame;
            slot.sources.push_back(std::move(source));
        }
        return [board = board, slot = std::move(slot), primedTrack, copies = options.renderThreads](
                   std::shared_ptr<const detail::DecodedPicture> picture) mutable {
            auto primed = std::make_shared<detail::SourceFrame>();
            primed->picture = std::move(picture);
            for (auto& s : slot.sources)
                if (s.trackID == primedTrack) s.frame = primed;
            std::lock_guard lock(board->mutex);
            board->slot = std::move(slot);
            board->turns = copies;
            ++board->posting;
            board->pending.store(true, std::memory_order_release);
        };
    }

    // Draws the posted rehearsal on this render thread, once per posting (`taken`, the last
    // posting this thread drew), and throws the frame away.
    void rehearse(uint64_t& taken) {
        if (!board->pending.load(std::memory_order_acquire)) return;
        detail::Slot slot;
        {
            std::lock_guard lock(board->mutex);
            if (board->turns == 0 || taken == board->posting) return;
            taken = board->posting;
            slot.time = board->slot.time;
            slot.instruction = board->slot.instruction;
            slot.sources = board->slot.sources;
            if (--board->turns == 0) endRehearsal();
        }
        if (!compositor) return;
        Request request(*pool, renderSize, slot, true);
        compositor->startRequest(request);
    }

    // Drops the posted rehearsal. Under board->mutex.
    void endRehearsal() {
        board->slot.clear();
        board->turns = 0;
        board->pending.store(false, std::memory_order_release);
    }

    MediaTime frameTime(int64_t k) const {
        return from + MediaTime(frameDuration.value * k, frameDuration.timescale);
    }

    // The number of frames of the run before t: frames k with from + k·frameDuration < t.
    int64_t framesBefore(const MediaTime& t) const {
        if (!(from < t)) return 0;
        const MediaTime span = t - from;
        const __int128 num = __int128(span.value) * frameDuration.timescale;
        const __int128 den = __int128(span.timescale) * frameDuration.value;
        return int64_t((num + den - 1) / den);
    }

    // --- drawing (render threads) ----------------------------------------------------------

    class Request final : public VideoCompositionRequest {
      public:
        Request(FramePool& pool, QSizeF renderSize, detail::Slot& slot, bool rehearsal = false)
            : pool_(pool), renderSize_(renderSize), slot_(slot), rehearsal_(rehearsal) {}
        bool isRehearsal() const override { return rehearsal_; }
        MediaTime compositionTime() const override { return slot_.time; }
        const VideoCompositionInstruction& instruction() const override { return *slot_.instruction; }
        QSizeF renderSize() const override { return renderSize_; }
        QImage sourceFrame(int32_t trackID) const override {
            for (const auto& s : slot_.sources)
                if (s.trackID == trackID) return s.frame ? s.frame->asFloat(pool_) : QImage();
            return {};
        }
        // Decoded pictures the row converter reads are offered as rows: a compositor drawing in
        // bands then converts each band as it draws it, and no frame in flight holds a float
        // copy of its sources.
        SourceRows sourceRows(int32_t trackID) const override {
            for (const auto& s : slot_.sources) {
                if (s.trackID != trackID) continue;
                auto picture = s.frame ? s.frame->decoded() : nullptr;
                if (!picture || !picture->readsFloatRows()) return {};
                const QSize size = picture->size();
                const bool opaque = picture->isOpaque();
                return {size,
                        [picture = std::move(picture)](int row, int x, int width, float* out) {
                            picture->convertRowToFloat(row, x, width, out);
                        },
                        opaque};
            }
            return {};
        }
        QImage newFrame() const override {
            const QSize size(std::max(1, int(renderSize_.width())), std::max(1, int(renderSize_.height())));
            return pool_.acquire(size, kFloatFrameFormat);
        }
        void finish(QImage frame) override {
            result = std::move(frame);
            finished = true;
        }
        void finish(VideoCompositionError e) override {
            error = std::move(e);
            finished = true;
        }

        QImage result;
        std::optional<VideoCompositionError> error;
        bool finished = false;

      private:
        FramePool& pool_;
        QSizeF renderSize_;
        detail::Slot& slot_;
        bool rehearsal_;
    };

    QImage transparentFrame() {
        const QSize size(std::max(1, int(renderSize.width())), std::max(1, int(renderSize.height())));
        QImage frame = pool->acquire(size, kFloatFrameFormat);
        frame.fill(Qt::transparent);
        return frame;
    }

    // The first required track's picture as displayed, for the filter handler and the plain form.
    QImage displayedSource(const detail::Slot& slot) {
        if (slot.sources.empty() || !slot.sources.front().frame) return transparentFrame();
        const auto& source = slot.sources.front();
        return applyDisplayTransform(source.frame->asFloat(*pool), source.transform);
    }

    // Scales each source picture the composition draws smaller than it is down to the size it is
    // drawn at, in YUV, before anything turns it into float (see
    // VideoComposition::sourceDrawScale). Done as the frame is gathered, on the decoding thread:
    // the frames waiting for a render thread then hold the small copies, and the decoder has its
    // large pictures back at once (a 4K decoder of three threads exporting at 1080p has four
    // pictures out rather than six).
    void reduceSources(detail::Slot& slot) const {
        if (!videoComposition) {
            for (const auto& s : slot.sources)
                if (!plainSourceSize.isEmpty() && s.frame && s.frame->decoded()) s.frame->reduceTo(plainSourceSize);
            return;
        }
        if (!videoComposition->sourceDrawScale) return;
        for (const auto& s : slot.sources) {
            const auto picture = s.frame ? s.frame->decoded() : nullptr;
            if (!picture) continue;
            const QSize size = s.frame->decodedSize();
            const double k = videoComposition->sourceDrawScale(slot.time, s.trackID,
                                                               displaySize(QSizeF(size), s.transform));
            const QSize drawn(std::max(1, int(std::ceil(size.width() * k - 1e-6))),
                              std::max(1, int(std::ceil(size.height() * k - 1e-6))));
            const bool smaller = k > 0 && drawn.width() < size.width() && drawn.height() < size.height();
            s.frame->reduceTo(smaller ? drawn : size);
        }
    }

    void render(detail::Slot& slot) {
        if (slot.error) return;
        const VideoCompositionInstruction& instruction = *slot.instruction;
        if (!videoComposition) {
            if (passesDecoded(slot)) return;
            slot.output = displayedSource(slot);
            // A picture that could not be scaled as decoded (not YUV) is scaled here.
            const QSize size = renderSize.toSize();
            if (!plainSourceSize.isEmpty() && !slot.output.isNull() && slot.output.size() != size)
                slot.output = slot.output.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return;
        }
        if (videoComposition->filterHandler) {
            const auto& keeps = videoComposition->filterKeepsOpaqueSource;
            if (keeps && !slot.sources.empty() && slot.sources.front().frame && keeps(slot.time) &&
                passesDecoded(slot))
                return;
            VideoFilterRequest request{renderSize, slot.time, displayedSource(slot), {}, false};
            videoComposition->filterHandler(request);
            if (!request.finished || request.result.isNull()) {
                slot.error = mediaError(MediaErrorKind::compositorFailed, QString(),
                                        QStringLiteral("The frame handler gave no picture."));
                return;
            }
            slot.output = request.result.format() == kFloatFrameFormat ? std::move(request.result)
                                                                       : toFloatFrame(request.result);
            return;
        }
        if (instruction.passthroughTrackID != 0) {
            // A pass-through range shows the track's frame as it is, without the compositor.
            for (const auto& s : slot.sources) {
                if (s.trackID != instruction.passthroughTrackID || !s.frame) continue;
                if (passesDecoded(slot, s)) return;
                slot.output = s.frame->asFloat(*pool);
            }
            if (slot.output.isNull()) slot.output = transparentFrame();
            return;
        }
        if (!compositor) {
            slot.error = mediaError(MediaErrorKind::compositorFailed, QString(),
                                    QStringLiteral("The video composition has no compositor."));
            return;
        }
        Request request(*pool, renderSize, slot);
        compositor->startRequest(request);
        if (request.error) {
            const auto& e = *request.error;
            slot.error =
                mediaError(MediaErrorKind::compositorFailed, e.domain,
                           e.description.isEmpty() ? QStringLiteral("%1 error %2").arg(e.domain).arg(e.code)
                                                   : e.description);
        } else if (!request.finished || request.result.isNull()) {
            slot.error = mediaError(MediaErrorKind::compositorFailed, QString(),
                                    QStringLiteral("The compositor did not finish the frame."));
        } else {
            slot.output = std::move(request.result);
        }
    }

    // Once a frame is drawn its sources are only worth keeping for a later frame that shows the
    // same picture, and only the newest picture of each track can be shown again (it is the one
    // the producer hands out). Any other is held by nothing but the recycling list and this
    // slot: give its float memory back now, and its decoded picture back to the decoder's own
    // pool, rather than when the detail::SourceFrame is next reused, so a run keeps only the frames in
    // flight (and the decoder does not grow its pool of pictures, fresh memory each).
    void releaseSources(detail::Slot& slot) {
        for (auto& s : slot.sources)
            if (s.frame && s.frame.use_count() == 2) s.frame->release();
    }

    // The newest pictures are kept, but their float copies only while a frame waiting to be drawn
    // (or being drawn) shows them too, or the drawn frame is that copy itself: a drawn frame may
    // wait long for a slow consumer (an encoder at 4K), and the next frame would otherwise need a
    // float copy of its own beside it. A frame gathered later that shows the picture again
    // converts it again. Caller holds `mutex`.
    void dropUnsharedFloatCopies(const detail::Slot& slot) {
        for (const auto& s : slot.sources) {
            if (!s.frame) continue;
            const bool shared = std::any_of(ring.begin(), ring.end(), [&](const detail::Slot& other) {
                return &other != &slot &&
                       (other.state == detail::Slot::ready || other.state == detail::Slot::rendering) &&
                       std::any_of(other.sources.begin(), other.sources.end(),
                                   [&](const detail::SourceSlot& o) { return o.frame == s.frame; });
            });
            if (!shared) s.frame->dropFloat();
        }
    }

    // Hands a source shown as it is to the consumer as decoded, when the picture is opaque, fills
    // the render size untransformed, and the consumer takes it. Whether it did.
    bool passesDecoded(detail::Slot& slot, const detail::SourceSlot& source) const {
        const auto picture = source.frame ? source.frame->decoded() : nullptr;
        if (!picture || !options.finishFrame || !options.takesDecodedPicture ||
            !source.transform.isIdentity() || QSizeF(picture->size()) != renderSize || !picture->isOpaque() ||
            !options.takesDecodedPicture(*picture))
            return false;
        slot.decoded = picture;
        return true;
    }
    // The same for the first required track (the filter handler's and the plain form's source).
    bool passesDecoded(detail::Slot& slot) const {
        return !slot.sources.empty() && passesDecoded(slot, slot.sources.front());
    }

    // The consumer's own per-frame work, on the render thread.
    void finish(detail::Slot& slot) {
        if (slot.error || !options.finishFrame) return;
        RenderedFrame frame{slot.time, std::move(slot.output), nullptr, std::move(slot.decoded)};
        auto done = options.finishFrame(frame);
        if (!done) {
            slot.error = done.error();
            return;
        }
        slot.output = std::move(frame.image);
        slot.finished = std::move(frame.finished);
    }

    // --- the run ---------------------------------------------------------------------------

    void producerLoop() {
        for (int64_t k = 0; k < frameCount; ++k) {
            detail::Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex);
                detail::Slot& s = ring[size_t(k % int64_t(ring.size()))];
                changed.wait(lock, [&] { return stopping || s.state == detail::Slot::free; });
                if (stopping) break;
                s.state = detail::Slot::filling;
                s.index = k;
                slot = &s;
            }
            {
                std::lock_guard decodeLock(decodeMutex);
                gather(*slot, frameTime(k));
                primeAhead(k);
            }
            std::lock_guard lock(mutex);
            slot->state = detail::Slot::ready;
            ++produced;
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        producerDone = true;
        changed.notify_all();
    }

    void renderLoop() {
        uint64_t rehearsed = 0;
        for (;;) {
            detail::Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    if (stopping) return true;
                    for (auto& s : ring)
                        if (s.state == detail::Slot::ready) return true;
                    return producerDone;
                });
                if (stopping) return;
                for (auto& s : ring)
                    if (s.state == detail::Slot::ready && (!slot || s.index < slot->index)) slot = &s;
                if (!slot) return; // producer finished and nothing is left to draw
                slot->state = detail::Slot::rendering;
            }
            rehearse(rehearsed);
            render(*slot);
            finish(*slot);
            releaseSources(*slot);
            std::lock_guard lock(mutex);
            dropUnsharedFloatCopies(*slot);
            slot->state = detail::Slot::done;
            changed.notify_all();
        }
    }

    void stopRun() {
        std::lock_guard controlLock(control);
        stopRunHeld();
    }

    // The caller holds `control`.
    void stopRunHeld() {
        {
            std::lock_guard lock(mutex);
            if (!running) return;
            stopping = true;
            ++runNumber;
            changed.notify_all();
        }
        threads.waitForDone();
        {
            std::lock_guard lock(board->mutex);
            endRehearsal(); // a run that ends before drawing it has no use for it
        }
        std::lock_guard lock(mutex);
        for (auto& s : ring) {
            s.clear();
            s.state = detail::Slot::free;
        }
        running = false;
        stopping = false;
        producerDone = true;
    }
};

FrameProducer::FrameProducer(std::shared_ptr<const Composition> composition,
                             std::shared_ptr<const VideoComposition> videoComposition,
                             FrameProducerOptions options)
    : d_(std::make_unique<Impl>(std::move(composition), std::move(videoComposition), options)) {}

FrameProducer::~FrameProducer() {
    stop();
}

MediaTime FrameProducer::frameDuration() const {
    return d_->frameDuration;
}
QSizeF FrameProducer::renderSize() const {
    return d_->renderSize;
}

void FrameProducer::start(const MediaTime& from, const MediaTime& until) {
    Impl& d = *d_;
    std::lock_guard controlLock(d.control);
    d.stopRunHeld();
    const MediaTime end = until.isValid() ? until : d.composition->duration();
    const MediaTime fd = d.frameDuration;
    const bool runs = fd.isNumeric() && MediaTime::zero() < fd && from.isNumeric() && from < end;
    {
        std::lock_guard lock(d.mutex);
        d.sizeRing();
        d.from = from;
        d.frameCount = runs ? d.framesBefore(end) : 0;
        d.primeFrames = std::max<int64_t>(1, d.framesBefore(from + MediaTime(2, 1)));
        d.produced = d.consumed = 0;
        d.running = true;
        d.stopping = false;
        d.producerDone = false;
    }
    d.threads.start([&d] { d.producerLoop(); });
    for (int i = 0; i < d.options.renderThreads; ++i)
        d.threads.start([&d] { d.renderLoop(); });
}

std::optional<Result<RenderedFrame>> FrameProducer::next() {
    Impl& d = *d_;
    std::unique_lock lock(d.mutex);
    if (!d.running || d.consumed >= d.frameCount) return std::nullopt;
    const uint64_t run = d.runNumber;
    detail::Slot& slot = d.ring[size_t(d.consumed % int64_t(d.ring.size()))];
    d.changed.wait(lock, [&] {
        return d.stopping || d.runNumber != run || (slot.state == detail::Slot::done && slot.index == d.consumed);
    });
    if (d.stopping || d.runNumber != run) return std::nullopt;
    std::optional<Result<RenderedFrame>> out;
    if (slot.error)
        out.emplace(Failure{*slot.error});
    else
        out.emplace(RenderedFrame{slot.time, std::move(slot.output), std::move(slot.finished), nullptr});
    slot.clear();
    slot.state = detail::Slot::free;
    ++d.consumed;
    d.changed.notify_all();
    return out;
}

void FrameProducer::stop() {
    d_->stopRun();
}

void FrameProducer::setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
    stop();
    d_->videoComposition = std::move(videoComposition);
    d_->bindVideoComposition();
}

void FrameProducer::setMaximumPlainSize(QSize box) {
    stop();
    d_->options.maximumPlainSize = box;
    d_->bindVideoComposition();
}

Result<RenderedFrame> FrameProducer::renderFrame(const MediaTime& t) {
    stop();
    Impl& d = *d_;
    detail::Slot slot;
    {
        std::lock_guard decodeLock(d.decodeMutex);
        d.gather(slot, t);
    }
    d.render(slot);
    d.finish(slot);
    if (slot.error) return Failure{*slot.error};
    return RenderedFrame{t, std::move(slot.output), std::move(slot.finished), nullptr};
}

void FrameProducer::releaseIdle(bool releasePictures) {
    Impl& d = *d_;
    std::lock_guard decodeLock(d.decodeMutex);
    const auto closed = d.decoders.closeOthers(releasePictures);
    // A kept source of a closed decoder could be taken for one of a new decoder at its address.
    for (auto& last : d.lastSources)
        if (last.frame && std::find(closed.begin(), closed.end(), last.frame->decoder) != closed.end())
            last.frame.reset();
}

int FrameProducer::openDecoders() const {
    std::lock_guard decodeLock(d_->decodeMutex);
    return d_->decoders.openCount();
}

int FrameProducer::decoderOpens() const {
    return d_->decoders.opens;
}
int FrameProducer::decoderSeeks() const {
    return d_->decoders.seeks();
}
int FrameProducer::decoderPicturesOutAtMost() const {
    return d_->decoders.picturesOutAtMost();
}

} // namespace cutova
