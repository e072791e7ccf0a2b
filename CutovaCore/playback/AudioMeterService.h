// AudioMeterService: puts a processing tap on every audio track of a mix and turns what the taps
// measure into the preview's level meter. Each tap runs its track's clip audio effects (a left
// and a right chain of AudioSampleProcessors per clip range) over the track's samples, then adds
// the processed samples' peak and energy to the service's one AudioLevelAccumulator. While
// metering, a 1/15 s task of the Scheduler turns those figures into decibel levels with
// ballistics and publishes them as `levels` (only when they change).
//
// Threads: construction, installTap, start/stopMetering, the ticks and both published fields
// belong to the main thread; taps run on the audio render thread, and the accumulator's lock,
// held only for five field updates, is all they share with it. Taps keep the accumulator alive,
// so a mix may outlive its service.
#pragma once

#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "foundation/SpinLock.h"
#include "media/AudioMix.h"
#include "media/MediaTime.h"
#include "playback/AudioSampleProcessor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// Levels for display, in dB relative to full scale (magnitude 1.0 is 0 dB); never below -50,
// which is also every level before the first tick and after a stop.
struct AudioLevels {
    static constexpr float floor = -50.0f;
    float leftPeak = floor;  // with hold
    float rightPeak = floor; // with hold
    float leftRMS = floor;   // smoothed
    float rightRMS = floor;  // smoothed

    bool operator==(const AudioLevels&) const = default;
};

// What the taps measured since the last read, linear. Shared by the taps (render threads) and
// the meter (main thread).
class AudioLevelAccumulator {
  public:
    struct Reading {
        float leftPeak = 0;
        float rightPeak = 0;
        float leftSumOfSquares = 0;
        float rightSumOfSquares = 0;
        int64_t sampleCount = 0;
    };

    // Peaks are kept as the largest, sums and frames added. Render thread.
    void accumulate(float leftPeak, float rightPeak, float leftSumOfSquares, float rightSumOfSquares,
                    int64_t frameCount);
    // Returns the figures and zeroes them. Main thread.
    Reading readAndReset();

  private:
    SpinLock lock_;
    Reading figures_;
};

class AudioMeterService {
  public:
    using ProcessorList = std::vector<std::shared_ptr<AudioSampleProcessor>>;

    // The processors of one clip on a track, one list per channel. No instance may appear in two
    // lists or two chains: each keeps the running state of one channel.
    struct AudioProcessorChain {
        ProcessorList left;
        ProcessorList right;
        // The composition time the chain processes; none: the track's whole length. The ranges
        // of one track's chains do not overlap.
        std::optional<TimeRange> timeRange;
    };
    // Chains by composition track ID; a track without an entry is only measured.
    using TrackChains = std::map<int32_t, std::vector<AudioProcessorChain>>;

    // Ballistics of the meter.
    static constexpr Duration tickInterval = std::chrono::nanoseconds(1'000'000'000 / 15);
    static constexpr float rmsRiseDbPerSecond = 200.0f;
    static constexpr float rmsFallDbPerSecond = 30.0f;
    static constexpr double peakHoldSeconds = 1.5;
    static constexpr float peakDecayDbPerSecond = 20.0f;

    // An idle service with every level at -50 whose ticks run on `scheduler`.
    explicit AudioMeterService(Scheduler& scheduler = Scheduler::main());
    ~AudioMeterService();
    AudioMeterService(const AudioMeterService&) = delete;
    AudioMeterService& operator=(const AudioMeterService&) = delete;

    Published<AudioLevels> levels{AudioLevels{}};
    Published<bool> isActive{false};

    // A new mix whose every track carries a tap: the tracks of `mix` keep copies of their
    // parameters (volume points kept, the given mix untouched, since it may be playing), and
    // every ID of `trackIDs` without parameters gets new ones. One tap per track, on its first
    // parameters object. Main thread.
    std::shared_ptr<AudioMix> installTap(const AudioMix* mix, const std::vector<int32_t>& trackIDs,
                                         const TrackChains& chains);

    // Starts the ticks; the first comes at once. A second start keeps the one running.
    void startMetering();
    // Stops the ticks, discards what was measured and sets every level to -50.
    void stopMetering();
    // One meter tick; the metering task calls it.
    void updateLevels();

    const std::shared_ptr<AudioLevelAccumulator>& accumulator() const { return accumulator_; }

    // Expires when this service is destroyed. Work that holds the service's address past the call
    // that gave it (a preview build waiting for its media probes while the preview may close)
    // keeps this with it and uses the address only while it has not expired. Main thread.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

  private:
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
    Scheduler& scheduler_;
    std::shared_ptr<AudioLevelAccumulator> accumulator_;
    ScopedTask meterTimer_;
    float leftPeakHold_ = AudioLevels::floor;
    float rightPeakHold_ = AudioLevels::floor;
    double leftPeakHoldTime_ = 0; // scheduler seconds when each hold was last raised
    double rightPeakHoldTime_ = 0;
    float smoothedLeftRMS_ = AudioLevels::floor;
    float smoothedRightRMS_ = AudioLevels::floor;
    std::optional<double> lastUpdateTime_; // none: no tick since the start or the last stop
};

} // namespace cutova
