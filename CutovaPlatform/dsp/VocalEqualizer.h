// VocalEqualizer: the three-band equaliser that brings speech forward before a second attempt at
// recognising it: a high-pass at 350 Hz, a +8 dB bell two octaves wide at 3 kHz and a low-pass
// at 7 kHz (second-order sections, Butterworth Q for the pass filters). State carries across
// calls, so a long signal may be filtered block by block. One thread at a time.
#pragma once

#include <array>
#include <cstdint>

namespace cutova::dsp {

class VocalEqualizer {
  public:
    explicit VocalEqualizer(double sampleRate);

    // Filters `count` mono samples in place.
    void process(float* samples, int64_t count);

  private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        float run(float x);
    };
    std::array<Biquad, 3> bands_;
};

} // namespace cutova::dsp
