// The pitch shift by semitones (stand-in: keeps its parameter, passes samples through).
#pragma once

#include "playback/AudioSampleProcessor.h"

namespace cutova {

class PitchShiftProcessor final : public PassThroughProcessor {
  public:
    explicit PitchShiftProcessor(float semitones) : PassThroughProcessor(44100.0f), semitones_(semitones) {}
    float semitones() const { return semitones_; }

  private:
    float semitones_;
};

} // namespace cutova
