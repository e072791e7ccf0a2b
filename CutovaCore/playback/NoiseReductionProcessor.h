// NoiseReductionProcessor: the noise-reduction clip effect, a spectral Wiener filter on the
// short-time Fourier frame of StftOverlapAdd (2048-point frames every 512 samples). It learns
// the noise power of every bin from the first quarter second of its clip's sound, then scales each
// bin by r / (r + 0.5 + 2 sensitivity), where r is the bin's speech-to-noise ratio estimated from
// this frame and the cleaned frame before it, never below 0.01^strength (-20 dB at the default
// strength 0.5). Steady noise thus drops by about that much while speech, far above the noise,
// keeps its level. Output lags input by 2047 samples (`latency`); with strength 0, or while
// learning, the input comes back unchanged at unity gain.
//
// What it learns belongs to the clip, not to the stretch being played: frames of digital silence
// (the empty track before a clip that starts later, which its range begins in) teach it nothing,
// and `reset` (a seek within the clip) keeps the floor, so playback after a seek is reduced as
// the export is. Only `prepare` (a new rate, whose bins lie elsewhere) starts the learning again.
// A tap plays it its clip's first stretch before the clip's own samples (AudioProcessingTap), so
// a mix that starts mid-clip (every preview rebuilt after an edit) learns the same noise.
#pragma once

#include "dsp/StftOverlapAdd.h"
#include "playback/AudioSampleProcessor.h"

#include <array>

namespace cutova {

class NoiseReductionProcessor final : public AudioSampleProcessor {
  public:
    using Frame = dsp::StftOverlapAdd;

    NoiseReductionProcessor(float sampleRate, float strength, float sensitivity);

    float strength() const { return strength_.get(); }
    void setStrength(float strength) { strength_.set(strength); }
    float sensitivity() const { return sensitivity_.get(); }
    void setSensitivity(float sensitivity) { sensitivity_.set(sensitivity); }

    // Frames averaged into the noise floor: max(1, trunc(rate x 0.25 / 512)), 21 at 44.1 kHz.
    int64_t learningFrames() const { return learningFrames_; }
    bool isLearning() const override { return isLearning_; }

    void prepare(float sampleRate) override;
    void process(float* samples, int64_t frameCount) override;
    void reset() override;
    int64_t latency() const override { return Frame::latency; }

  private:
    void gate(float* real, float* imag, float strength, float sensitivity);
    void forget();

    int64_t learningFrames_ = 21;
    Frame frame_;
    std::array<float, Frame::binCount> noiseFloor_{};
    std::array<float, Frame::binCount> learningAccumulator_{};
    std::array<float, Frame::binCount> magnitudes_{}; // this frame's bin powers
    std::array<float, Frame::binCount> cleanPower_{};  // the last frame's bin powers after the gain
    int64_t learningCount_ = 0;
    bool isLearning_ = true;
    SpinLock lock_;
    ProcessorParameter strength_;
    ProcessorParameter sensitivity_;
};

} // namespace cutova
