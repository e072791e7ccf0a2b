// RealFft: a real-input FFT of a power-of-two size on FFTW3 single precision, with the packed
// spectrum layout and scaling the audio processors were written against:
//
//   forward:  N real samples -> N/2 complex values, each 2 x the DFT; element 0 carries the DC
//             term in its real part and the Nyquist term in its imaginary part.
//   inverse:  that packed spectrum -> N real samples, unnormalised, so forward then inverse
//             multiplies a signal by 2 N.
//
// Plans are made at construction (FFTW's planner is not thread-safe, so every plan of the
// process is made under one mutex); running them needs no lock and allocates nothing. One
// instance serves one thread at a time.
#pragma once

#include <memory>

namespace cutova::dsp {

class RealFft {
  public:
    // `size` must be a power of two of at least 4; other sizes give an invalid transform.
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // False when no plan could be made; forward and inverse then do nothing.
    bool isValid() const;
    int size() const { return size_; }

    // `input`: size() samples; `real`, `imag`: size()/2 values each, overwritten.
    void forward(const float* input, float* real, float* imag);
    // `real`, `imag`: size()/2 packed values; `output`: size() samples, overwritten.
    void inverse(const float* real, const float* imag, float* output);

  private:
    struct Plans;
    int size_;
    std::unique_ptr<Plans> plans_;
};

} // namespace cutova::dsp
