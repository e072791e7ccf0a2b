#include "dsp/RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace cutova::dsp {

namespace {
// FFTW's planner keeps global state; creating and destroying plans must not overlap anywhere in
// the process. Executing a plan is thread-safe.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

bool isPowerOfTwo(int n) {
    return n >= 4 && (n & (n - 1)) == 0;
}
} // namespace

struct RealFft::Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    float* samples = nullptr;          // size, aligned
    fftwf_complex* spectrum = nullptr; // size / 2 + 1, aligned

    ~Plans() {
        std::lock_guard lock(plannerMutex());
        if (forward) fftwf_destroy_plan(forward);
        if (inverse) fftwf_destroy_plan(inverse);
        fftwf_free(samples);
        fftwf_free(spectrum);
    }
};

RealFft::RealFft(int size) : size_(size) {
    if (!isPowerOfTwo(size)) return;
    auto plans = std::make_unique<Plans>();
    std::lock_guard lock(plannerMutex());
    plans->samples = fftwf_alloc_real(size_t(size));
    plans->spectrum = fftwf_alloc_complex(size_t(size / 2 + 1));
    if (!plans->samples || !plans->spectrum) return;
    // Estimated plans: measuring would overwrite the arrays and make construction slow and its
    // result machine-dependent; at these sizes the estimate is within a few percent.
    plans->forward = fftwf_plan_dft_r2c_1d(size, plans->samples, plans->spectrum, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d(size, plans->spectrum, plans->samples, FFTW_ESTIMATE);
    if (!plans->forward || !plans->inverse) return;
    plans_ = std::move(plans);
}

RealFft::~RealFft() = default;

bool RealFft::isValid() const {
    return plans_ != nullptr;
}

void RealFft::forward(const float* input, float* real, float* imag) {
    if (!plans_) return;
    Plans& p = *plans_;
    const int half = size_ / 2;
    for (int i = 0; i < size_; ++i)
        p.samples[i] = input[i];
    // The new-array interface on the plan's own aligned arrays: the same plan could serve
    // other arrays of the same alignment without replanning.
    fftwf_execute_dft_r2c(p.forward, p.samples, p.spectrum);
    real[0] = 2.0f * p.spectrum[0][0];
    imag[0] = 2.0f * p.spectrum[half][0];
    for (int k = 1; k < half; ++k) {
        real[k] = 2.0f * p.spectrum[k][0];
        imag[k] = 2.0f * p.spectrum[k][1];
    }
}

void RealFft::inverse(const float* real, const float* imag, float* output) {
    if (!plans_) return;
    Plans& p = *plans_;
    const int half = size_ / 2;
    p.spectrum[0][0] = real[0];
    p.spectrum[0][1] = 0.0f;
    p.spectrum[half][0] = imag[0];
    p.spectrum[half][1] = 0.0f;
    for (int k = 1; k < half; ++k) {
        p.spectrum[k][0] = real[k];
        p.spectrum[k][1] = imag[k];
    }
    // c2r is unnormalised: a spectrum of 2 x the DFT comes back as 2 N x the signal.
    fftwf_execute_dft_c2r(p.inverse, p.spectrum, p.samples);
    for (int i = 0; i < size_; ++i)
        output[i] = p.samples[i];
}

} // namespace cutova::dsp
