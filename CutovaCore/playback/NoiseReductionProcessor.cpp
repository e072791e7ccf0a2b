#include "playback/NoiseReductionProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

namespace {
// The summed bin magnitudes below which a frame counts as digital silence: a frame of 16-bit
// dither alone sums to thousands of times more.
constexpr float kSilentFrameMagnitude = 1e-4f;
} // namespace

NoiseReductionProcessor::NoiseReductionProcessor(float sampleRate, float strength, float sensitivity)
    : strength_(lock_, EffectType::noiseReduction, "strength", strength),
      sensitivity_(lock_, EffectType::noiseReduction, "sensitivity", sensitivity) {
    prepare(sampleRate);
}

void NoiseReductionProcessor::prepare(float sampleRate) {
    if (std::isfinite(sampleRate) && sampleRate > 0 && sampleRate <= 768000.0f)
        learningFrames_ = std::max<int64_t>(1, int64_t(sampleRate * 0.25f / float(Frame::hopSize)));
    forget();
    reset();
}

void NoiseReductionProcessor::reset() {
    frame_.reset();
}

void NoiseReductionProcessor::forget() {
    noiseFloor_.fill(0.0f);
    learningAccumulator_.fill(0.0f);
    learningCount_ = 0;
    isLearning_ = true;
}

void NoiseReductionProcessor::process(float* samples, int64_t frameCount) {
    float strength, sensitivity;
    {
        std::lock_guard lock(lock_);
        strength = strength_.value;
        sensitivity = sensitivity_.value;
    }
    if (frameCount < 1) return;
    silenceNonFinite(samples, frameCount);
    frame_.process(samples, frameCount,
                   [&](float* real, float* imag) { gate(real, imag, strength, sensitivity); });
}

void NoiseReductionProcessor::gate(float* real, float* imag, float strength, float sensitivity) {
    constexpr int bins = Frame::binCount;
    // Element 0 combines the DC and Nyquist terms into one magnitude.
    for (int k = 0; k < bins; ++k)
        magnitudes_[size_t(k)] = std::sqrt(real[k] * real[k] + imag[k] * imag[k]);
    if (isLearning_) {
        // Digital silence is no noise to learn: a clip's range starts in the empty track before it.
        float total = 0.0f;
        for (int k = 0; k < bins; ++k)
            total += magnitudes_[size_t(k)];
        if (!(total > kSilentFrameMagnitude)) return;
        for (int k = 0; k < bins; ++k)
            learningAccumulator_[size_t(k)] += magnitudes_[size_t(k)];
        if (++learningCount_ >= learningFrames_) {
            for (int k = 0; k < bins; ++k)
                noiseFloor_[size_t(k)] = learningAccumulator_[size_t(k)] / float(learningCount_);
            isLearning_ = false;
        }
        return; // learning frames pass unchanged
    }
    const float factor = 2.0f * sensitivity + 1.0f;
    const float exponent = 2.0f * strength;
    for (int k = 0; k < bins; ++k) {
        const float t = factor * noiseFloor_[size_t(k)];
        const float m = magnitudes_[size_t(k)];
        if (t > 0.0f && m < t) {
            const float g = std::pow(m / t, exponent);
            real[k] *= g;
            imag[k] *= g;
        }
    }
}

} // namespace cutova
