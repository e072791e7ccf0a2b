// What a frame producer's run keeps of the source frames it draws from: each decoded frame,
// turned into float at most once, the pool that recycles them, and the slots of the ring of
// frames in flight.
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

// A decoded source frame, turned into float at most once, by whichever render
// thread first asks (so colour conversion runs in parallel, off the decoding thread).
// Recycled through SourceFramePool so a steady run allocates none of these.
struct SourceFrame {
    std::shared_ptr<const detail::DecodedPicture> picture;
    const detail::VideoDecoder* decoder = nullptr;
    int64_t pts = 0;
    std::mutex mutex;
    QImage floatFrame;

    QImage asFloat(FramePool& pool) {
        std::lock_guard lock(mutex);
        if (floatFrame.isNull() && picture) floatFrame = picture->toFloat(pool);
        return floatFrame;
    }
    std::shared_ptr<const detail::DecodedPicture> decoded() {
        std::lock_guard lock(mutex);
        return picture;
    }
    // The size of the picture as decoded.
    QSize decodedSize() {
        std::lock_guard lock(mutex);
        return originalSize.isValid() ? originalSize : picture ? picture->size() : QSize();
    }
    // Makes the picture the decoded one scaled to `size` (in stored orientation; the decoded
    // size gives it back as decoded); the decoded picture is kept for a later frame that draws
    // it at another size. Any thread.
    //
    // The decoded picture is held only weakly once scaled, so that it goes back to its decoder
    // while the frames in flight hold the small copies. A source frame is shown again only while
    // it is its decoder's current picture, which the decoder itself holds, so a later frame that
    // wants it at another size still finds it.
    void reduceTo(QSize size) {
        std::lock_guard lock(mutex);
        if (!picture) return;
        auto full = original.lock();
        if (!full) {
            if (originalSize.isValid() && originalSize != picture->size()) return; // gone: keep the copy
            full = picture;
            original = full;
            originalSize = full->size();
        }
        if (picture->size() == size) return;
        floatFrame = QImage(); // of the other size; a frame drawing it holds its own reference
        if (size == originalSize) {
            picture = std::move(full);
            return;
        }
        if (auto smaller = full->scaled(size)) picture = std::move(smaller);
    }
    // Gives the float copy back to the frame pool, keeping the decoded picture (a later frame
    // that shows it converts it again), unless something else still holds those pixels (a frame
    // drawn as that very picture): letting go would then free nothing.
    void dropFloat() {
        std::lock_guard lock(mutex);
        if (floatFrame.isDetached()) floatFrame = QImage();
    }
    void reset() {
        std::lock_guard lock(mutex);
        picture.reset();
        original.reset();
        originalSize = QSize();
        floatFrame = QImage();
        decoder = nullptr;
    }
    // Gives the float copy back to the frame pool and the decoded picture back to its decoder,
    // once no frame can show this one again.
    void release() {
        std::lock_guard lock(mutex);
        floatFrame = QImage();
        picture.reset();
        original.reset();
        originalSize = QSize();
    }

  private:
    std::weak_ptr<const detail::DecodedPicture> original; // as decoded, once reduceTo ran
    QSize originalSize;                                    // its size
};

class SourceFramePool {
  public:
    std::shared_ptr<SourceFrame> take() {
        for (auto& f : frames_)
            if (f.use_count() == 1) {
                f->reset();
                return f;
            }
        frames_.push_back(std::make_shared<SourceFrame>());
        return frames_.back();
    }

  private:
    std::vector<std::shared_ptr<SourceFrame>> frames_;
};

struct SourceSlot {
    int32_t trackID = 0;
    std::shared_ptr<SourceFrame> frame; // null: empty edit, gap or past the track's end
    QTransform transform;               // the composition track's preferred transform
};

struct Slot {
    enum State { free, filling, ready, rendering, done };
    State state = free;
    int64_t index = -1;
    MediaTime time;
    VideoCompositionInstructionPtr instruction;
    std::vector<SourceSlot> sources;
    std::optional<Error> error;
    QImage output;
    std::shared_ptr<const detail::DecodedPicture> decoded; // a pass-through picture left as decoded
    std::shared_ptr<void> finished;

    void clear() {
        instruction.reset();
        for (auto& s : sources)
            s.frame.reset();
        sources.clear();
        error.reset();
        output = QImage();
        decoded.reset();
        finished.reset();
    }
};

} // namespace cutova::detail
