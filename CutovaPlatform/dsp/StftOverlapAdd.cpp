#include "dsp/StftOverlapAdd.h"

#include "dsp/VectorOps.h"

namespace cutova::dsp {

StftOverlapAdd::StftOverlapAdd() : fft_(fftSize) {
    hannWindow(window_.data(), fftSize);
    // The squared window over the frames that overlap one sample, averaged over a hop (for this
    // window and overlap it is the same at every sample).
    double sum = 0;
    for (int n = 0; n < hopSize; ++n)
        for (int j = 0; j < fftSize / hopSize; ++j)
            sum += double(window_[size_t(n + j * hopSize)]) * window_[size_t(n + j * hopSize)];
    overlapSum_ = float(sum / hopSize);
    // Forward and inverse scale by 2 N; the analysis and synthesis windows by the overlap sum.
    outputScale_ = float(1.0 / (2.0 * fftSize * (sum / hopSize)));
}

void StftOverlapAdd::reset() {
    inputRing_.fill(0.0f);
    outputRing_.fill(0.0f);
    inputPos_ = 0;
    outputPos_ = 0;
    samplesUntilNextFrame_ = fftSize;
}

void StftOverlapAdd::analyse() {
    for (int i = 0; i < fftSize; ++i)
        frame_[size_t(i)] = inputRing_[size_t((inputPos_ + i) % fftSize)] * window_[size_t(i)];
    fft_.forward(frame_.data(), real_.data(), imag_.data());
}

void StftOverlapAdd::synthesise() {
    fft_.inverse(real_.data(), imag_.data(), frame_.data());
    for (int i = 0; i < fftSize; ++i)
        outputRing_[size_t((outputPos_ + i) % fftSize)] +=
            frame_[size_t(i)] * outputScale_ * window_[size_t(i)];
}

} // namespace cutova::dsp
