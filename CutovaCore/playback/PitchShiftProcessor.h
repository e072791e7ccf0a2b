// PitchShiftProcessor: the pitch-shift clip effect, a phase vocoder on the short-time Fourier
// frame of StftOverlapAdd. Every spectral peak is resynthesised at ratio = 2^(semitones / 12)
// times its true frequency (measured from its phase advance between frames), with its lobe of
// neighbouring bins moved along by whole bins and phase-locked to it, so tones keep their level
// and shape; content transposed past the top bin is lost. Semitones lie in -12 ... 12; at
// exactly 0 the samples pass untouched and undelayed, otherwise the output lags the input by
// 2047 samples (`latency`).
#pragma once

#include "dsp/StftOverlapAdd.h"
#include "playback/AudioSampleProcessor.h"

#include <array>

namespace cutova {

class PitchShiftProcessor final : public AudioSampleProcessor {
  public:
    using Frame = dsp::StftOverlapAdd;

    explicit PitchShiftProcessor(float semitones);

    float semitones() const { return semitones_.get(); }
    void setSemitones(float semitones) { semitones_.set(semitones); }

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
    // Working values of one frame.
    std::array<float, Frame::binCount> magnitude_{};
    std::array<float, Frame::binCount> phase_{};
    std::array<float, Frame::binCount> advance_{};
    std::array<int, Frame::binCount> peaks_{};
    std::array<float, Frame::binCount> outReal_{};
    std::array<float, Frame::binCount> outImag_{};
    SpinLock lock_;
    ProcessorParameter semitones_;
};

} // namespace cutova
