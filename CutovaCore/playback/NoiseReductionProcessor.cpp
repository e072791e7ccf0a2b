#include "playback/NoiseReductionProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

namespace {
// The summed bin powers below which a frame counts as digital silence: a frame of 16-bit dither
// alone sums to thousands of times more.
constexpr float kSilentFramePower = 1e-8f;
// The gain noise falls to at strength 1 (-40 dB); strength s reaches kDeepestCut^s.
constexpr float kDeepestCut = 0.01f;
// How much of a bin's speech estimate carries over from the frame before.
constexpr float kSmoothing = 0.98f;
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
    cleanPower_.fill(0.0f);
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
    // Element 0 combines the DC and Nyquist terms into one power.
    for (int k = 0; k < bins; ++k)
        magnitudes_[size_t(k)] = real[k] * real[k] + imag[k] * imag[k];
    if (isLearning_) {
        // Digital silence is no noise to learn: a clip's range starts in the empty track before it.
        float total = 0.0f;
        for (int k = 0; k < bins; ++k)
            total += magnitudes_[size_t(k)];
        if (!(total > kSilentFramePower)) return;
        for (int k = 0; k < bins; ++k)
            learningAccumulator_[size_t(k)] += magnitudes_[size_t(k)];
        if (++learningCount_ >= learningFrames_) {
            for (int k = 0; k < bins; ++k)
                noiseFloor_[size_t(k)] = learningAccumulator_[size_t(k)] / float(learningCount_);
            isLearning_ = false;
        }
        return; // learning frames pass unchanged
    }
    const float lowest = std::pow(kDeepestCut, strength);
    if (!(lowest < 1.0f)) return;
    const float overSubtraction = 0.5f + 2.0f * sensitivity;
    for (int k = 0; k < bins; ++k) {
        const float noise = noiseFloor_[size_t(k)];
        const float power = magnitudes_[size_t(k)];
        float gain = 1.0f;
        if (noise > 0.0f) {
            // Decision-directed estimate of the bin's speech-to-noise ratio: the last frame's
            // cleaned power weighs in, so a bin's gain does not jump from frame to frame (no
            // warbling "musical" noise), while loud speech comes through at once.
            const float measured = std::max(power / noise - 1.0f, 0.0f);
            const float ratio = kSmoothing * cleanPower_[size_t(k)] / noise + (1.0f - kSmoothing) * measured;
            gain = std::max(ratio / (ratio + overSubtraction), lowest);
        }
        cleanPower_[size_t(k)] = gain * gain * power;
        real[k] *= gain;
        imag[k] *= gain;
    }
}

} // namespace cutova
