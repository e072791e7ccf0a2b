// EQProcessor: the three-band equaliser clip effect, a low shelf at 200 Hz, a peaking band of
// Q 1 at `midFreq` and a high shelf at 5000 Hz (shelf slope 0.7071; each frequency held below
// 0.45 x the rate, so at 8 kHz the shelf sits at 3600 Hz), each a direct-form-I
// biquad from the Audio EQ Cookbook, run in that order. Gains are in dB (catalogue range
// -12 ... 12); with all three at 0 the samples pass untouched. Coefficients are recomputed on
// the render thread at the first buffer after a parameter write or a new rate.
#pragma once

#include "playback/AudioSampleProcessor.h"

#include <array>

namespace cutova {

class EQProcessor final : public AudioSampleProcessor {
  public:
    static constexpr float lowFreq = 200.0f;
    static constexpr float highFreq = 5000.0f;

    EQProcessor(float sampleRate, float lowGain, float midGain, float highGain, float midFreq);

    float lowGain() const { return lowGain_.get(); }
    void setLowGain(float gain) { lowGain_.set(gain, &dirty_); }
    float midGain() const { return midGain_.get(); }
    void setMidGain(float gain) { midGain_.set(gain, &dirty_); }
    float highGain() const { return highGain_.get(); }
    void setHighGain(float gain) { highGain_.set(gain, &dirty_); }
    float midFreq() const { return midFreq_.get(); }
    void setMidFreq(float hz) { midFreq_.set(hz, &dirty_); }

    float sampleRate() const { return sampleRate_; }

    void prepare(float sampleRate) override;
    void process(float* samples, int64_t frameCount) override;
    void reset() override;

    // b0, b1, b2, a1, a2, all divided by a0. Render thread (for tests: after a buffer).
    using Coefficients = std::array<float, 5>;
    const Coefficients& lowCoefficients() const { return low_.c; }
    const Coefficients& midCoefficients() const { return mid_.c; }
    const Coefficients& highCoefficients() const { return high_.c; }

  private:
    struct Band {
        Coefficients c{1, 0, 0, 0, 0};
        std::array<float, 4> state{}; // x[n-2], x[n-1], y[n-2], y[n-1]
        void run(float* samples, int64_t count);
    };
    void updateCoefficients(float lowGain, float midGain, float highGain, float midFreq);

    float sampleRate_;
    SpinLock lock_;
    ProcessorParameter lowGain_;
    ProcessorParameter midGain_;
    ProcessorParameter highGain_;
    ProcessorParameter midFreq_;
    bool dirty_ = true; // guarded by the lock
    Band low_, mid_, high_;
};

} // namespace cutova
