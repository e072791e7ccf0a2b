// AssetReader: reads one track of a media file from start to end as a sequence of sample
// buffers, for analysis (waveforms, beats, speech, scene and subject detection). An audio output
// gives 16-bit signed little-endian interleaved PCM, at the file's rate and channel count or at
// the ones asked (a mono down-mix averages the channels); a video output gives frames as BGRA
// (QImage::Format_ARGB32 on little-endian machines) at their stored size, or scaled down to fit
// a bound (an analysis that looks at reduced pictures then never converts full ones). A video
// reader also hands out pictures as decoded (`nextPicture`), converted only when asked, for an
// analysis that glances at every picture and looks closely at a few. Owned and used by one
// worker thread.
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/MediaTime.h"
#include "media/SampleBuffer.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cutova {

struct PcmOutputSettings {
    int sampleRate = 0; // 0: the track's own
    int channels = 0;   // 0: the track's own
};

// A video picture as decoded, not yet converted. Copies share the decoded data, which stays
// alive while any copy does (it holds one of the decoder's pictures). Used on the reader's thread.
class UnconvertedPicture {
  public:
    MediaTime presentationTime;

    // The picture as copyNextSampleBuffer hands it out: BGRA within the reader's bound, in square
    // pixels. Null when out of memory.
    QImage image() const;
    // A grey picture of `size` (QImage::Format_Grayscale8) whose pixels are the picture's
    // brightness at a point of each cell of a `size` grid laid over it, unaveraged: a few thousand
    // reads however large the picture. Over the whole picture the points lie off the cells'
    // middles by differing amounts, so that a fine regular pattern is not read in step; over a
    // part, at the middles. Null for an empty size or when out of memory.
    // `area`: the part of the picture the grid is laid over, in shares of its stored width and
    // height from its top left.
    QImage brightnessGlance(QSize size, const QRectF& area = QRectF(0, 0, 1, 1)) const;
    // The same glance of a converted picture, read at the same points (its grey as qGray gives
    // it): for pictures decoded again by other means, to compare with those a reader gave.
    static QImage brightnessGlanceOf(const QImage& image, QSize size,
                                     const QRectF& area = QRectF(0, 0, 1, 1));
    // Where a glance of `size` over `area` of a picture of `pixels` reads: its columns and rows.
    static std::pair<std::vector<int>, std::vector<int>>
    glancePoints(QSize size, QSize pixels, const QRectF& area = QRectF(0, 0, 1, 1));
    // Whether the picture was coded on its own, from no other (as encoders code the first
    // picture of a new scene).
    bool intraCoded() const;

    // The reader's own.
    struct Data;

  private:
    friend class AssetReader;
    std::shared_ptr<const Data> d_;
};

class AssetReader {
  public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    static std::unique_ptr<AssetReader> forAudio(const AssetTrack& track, PcmOutputSettings settings = {});
    // `fitWithin`: frames larger than it are scaled down to fit inside it, aspect kept (stored
    // orientation); an empty size keeps the stored size.
    static std::unique_ptr<AssetReader> forVideo(const AssetTrack& track, QSize fitWithin = {});
    ~AssetReader();

    bool startReading();
    // The next buffer in order; nullopt at the end, after a failure or once cancelled.
    std::optional<SampleBuffer> copyNextSampleBuffer();
    // Video only: the next picture in order, unconverted; nullopt at the end, after a failure or
    // once cancelled.
    std::optional<UnconvertedPicture> nextPicture();
    // Video only: pictures that no other picture is decoded from are decoded (and handed out)
    // only when shown at one of `times` or up to `reach` after it, for an analysis that needs
    // only some pictures. No times: every picture. Pictures the decoder already has in hand (a few
    // past the next one read) keep the choice made before.
    void decodeUnreferencedOnlyNear(std::vector<MediaTime> times, MediaTime reach);
    void cancelReading();

    Status status() const;
    const std::optional<Error>& error() const;

  private:
    struct Impl;
    explicit AssetReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
