// AudioOutput: where a player's rendered sound goes, and the clock that paces its pictures.
// The player's audio thread fills an AudioOutputSource with interleaved stereo float; an output
// drains it at its own pace and counts the frames it has played, and that count is the player's
// clock. A sound device drains as it plays; NullAudioOutput, for machines without one (and for
// tests), plays nothing and lets its count run with a clock of its caller's choosing.
// Outputs are made, started, stopped and read on the main thread; a device may call the source
// from its own thread.
#pragma once

#include "foundation/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cutova {

// What the player rendered ahead. Thread-safe.
class AudioOutputSource {
  public:
    virtual ~AudioOutputSource() = default;
    // Copies up to `frames` stereo frames (left, right, left, …) into `interleaved`; returns how
    // many were there (fewer when the player's audio thread is behind).
    virtual int read(float* interleaved, int frames) = 0;
};

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;

    // Starts (or resumes) playing from `source` at `sampleRate`.
    virtual void start(int sampleRate, AudioOutputSource& source) = 0;
    // Stops playing; the played count holds.
    virtual void stop() = 0;
    // Stereo frames played since the output was made: the player's clock. Main thread.
    virtual int64_t playedFrames() = 0;
    virtual void setVolume(float volume) = 0;
    // Called by the player on each of its ticks: an output without a device of its own drains
    // what its clock says has been played.
    virtual void service() {}
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// Plays nothing. Its played count runs with `now` while started (the scheduler's clock: real
// time in the application, virtual time in tests) and it discards what it has "played".
class NullAudioOutput : public AudioOutput {
  public:
    explicit NullAudioOutput(std::function<Duration()> now);

    void start(int sampleRate, AudioOutputSource& source) override;
    void stop() override;
    int64_t playedFrames() override;
    void setVolume(float volume) override { volume_ = volume; }
    void service() override;

    float volume() const { return volume_; }

  protected:
    // Receives each stretch the clock has played (interleaved stereo); the default discards it.
    virtual void played(const float* interleaved, int frames) {
        (void)interleaved;
        (void)frames;
    }

  private:
    std::function<Duration()> now_;
    AudioOutputSource* source_ = nullptr;
    int sampleRate_ = 0;
    bool running_ = false;
    Duration startedAt_{};
    int64_t framesBeforeStart_ = 0;
    int64_t drained_ = 0;
    float volume_ = 1.0f;
    std::vector<float> scratch_;
};

} // namespace cutova
