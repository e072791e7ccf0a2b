// The echo effect: a feedback delay line mixed with the dry signal (stand-in: keeps its
// parameters, passes samples through).
#pragma once

#include "playback/AudioSampleProcessor.h"

namespace cutova {

class EchoProcessor final : public PassThroughProcessor {
  public:
    EchoProcessor(float sampleRate, float delayTime, float feedback, float mix)
        : PassThroughProcessor(sampleRate), delayTime_(delayTime), feedback_(feedback), mix_(mix) {}
    float delayTime() const { return delayTime_; }
    float feedback() const { return feedback_; }
    float mix() const { return mix_; }

  private:
    float delayTime_, feedback_, mix_;
};

} // namespace cutova
