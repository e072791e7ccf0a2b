#include "playback/PitchShiftProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

PitchShiftProcessor::PitchShiftProcessor(float semitones)
    : semitones_(clampedAudioParameter(EffectType::pitchShift, "semitones", semitones)) {}

float PitchShiftProcessor::semitones() const {
    std::lock_guard lock(lock_);
    return semitones_;
}
void PitchShiftProcessor::setSemitones(float semitones) {
    const float v = clampedAudioParameter(EffectType::pitchShift, "semitones", semitones);
    std::lock_guard lock(lock_);
    semitones_ = v;
}

int64_t PitchShiftProcessor::latency() const {
    return semitones() == 0.0f ? 0 : Frame::latency;
}

void PitchShiftProcessor::prepare(float) {
    reset();
}

void PitchShiftProcessor::reset() {
    frame_.reset();
    lastInputPhase_.fill(0.0f);
    lastOutputPhase_.fill(0.0f);
}

void PitchShiftProcessor::process(float* samples, int64_t frameCount) {
    float semitones;
    {
        std::lock_guard lock(lock_);
        semitones = semitones_;
    }
    if (semitones == 0.0f || frameCount < 1) return;
    frame_.process(samples, frameCount, [&](float* real, float* imag) { shift(real, imag, semitones); });
}

void PitchShiftProcessor::shift(float* real, float* imag, float semitones) {
    constexpr int bins = Frame::binCount;
    constexpr float halfPi = 1.5707963f; // a bin's phase advance per hop: 2 pi 512 / 2048 per bin
    constexpr float pi = 3.1415925f;
    constexpr float twoPi = 6.283185f;
    // Semitones are clamped to +-12, so ratio k stays far inside the integer range.
    const float ratio = std::exp2(semitones / 12.0f);
    outMagnitude_.fill(0.0f);
    strongest_.fill(-1.0f);
    for (int k = 0; k < bins; ++k) {
        const float re = real[k], im = imag[k];
        const float phase = std::atan2(im, re);
        const float d = phase - lastInputPhase_[size_t(k)];
        lastInputPhase_[size_t(k)] = phase;
        const float expected = float(k) * halfPi;
        const float dev = d - expected;
        const float wrapped = dev - twoPi * std::floor((dev + pi) / twoPi);
        const int j = int(ratio * float(k));
        if (j >= bins) continue;
        const float mag = std::sqrt(re * re + im * im);
        outMagnitude_[size_t(j)] += mag;
        // Below a ratio of 1 two analysis bins share an output bin; its phase follows the
        // stronger one. Adding both advances would put the sum back near the input's pitch.
        if (mag > strongest_[size_t(j)]) {
            strongest_[size_t(j)] = mag;
            advance_[size_t(j)] = ratio * (expected + wrapped);
        }
    }
    for (int j = 0; j < bins; ++j) {
        if (strongest_[size_t(j)] < 0.0f) {
            real[j] = imag[j] = 0.0f;
            continue;
        }
        float& out = lastOutputPhase_[size_t(j)];
        out += advance_[size_t(j)];
        // Kept within one turn: an accumulated phase grows by up to 1600 radians a hop, and after
        // a few seconds single precision could no longer tell its angle.
        out -= twoPi * std::floor((out + pi) / twoPi);
        real[j] = outMagnitude_[size_t(j)] * std::cos(out);
        imag[j] = outMagnitude_[size_t(j)] * std::sin(out);
    }
}

} // namespace cutova
