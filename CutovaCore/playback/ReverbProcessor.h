// ReverbProcessor: the reverb clip effect, a Schroeder reverberator: four damped feedback combs
// in parallel (1116, 1188, 1277, 1356 samples at 44.1 kHz, scaled to the rate) into two
// allpasses in series (225, 556), mixed with the dry signal. roomSize 0 ... 1 sets the comb
// feedback 0.7 ... 0.98, so the tail always decays; damping 0 ... 1 low-passes it.
#pragma once

#include "playback/AudioSampleProcessor.h"

#include <array>
#include <vector>

namespace cutova {

class ReverbProcessor final : public AudioSampleProcessor {
  public:
    static constexpr std::array<int, 4> baseCombLengths{1116, 1188, 1277, 1356};
    static constexpr std::array<int, 2> baseAllpassLengths{225, 556};

    ReverbProcessor(float sampleRate, float roomSize, float damping, float mix);

    float roomSize() const { return roomSize_.get(); }
    void setRoomSize(float roomSize) { roomSize_.set(roomSize); }
    float damping() const { return damping_.get(); }
    void setDamping(float damping) { damping_.set(damping); }
    float mix() const { return mix_.get(); }
    void setMix(float mix) { mix_.set(mix); }

    float sampleRate() const { return sampleRate_; }
    const std::array<int64_t, 4>& combLengths() const { return combLengths_; }
    const std::array<int64_t, 2>& allpassLengths() const { return allpassLengths_; }

    void prepare(float sampleRate) override;
    void process(float* samples, int64_t frameCount) override;
    void reset() override;

  private:
    float sampleRate_ = 44100.0f;
    SpinLock lock_;
    ProcessorParameter roomSize_;
    ProcessorParameter damping_;
    ProcessorParameter mix_;
    std::array<std::vector<float>, 4> combBuffers_;
    std::array<int64_t, 4> combPositions_{};
    std::array<float, 4> combFilterState_{};
    std::array<int64_t, 4> combLengths_{};
    std::array<std::vector<float>, 2> allpassBuffers_;
    std::array<int64_t, 2> allpassPositions_{};
    std::array<int64_t, 2> allpassLengths_{};
};

} // namespace cutova
