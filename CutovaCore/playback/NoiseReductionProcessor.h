// The spectral noise gate (stand-in: keeps its parameters, passes samples through).
#pragma once

#include "playback/AudioSampleProcessor.h"

namespace cutova {

class NoiseReductionProcessor final : public PassThroughProcessor {
  public:
    NoiseReductionProcessor(float sampleRate, float strength, float sensitivity)
        : PassThroughProcessor(sampleRate), strength_(strength), sensitivity_(sensitivity) {}
    float strength() const { return strength_; }
    float sensitivity() const { return sensitivity_; }

  private:
    float strength_, sensitivity_;
};

} // namespace cutova
