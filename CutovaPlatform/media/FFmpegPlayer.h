// FFmpegPlayer: the player behind Player, on the media layer's own engines. For its current item
// it runs one decode-ahead FrameProducer (frames drawn by the item's video composition, held
// ahead up to a byte budget) and one AudioMixRenderer on an audio thread that keeps a short ring
// of sound ahead (time-stretched with the pitch kept at rates other than 1). An AudioOutput
// plays that sound, and the frames it has played are the clock: a picture goes up when the
// clock reaches its time, and a frame that comes after the clock has passed the next one is
// dropped and counted. A frame drawn more than a frame after the clock passed it is dropped
// before it is queued, and a run that falls further behind jumps ahead of the clock, so the
// picture is never more than about two frames behind the sound on a machine too slow for the
// item. Without a sound device the NullAudioOutput's clock runs with the
// scheduler's (real time in the application, virtual time in tests).
//
// Main thread only (a QObject); the frame sink, the item's outputs, time observers and seek
// completions are all called there. Seeks, steps and redraws never wait for drawing: they hand
// the new start to the item's pump thread, whose first frame then goes up. An item made from a file is opened off the main thread;
// its status turns ready or failed when that is done. A frame or sound that cannot be read
// while playing fails the item (status failed, failedToPlayToEndTime) and stops playback.
#pragma once

#include "foundation/Scheduler.h"
#include "media/AudioOutput.h"
#include "media/Player.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace cutova {

struct FFmpegPlayerOptions {
    // Where ticks, completions and observers run and whose clock a null output follows; the
    // application's main scheduler when null.
    Scheduler* scheduler = nullptr;
    // The sound output; a NullAudioOutput on the scheduler's clock when empty.
    AudioOutputFactory makeAudioOutput;
    // Memory that decoded and drawn frames ahead may take, in the producer and in the queue of
    // finished pictures together; at least one frame is always ahead. A 1080p float frame in
    // flight takes about 33 MB plus as much per video track it reads, a finished BGRA picture
    // 8 MB (a picture drawn at a preview's size, a quarter of that or less). Idle frame memory
    // kept for reuse is bounded by the same figure, so it is what an idle editor's preview holds
    // at most besides its decoders.
    size_t bytesAhead = size_t(128) << 20;
    // Finished pictures held ahead of the clock while playing (within a quarter of bytesAhead):
    // a fifth of a second at 30 frames a second rides out a slow frame. While paused only
    // pausedFramesQueued are held, enough for play to start at once, so an idle editor holds
    // little more than the picture on screen.
    int framesQueued = 6;
    int pausedFramesQueued = 2;
    // Pictures of a file are drawn no larger than fit in this box (the view's size in device
    // pixels), scaled in YUV as they are decoded; see setMaximumPictureSize. Empty: at their own
    // size. A composition draws at its video composition's render size.
    QSize maximumPictureSize;
    int renderThreads = 0;       // the FrameProducer's choice when 0
    int decoderThreads = 0;      // per decoder; FFmpeg's choice when 0
    Duration tickInterval = 4ms; // how often the clock is read while playing
    int sampleRate = 44100;
    // Whether the kernel lays transparent huge pages under frame memory; none: as the system says
    // (detail::hugePagesOffered). Only with them does a paused player give its pools' idle frame
    // memory back (see idleFrameMemoryDelay): without them the next frames would fault thousands
    // of small pages each, so the pools keep what they hold.
    std::optional<bool> hugePagesOffered;
};

class FFmpegPlayer : public QObject, public Player {
    Q_OBJECT
  public:
    // How long after it is paused, or after its last picture arrived while paused, what it holds
    // for nothing goes back to the system: decoders the frames ahead did not read, the heap's
    // freed memory, and (see hugePagesOffered) the frame memory kept for reuse by every pool
    // (FramePool::releaseIdleEverywhere) and its decoders' unused pictures.
    static constexpr Duration idleFrameMemoryDelay = std::chrono::seconds(2);

    explicit FFmpegPlayer(std::shared_ptr<PlayerItem> item = nullptr, FFmpegPlayerOptions options = {},
                          QObject* parent = nullptr);
    ~FFmpegPlayer() override;

    std::shared_ptr<PlayerItem> currentItem() const override;
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    Status status() const override;
    std::optional<Error> error() const override;
    float rate() const override;
    void setRate(float rate) override;
    float volume() const override;
    void setVolume(float volume) override;
    MediaTime currentTime() const override;
    void seek(const MediaTime& time, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
              std::function<void(bool finished)> completion = {}) override;
    TimeObserverToken addPeriodicTimeObserver(const MediaTime& interval,
                                              std::function<void(const MediaTime&)> observer) override;
    void removeTimeObserver(TimeObserverToken token) override;
    void setVideoFrameSink(std::function<void(const QImage&, const MediaTime&)> sink) override;
    // Takes effect at once: the picture on screen is drawn again at the new size.
    void setMaximumPictureSize(QSize size) override;

    // Counters for tests and benchmarks: pictures put up, and frames dropped for coming late
    // (left in the queue by a later one, or never queued).
    int64_t shownFrames() const;
    int64_t droppedFrames() const;
    // The item time of the picture on screen (invalid before the first).
    MediaTime shownFrameTime() const;
    // Finished pictures waiting for the clock.
    int framesAhead() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
