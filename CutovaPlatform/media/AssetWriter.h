// AssetWriter and AssetWriterInput: record samples that arrive live (screen, camera and
// microphone captures) into a QuickTime movie (H.264 video, AAC audio) or an M4A file (AAC).
// Inputs are added before writing starts; capture threads then append to them concurrently.
// Appending only queues the sample; the writer's own thread converts, encodes and writes in
// arrival order, so a capture callback never waits for an encoder. Each input queues a bounded
// number of samples (a video input about a second of frames, within a memory bound): when full it
// is not ready, and a real-time input drops what it is offered (append returns false) while
// another input waits for room, which bounds memory.
//
// Times: startSession(t) makes source time t the file's time 0 (the recorder calls it with its
// first frame's time); samples before it are dropped (audio is cut at the exact sample), and
// an audio input whose first sample comes after it starts with silence, so the tracks line up.
// finishWriting() marks every input finished, waits until everything queued before it has been
// written, completes the file and then calls back on the writer's thread. Like the exporter, the
// writer writes into a hidden temporary file beside the destination, renames it into place when
// it completes and never replaces an existing file; a failed or cancelled recording leaves none.
// The file is written in fragments of about a second and rewritten as a plain movie when it
// completes, so when the process dies mid-way the temporary file (".<name>.<8 hex digits>.part") plays up to about a second before the end; the
// recorder's launch clean-up offers it back (RecordingService::recoveredRecordings()).
#pragma once

#include "foundation/Result.h"
#include "media/MediaFileType.h"
#include "media/MediaTime.h"
#include "media/MediaType.h"
#include "media/PlatformError.h"
#include "media/SampleBuffer.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace cutova {

class AssetWriter;

class AssetWriterInput {
  public:
    // H.264, High profile at the level the size needs, at an average bit rate.
    struct VideoSettings {
        int width = 0;
        int height = 0;
        int64_t averageBitRate = 0; // 0: the encoder's constant-quality default
        double frameRate = 30;      // nominal, for rate control; frame times come from the samples
    };
    // AAC.
    struct AudioSettings {
        int sampleRate = 48000;
        int channels = 2;
        int64_t bitRate = 192000;
    };

    static std::shared_ptr<AssetWriterInput> makeVideo(const VideoSettings& settings);
    static std::shared_ptr<AssetWriterInput> makeAudio(const AudioSettings& settings);
    ~AssetWriterInput();

    TrackMediaType mediaType() const;
    // Set before writing starts. A real-time input never blocks its caller.
    void setExpectsMediaDataInRealTime(bool realTime);
    bool expectsMediaDataInRealTime() const;

    // Whether append() would take a sample now: the writer is writing, this input is not
    // finished and its queue has room. Any thread.
    bool isReadyForMoreMediaData() const;
    // Queues a sample: video needs an image, audio interleaved samples (int16 or float32, any
    // rate and channel count; they are converted). False when not taken: no session yet, the
    // writer not writing, the input finished, an unusable sample, or a full real-time queue.
    // Any thread.
    bool append(const SampleBuffer& sample);
    // No more samples: later appends are refused. Any thread; ordered after the appends that
    // returned before it.
    void markAsFinished();

    struct Impl;

  private:
    friend class AssetWriter;
    explicit AssetWriterInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

class AssetWriter : public std::enable_shared_from_this<AssetWriter> {
  public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // A writer for a local file of a type that can be written live (QuickTime, MPEG-4, M4V or
    // M4A). Fails when the URL is not a local path or a file already exists there.
    static Result<std::shared_ptr<AssetWriter>, PlatformError> create(const QUrl& url, MediaFileType type);
    ~AssetWriter();
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    const QUrl& outputURL() const;
    MediaFileType outputFileType() const;

    // Inputs are added before startWriting(); video only in a file type that holds video.
    bool canAddInput(const AssetWriterInput& input) const;
    void addInput(std::shared_ptr<AssetWriterInput> input);

    // Opens the encoders and the temporary file. False (and status failed, with error()) when
    // that fails.
    bool startWriting();
    // Source time `t` becomes the file's time 0. Once, after startWriting(); any thread.
    void startSession(const MediaTime& t);

    // Finishes as described above; `done` runs once, on the writer's thread (at once on the
    // calling thread when the writer was never writing), after the status has settled.
    void finishWriting(std::function<void()> done);
    // Stops at once: drops what is queued, removes the temporary file; status cancelled.
    // Blocks until the writer's thread has stopped.
    void cancelWriting();

    Status status() const;
    std::optional<PlatformError> error() const;

    struct Impl;

  private:
    AssetWriter(QUrl url, MediaFileType type, QString path);
    std::shared_ptr<Impl> d_;
};

} // namespace cutova
