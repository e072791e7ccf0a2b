// StftOverlapAdd: the short-time Fourier frame of the spectral audio processors. Samples go into
// a 2048-sample ring; every 512 samples the last 2048 are Hann-windowed and transformed
// (RealFft's packed layout), a caller's function changes the spectrum in place, and the frame
// is transformed back, windowed again and overlap-added into the output ring. Each input sample
// leaves `latency` (2047) samples after it entered; an unchanged spectrum gives the input back
// at unity gain, since the overlap-add is divided by the window's true squared-overlap sum.
//
// Everything is allocated at construction; `process` allocates nothing. One thread at a time.
#pragma once

#include "dsp/RealFft.h"

#include <array>
#include <cstdint>

namespace cutova::dsp {

class StftOverlapAdd {
  public:
    static constexpr int fftSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int binCount = fftSize / 2;
    static constexpr int64_t latency = fftSize - 1;

    StftOverlapAdd();

    // False without an FFT; frames then add nothing and the output is silent.
    bool isValid() const { return fft_.isValid(); }
    // The squared window summed over the four frames that overlap each sample (4.0 here).
    float overlapSum() const { return overlapSum_; }

    // Replaces `count` samples with the output, calling `frame(real, imag)` (binCount packed
    // values each, element 0 = DC and Nyquist) once per completed frame.
    template <class Frame> void process(float* samples, int64_t count, Frame&& frame) {
        for (int64_t i = 0; i < count; ++i) {
            inputRing_[size_t(inputPos_)] = samples[i];
            inputPos_ = (inputPos_ + 1) % fftSize;
            if (--samplesUntilNextFrame_ < 1) {
                if (isValid()) {
                    analyse();
                    frame(real_.data(), imag_.data());
                    synthesise();
                }
                samplesUntilNextFrame_ = hopSize;
            }
            samples[i] = outputRing_[size_t(outputPos_)];
            outputRing_[size_t(outputPos_)] = 0.0f;
            outputPos_ = (outputPos_ + 1) % fftSize;
        }
    }

    // Empties both rings and restarts the frame count, as when new.
    void reset();

  private:
    void analyse();
    void synthesise();

    RealFft fft_;
    std::array<float, fftSize> window_{};
    float overlapSum_ = 0.0f;
    float outputScale_ = 0.0f;
    std::array<float, fftSize> inputRing_{};
    std::array<float, fftSize> outputRing_{};
    int64_t inputPos_ = 0;  // next write, also the oldest sample
    int64_t outputPos_ = 0; // next read
    int64_t samplesUntilNextFrame_ = fftSize;
    std::array<float, fftSize> frame_{};
    std::array<float, binCount> real_{};
    std::array<float, binCount> imag_{};
};

} // namespace cutova::dsp
