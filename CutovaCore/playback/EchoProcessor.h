// EchoProcessor: the echo clip effect, a feedback delay line of one second. Each output sample
// is mix x the sample `delayTime` seconds earlier in the line plus (1 - mix) x the input; the
// line receives the input plus feedback x that delayed sample. Catalogue ranges: delayTime
// 0.05 ... 1 s, feedback 0 ... 0.8 (so the echo always dies away), mix 0 ... 1.
#pragma once

#include "playback/AudioSampleProcessor.h"

#include <vector>

namespace cutova {

class EchoProcessor final : public AudioSampleProcessor {
  public:
    EchoProcessor(float sampleRate, float delayTime, float feedback, float mix);

    float delayTime() const { return delayTime_.get(); }
    void setDelayTime(float seconds) { delayTime_.set(seconds); }
    float feedback() const { return feedback_.get(); }
    void setFeedback(float feedback) { feedback_.set(feedback); }
    float mix() const { return mix_.get(); }
    void setMix(float mix) { mix_.set(mix); }

    float sampleRate() const { return sampleRate_; }
    // The delay line's length: the sample rate truncated, one second.
    int64_t maxDelaySamples() const { return maxDelaySamples_; }

    void prepare(float sampleRate) override;
    void process(float* samples, int64_t frameCount) override;
    void reset() override;

  private:
    float sampleRate_ = 44100.0f;
    int64_t maxDelaySamples_ = 44100;
    SpinLock lock_;
    ProcessorParameter delayTime_;
    ProcessorParameter feedback_;
    ProcessorParameter mix_;
    std::vector<float> delayBuffer_;
    int64_t writePos_ = 0;
};

} // namespace cutova
