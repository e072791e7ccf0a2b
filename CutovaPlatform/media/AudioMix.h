// AudioMix: the volume decisions and processing taps applied to a composition's audio tracks.
// Built on the main thread, then shared read-only (std::shared_ptr<const AudioMix>) with the
// audio render thread; a player takes a new mix as a whole, never a changed one.
//
// Gain of one parameters object at time t: 1.0 before its first point; a step holds its value
// from its time on; a ramp runs linearly over its range (start ≤ t < end) and its end value
// holds afterwards, until the next point. Several parameters objects for one track are
// independent curves whose gains multiply (a clip's volume times a crossfade's ramp).
// The track's audio reaches its tap after the volume is applied ("post-effects").
#pragma once

#include "media/MediaTime.h"

#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// One buffer of a track's audio as float samples, handed to a tap in place. Sample i of
// channel c is channels[c][i * stride]: the renderer hands over separate channels (stride 1);
// an interleaved stereo buffer is {buf, buf + 1} with stride 2; mono has one channel.
struct AudioBufferView {
    float* const* channels = nullptr;
    int channelCount = 0;
    int frames = 0;
    int stride = 1;
    int sampleRate = 0;
    MediaTime time; // composition time of the first frame
};

// A processing tap: called on the audio render thread with each buffer of its track, after the
// volume. Taps of different tracks may run at once. Released (and so finalised) with the last
// parameters object that holds it. prepare, latency, seek and process come from one thread.
class AudioTap {
  public:
    virtual ~AudioTap() = default;
    // The rate and the largest buffer to come, before the first buffer (and again for a new mix).
    virtual void prepare(int sampleRate, int maxFrames) {
        (void)sampleRate;
        (void)maxFrames;
    }
    // Samples by which the tap's output lags its input, known once prepared. A renderer feeds a
    // tapped track this far ahead of the rest, so the tap's output meets the picture.
    virtual int latency() const { return 0; }
    // The next buffer starts at `time` and does not continue the last one (a seek, a new mix):
    // whatever the tap holds of the old signal is dropped.
    virtual void seek(const MediaTime& time) { (void)time; }
    virtual void process(AudioBufferView& buffer) = 0;

    // Some effects learn from the first moments of their clip (noise reduction hears its noise
    // there), and play that starts anywhere must sound as play from the start. Before each buffer
    // the renderer asks for the stretch of the track the tap must have heard before it is given
    // `upcoming`; it then renders that stretch (volume applied) from its start into `warmUp`,
    // block by block, until the answer changes or the stretch ends. None: nothing to hear first.
    // A tap counts a stretch as heard once fed to its end, so the asking ends.
    virtual std::optional<TimeRange> warmUpRange(const TimeRange& upcoming) {
        (void)upcoming;
        return std::nullopt;
    }
    // One buffer of the stretch named by warmUpRange, in order; nothing of it is played.
    virtual void warmUp(AudioBufferView& buffer) { (void)buffer; }
};

class AudioMixInputParameters {
  public:
    explicit AudioMixInputParameters(int32_t trackID) : trackID_(trackID) {}

    int32_t trackID() const { return trackID_; }

    void setVolume(float volume, const MediaTime& at);
    void setVolumeRamp(float startVolume, float endVolume, const TimeRange& range);
    void setTap(std::shared_ptr<AudioTap> tap) { tap_ = std::move(tap); }
    const std::shared_ptr<AudioTap>& tap() const { return tap_; }

    // The gain at t.
    float volumeAt(const MediaTime& t) const;
    // Multiplies `gains[i]` by the gain at sample (firstSample + i) of a `sampleRate` time line.
    void applyGains(float* gains, int count, int64_t firstSample, int sampleRate) const;

    struct Point {
        double start = 0; // seconds
        double end = 0;   // == start for a step
        float from = 1;
        float to = 1;
    };
    const std::vector<Point>& points() const { return points_; }

  private:
    int32_t trackID_;
    std::vector<Point> points_; // by start; equal starts keep the order they were set in
    std::shared_ptr<AudioTap> tap_;
};

struct AudioMix {
    std::vector<std::shared_ptr<AudioMixInputParameters>> inputParameters;

    // The parameters objects of one track, in list order.
    std::vector<const AudioMixInputParameters*> parametersFor(int32_t trackID) const;
};

} // namespace cutova
