// The three-band equaliser: low shelf at 200 Hz, peaking mid band, high shelf at 5000 Hz
// (stand-in: keeps its parameters, passes samples through).
#pragma once

#include "playback/AudioSampleProcessor.h"

namespace cutova {

class EQProcessor final : public PassThroughProcessor {
  public:
    EQProcessor(float sampleRate, float lowGain, float midGain, float highGain, float midFreq)
        : PassThroughProcessor(sampleRate), lowGain_(lowGain), midGain_(midGain), highGain_(highGain),
          midFreq_(midFreq) {}
    float lowGain() const { return lowGain_; }
    float midGain() const { return midGain_; }
    float highGain() const { return highGain_; }
    float midFreq() const { return midFreq_; }

  private:
    float lowGain_, midGain_, highGain_, midFreq_;
};

} // namespace cutova
