// ImageGenerator: single pictures of a media file's first video track at chosen times
// (thumbnails, filmstrips, trim previews, analysis frames): the frame on screen at the time,
// and nothing past the track's end unless the tolerance before reaches back to its last frame.
// Settings are set on the main thread before use; requests then run one at a time, in order, on
// a shared set of still-frame threads (one open decoder, kept between requests so neighbouring
// times decode cheaply; background work, which yields to awaited pictures, see AwaitedPicture.h),
// and async results are continued on the main thread by the caller (`.then(context, …)`).
// cancelAll() ends pending requests with a `cancelled` error, and the one being made too, before
// the next frame it would decode (a far frame of a long 4K group of pictures takes seconds);
// releasing the generator cancels them too and never waits.
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/MediaTime.h"

#include <QFuture>
#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>

namespace cutova {

struct GeneratedImage {
    QImage image; // RGBA8888, opaque
    MediaTime actualTime;
};

// What the timeline engine and the preview call, so tests can stand in a scripted generator.
class AbstractImageGenerator {
  public:
    virtual ~AbstractImageGenerator() = default;
    virtual QFuture<Result<GeneratedImage>> image(const MediaTime& time) = 0;
    virtual void cancelAll() = 0;
};

// Makes the generator for a file (trim previews make one per clip being trimmed).
using ImageGeneratorFactory =
    std::function<std::unique_ptr<AbstractImageGenerator>(std::shared_ptr<const Asset>)>;

class ImageGenerator : public AbstractImageGenerator {
  public:
    explicit ImageGenerator(std::shared_ptr<const Asset> asset);
    ~ImageGenerator() override;

    // Turn the picture as it displays (a portrait phone clip comes out portrait).
    bool appliesPreferredTrackTransform = false;
    // Fit inside this box, keeping the aspect and never enlarging; 0×0: full size.
    QSizeF maximumSize;
    // How far from the asked time the picture may be; infinite by default. The picture is the
    // one on screen at the time, which lies within any tolerance; the tolerance before decides
    // whether a time past the end still gets the last frame.
    MediaTime requestedTimeToleranceBefore = MediaTime::makePositiveInfinity();
    MediaTime requestedTimeToleranceAfter = MediaTime::makePositiveInfinity();
    // Threads of the generator's decoder, besides the still-frame thread it runs on; 0: FFmpeg's
    // choice (about one per core). Read when the decoder opens, on the first request. Callers
    // that keep many generators at work at once ask for 1, so their threads stay the shared ones.
    int decoderThreads = 0;

    // Blocking, on the calling thread (which then must not be the main thread in the editor).
    Result<GeneratedImage> copyImage(const MediaTime& time);
    QFuture<Result<GeneratedImage>> image(const MediaTime& time) override;
    void cancelAll() override;

    // The most requests of all generators that run at once: the still-frame threads.
    static int stillFrameThreadCount();

  private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

} // namespace cutova
