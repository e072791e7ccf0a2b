// The reverb effect: comb and all-pass filters (stand-in: keeps its parameters, passes samples
// through).
#pragma once

#include "playback/AudioSampleProcessor.h"

namespace cutova {

class ReverbProcessor final : public PassThroughProcessor {
  public:
    ReverbProcessor(float sampleRate, float roomSize, float damping, float mix)
        : PassThroughProcessor(sampleRate), roomSize_(roomSize), damping_(damping), mix_(mix) {}
    float roomSize() const { return roomSize_; }
    float damping() const { return damping_; }
    float mix() const { return mix_; }

  private:
    float roomSize_, damping_, mix_;
};

} // namespace cutova
