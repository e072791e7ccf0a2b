// VideoComposition: how the frames of a composition are drawn. Either a custom compositor
// answers one request per output frame from the instruction whose range holds the frame's
// time, or, for simple timelines, a filter handler turns the single video track's picture into
// the output. Built on the main thread, then shared read-only (std::shared_ptr<const …>) with
// the render threads. Frames are premultiplied float RGBA (kFloatFrameFormat).
#pragma once

#include "foundation/Result.h"
#include "media/Composition.h"
#include "media/MediaTime.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// One time range of a video composition. Derive to carry more (the frame compositor's own
// instruction type); compositors check the type they receive. Immutable once shared.
class VideoCompositionInstruction {
  public:
    virtual ~VideoCompositionInstruction() = default;

    TimeRange timeRange;
    bool enablePostProcessing = false;
    bool containsTweening = true;
    // Composition tracks whose frames the compositor reads; an empty list reads none.
    std::optional<std::vector<int32_t>> requiredSourceTrackIDs;
    int32_t passthroughTrackID = 0; // 0: none
};
using VideoCompositionInstructionPtr = std::shared_ptr<const VideoCompositionInstruction>;

// How a compositor reports a frame it cannot draw.
struct VideoCompositionError {
    QString domain;
    int code = 0;
    QString description; // may be empty
};

// One output frame to draw; handed to VideoCompositor::startRequest on a render thread.
class VideoCompositionRequest {
  public:
    virtual ~VideoCompositionRequest() = default;

    virtual MediaTime compositionTime() const = 0;
    virtual const VideoCompositionInstruction& instruction() const = 0;
    virtual QSizeF renderSize() const = 0;
    // The frame of a required track at this time in stored orientation (the compositor applies
    // the track's transform); null for a track in an empty edit, past its end or not required.
    virtual QImage sourceFrame(int32_t trackID) const = 0;
    // The same frame offered as rows converted when they are read, for a compositor that draws
    // in bands: `read` writes pixels [x, x + width) of row `row` (counted from the top) as
    // sourceFrame has them, and may be called from several threads at once. An empty size when
    // the frame is not offered so; sourceFrame then gives it.
    struct SourceRows {
        QSize size;
        std::function<void(int row, int x, int width, float* out)> read;
        bool opaque = false; // every pixel read has alpha 1 (a picture without alpha)
    };
    virtual SourceRows sourceRows(int32_t /*trackID*/) const { return {}; }
    // A fresh output frame of the render size (at least 1×1); pixels not cleared.
    virtual QImage newFrame() const = 0;
    // Whether the frame is drawn ahead and thrown away, only so that the working memory drawing it
    // takes is in the pools when it comes (memory touched for the first time is slow): a
    // compositor that draws in bands may draw just the first band of each picture, which takes
    // all the memory a band does at a fraction of the time, and finish without a frame.
    virtual bool isRehearsal() const { return false; }

    virtual void finish(QImage frame) = 0;
    virtual void finish(VideoCompositionError error) = 0;
};

// The custom compositor. One instance serves a whole render, called from several render
// threads at once; it must finish each request before startRequest returns.
class VideoCompositor {
  public:
    virtual ~VideoCompositor() = default;
    virtual void renderContextChanged(QSizeF renderSize) { (void)renderSize; }
    virtual void startRequest(VideoCompositionRequest& request) = 0;
};
using VideoCompositorFactory = std::function<std::shared_ptr<VideoCompositor>()>;

// The filter-handler form: the source image is the first video track's frame at the time with
// the track's preferred transform applied (a transparent frame of the render size in an empty
// edit or a gap). The handler runs on render threads and must only read values it owns.
struct VideoFilterRequest {
    QSizeF renderSize;
    MediaTime compositionTime;
    QImage sourceImage;

    void finish(QImage image) {
        result = std::move(image);
        finished = true;
    }
    QImage result;
    bool finished = false;
};
using VideoFilterHandler = std::function<void(VideoFilterRequest&)>;

class VideoComposition {
  public:
    QSizeF renderSize;
    MediaTime frameDuration{1, 30};
    std::vector<VideoCompositionInstructionPtr> instructions;
    VideoCompositorFactory customCompositor; // set for the custom-compositor form
    VideoFilterHandler filterHandler;        // set for the filter-handler form
    // For the filter-handler form, optional: whether the handler, given at this time an opaque
    // source image of the render size, returns it unchanged. For such frames the engine may
    // leave the handler out and hand the source picture on as decoded (an exporter then encodes
    // it without a round trip through float RGBA). Any thread; reads only what it owns.
    std::function<bool(const MediaTime&)> filterKeepsOpaqueSource;
    // Optional, either form: the largest factor by which the compositor or filter handler draws
    // a track's picture at this time, for a picture of `displayedSize` (as displayed, after the
    // track's preferred transform); 0 or anything not below 1: it may be drawn at its own size or
    // larger. A picture drawn smaller than it is reaches the compositor or the handler already
    // scaled by that factor (sides rounded up), done in its own YUV form before any conversion
    // to float RGBA, so that a large source costs what it is drawn at rather than its full size;
    // fitting the smaller picture into the render size gives the same geometry. Any thread;
    // reads only what it owns.
    std::function<double(const MediaTime&, int32_t trackID, QSizeF displayedSize)> sourceDrawScale;

    // A filter-handler composition for `asset`: one instruction over its whole duration reading
    // its first video track; render size = that track's display size (1920×1080 without one).
    static VideoComposition withFilterHandler(const Composition& asset, VideoFilterHandler handler);

    // The first instruction whose range holds t (start ≤ t < end), or null.
    const VideoCompositionInstructionPtr* instructionAt(const MediaTime& t) const;

    // The instructions must follow each other without gap or overlap, the first starting at or
    // before 0 and the last ending at or after `duration`; frameDuration must be positive.
    Result<void> validate(const MediaTime& duration) const;
};

} // namespace cutova
