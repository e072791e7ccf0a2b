// OutputMovie: one media file being written with FFmpeg encoders and muxers, for the export
// session and the asset writer alike. Streams are added (and their encoders opened) before
// anything exists on disk, so a size or codec the encoder refuses is reported without leaving
// a file. open() then writes into a temporary file beside the destination, and finish() renames
// it into place only when complete and never over an existing file; a movie abandoned or
// destroyed before that removes its temporary file. Used by one thread at a time, except
// takePicture(), which render threads may call concurrently.
#pragma once

#include "foundation/Result.h"
#include "media/MediaFileType.h"
#include "media/PlatformError.h"
#include "media/detail/YuvConversion.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;

namespace cutova::detail {

struct VideoStreamSettings {
    QString encoder; // FFmpeg encoder: "libx264", "libx265", "prores_ks"
    YuvLayout layout = YuvLayout::yuv420p;
    int width = 0;
    int height = 0;
    // Presentation times count in this time base; a frame nominally lasts `frameTicks` of it
    // (the last frame of the file lasts exactly that).
    int timeBaseNum = 1;
    int timeBaseDen = 30;
    int64_t frameTicks = 1;
    QString speedPreset;     // x264/x265 speed preset
    int constantQuality = 0; // x264/x265 CRF; 0: none
    int64_t bitRate = 0;     // average bits per second; 0: none
    bool highProfile = false;
    // x264's rate control gives each frame its share of the bit rate at the nominal frame rate,
    // whatever the frame times say: a live capture's late or dropped frame then does not hand
    // the next one a larger share, which would make it slower to encode and drop more.
    bool bitsByFrameRate = false;
    int proResProfile = -1;
    bool hvc1Tag = false; // HEVC tagged so QuickTime-family players accept it
};

struct AudioStreamSettings {
    QString encoder; // "aac" or "pcm_s16le"
    int sampleRate = 48000;
    int channels = 2; // 1 or 2
    int64_t bitRate = 0;
};

// A picture in an encoder's pixel format, its memory from a pool. Taken by whoever converts a
// frame into it; handed to writeVideo(). Recycled once every holder has let go (the encoder
// holds its own reference to the memory while it needs it).
struct VideoPicture {
    AVFrame* frame = nullptr; // owned
    uint8_t* planes[4] = {};
    int strides[4] = {};
    ~VideoPicture();
};

class OutputMovie {
  public:
    static Result<std::unique_ptr<OutputMovie>, PlatformError> create(MediaFileType type, bool fastStart);
    ~OutputMovie();
    OutputMovie(const OutputMovie&) = delete;
    OutputMovie& operator=(const OutputMovie&) = delete;

    // Adds a stream and opens its encoder (nothing is written yet); returns its index.
    Result<int, PlatformError> addVideo(const VideoStreamSettings& settings);
    Result<int, PlatformError> addAudio(const AudioStreamSettings& settings);
    // Samples per audio frame the encoder takes (the last may be shorter); 0: any.
    int audioFrameSize(int stream) const;

    // Before open(): writes the movie as a header followed by self-contained fragments of about a
    // second each, so that what was written before the process died plays up to its last whole
    // fragment; finish() then rewrites it as a plain movie (keeping the fragmented one should that
    // fail) and renames it into place. Such a temporary file is left out of the
    // unfinished-export records: the one who writes it decides what becomes of it after a crash.
    void setFragmented(bool fragmented);

    // Creates the temporary file in `path`'s folder and writes the header.
    Result<void, PlatformError> open(const QString& path);

    // A free picture for a video stream, its memory from the stream's pool. Thread-safe.
    std::shared_ptr<VideoPicture> takePicture(int stream);
    // The same without memory: its frame is set up for the stream (format, size, colours) and
    // the caller attaches planes it holds references to, already in that format. Thread-safe.
    std::shared_ptr<VideoPicture> takeEmptyPicture(int stream);
    // Encodes a picture at `pts` (in the stream's time base, rising) and writes what the encoder
    // gives back.
    Result<void, PlatformError> writeVideo(int stream, VideoPicture& picture, int64_t pts);
    // Encodes `frames` samples of planar float audio (one pointer per channel of the stream)
    // following the previous ones. Only the last call may give fewer than audioFrameSize().
    Result<void, PlatformError> writeAudio(int stream, const float* const* channels, int frames);

    // Drains the encoders, completes the file and moves it to the destination. Fails with
    // fileAlreadyExists when something appeared there meanwhile (the temporary file is removed),
    // unless `replaceExisting`: then a regular file there is replaced in one rename.
    Result<void, PlatformError> finish(bool replaceExisting = false);
    // Closes and removes the temporary file. Safe to repeat.
    void abandon();

    const QString& temporaryPath() const;

  private:
    struct Impl;
    explicit OutputMovie(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

// A file-system error of FFmpeg (AVERROR(errno)) or another failure, as a platform error.
PlatformError outputError(int averror, const QString& what);

} // namespace cutova::detail
