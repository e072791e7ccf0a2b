// PitchShiftProcessor: the pitch-shift clip effect, a phase vocoder on the short-time Fourier
// frame of StftOverlapAdd. Analysis bin k moves to output bin trunc(ratio k), ratio =
// 2^(semitones / 12), and is resynthesised there with its true phase advance times the ratio.
// When two analysis bins share an output bin (ratio below 1) their magnitudes add and the
// stronger one's phase advance drives it. Semitones lie in -12 ... 12; at exactly 0 the samples
// pass untouched and undelayed, otherwise the output lags the input by 2047 samples (`latency`).
#pragma once

#include "dsp/StftOverlapAdd.h"
#include "foundation/SpinLock.h"
#include "playback/AudioSampleProcessor.h"

#include <array>

namespace cutova {

class PitchShiftProcessor final : public AudioSampleProcessor {
  public:
    using Frame = dsp::StftOverlapAdd;

    explicit PitchShiftProcessor(float semitones);

    float semitones() const;
    void setSemitones(float semitones);

    // The pitch shifter works at any rate: it keeps no rate.
    void prepare(float sampleRate) override;
    void process(float* samples, int64_t frameCount) override;
    void reset() override;
    int64_t latency() const override;

  private:
    void shift(float* real, float* imag, float semitones);

    Frame frame_;
    std::array<float, Frame::binCount> lastInputPhase_{};
    std::array<float, Frame::binCount> lastOutputPhase_{};
    // Per output bin within one frame: summed magnitude, the strongest contributor's magnitude
    // (-1: none) and its phase advance.
    std::array<float, Frame::binCount> outMagnitude_{};
    std::array<float, Frame::binCount> strongest_{};
    std::array<float, Frame::binCount> advance_{};
    mutable SpinLock lock_;
    float semitones_;
};

} // namespace cutova
