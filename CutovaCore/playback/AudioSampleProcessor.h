// AudioSampleProcessor: the family of clip audio effects (equaliser, echo, noise reduction, pitch
// shift, reverb) that the audio taps run over one channel of one track, in place. These are
// stand-ins that keep their parameters and pass the samples through until the processors exist.
// `prepare`, `process` and `reset` belong to the thread that runs the processor's tap.
#pragma once

#include "model/EffectType.h"

#include <cstdint>

namespace cutova {

class AudioSampleProcessor {
  public:
    virtual ~AudioSampleProcessor() = default;

    // The rate the samples will arrive at; called before the first buffer.
    virtual void prepare(float sampleRate) = 0;
    // Transforms `frameCount` samples of one channel in place.
    virtual void process(float* samples, int64_t frameCount) = 0;
    // Clears the running state; the parameters stay.
    virtual void reset() = 0;
    // How many samples the output lags the input.
    virtual int64_t latency() const { return 0; }
};

// A processor that keeps its rate and passes samples through unchanged.
class PassThroughProcessor : public AudioSampleProcessor {
  public:
    explicit PassThroughProcessor(float sampleRate) : sampleRate_(sampleRate) {}
    void prepare(float sampleRate) override { sampleRate_ = sampleRate; }
    void process(float*, int64_t) override {}
    void reset() override {}
    float sampleRate() const { return sampleRate_; }

  private:
    float sampleRate_;
};

} // namespace cutova
