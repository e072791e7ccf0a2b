#include "playback/PitchShiftProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

PitchShiftProcessor::PitchShiftProcessor(float semitones)
    : semitones_(lock_, EffectType::pitchShift, "semitones", semitones) {}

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
        semitones = semitones_.value;
    }
    if (frameCount < 1) return;
    silenceNonFinite(samples, frameCount);
    if (semitones == 0.0f) return;
    frame_.process(samples, frameCount, [&](float* real, float* imag) { shift(real, imag, semitones); });
}

void PitchShiftProcessor::shift(float* real, float* imag, float semitones) {
    constexpr int bins = Frame::binCount;
    constexpr float halfPi = 1.5707963f; // a bin's phase advance per hop: 2 pi 512 / 2048 per bin
    constexpr float pi = 3.1415925f;
    constexpr float twoPi = 6.283185f;
    // Semitones are clamped to +-12, so every bin index below stays small.
    const float ratio = std::exp2(semitones / 12.0f);

    // Analysis: magnitude, phase and true phase advance over one hop of every bin.
    for (int k = 0; k < bins; ++k) {
        const float re = real[k], im = imag[k];
        const float phase = std::atan2(im, re);
        const float dev = phase - lastInputPhase_[size_t(k)] - float(k) * halfPi;
        lastInputPhase_[size_t(k)] = phase;
        magnitude_[size_t(k)] = std::sqrt(re * re + im * im);
        phase_[size_t(k)] = phase;
        advance_[size_t(k)] = float(k) * halfPi + dev - twoPi * std::floor((dev + pi) / twoPi);
    }

    // Each spectral peak carries the bins around it (up to half-way to the next peak): the whole
    // lobe moves by whole bins to where the transposed frequency lies, its bins keeping their
    // magnitudes and their phases relative to the peak, so a tone keeps its level.
    int peakCount = 0;
    for (int k = 1; k < bins - 1; ++k)
        if (magnitude_[size_t(k)] > magnitude_[size_t(k - 1)] &&
            magnitude_[size_t(k)] >= magnitude_[size_t(k + 1)])
            peaks_[size_t(peakCount++)] = k;
    outReal_.fill(0.0f);
    outImag_.fill(0.0f);
    outReal_[0] = real[0]; // DC and Nyquist stay where they are
    outImag_[0] = imag[0];
    for (int i = 0; i < peakCount; ++i) {
        const int p = peaks_[size_t(i)];
        const int shift = int(std::lround((ratio - 1.0f) * advance_[size_t(p)] / halfPi));
        const int target = p + shift;
        if (target >= bins) break; // lost above the top bin, like every higher peak
        if (target < 1) continue;
        // The peak's phase advances at the transposed frequency.
        float& synthesis = lastOutputPhase_[size_t(target)];
        synthesis += ratio * advance_[size_t(p)];
        // Kept within one turn: it grows by up to 1600 radians a hop, and after a few seconds
        // single precision could no longer tell its angle.
        synthesis -= twoPi * std::floor((synthesis + pi) / twoPi);
        const int lo = i == 0 ? 1 : (peaks_[size_t(i - 1)] + p) / 2 + 1;
        const int hi = i == peakCount - 1 ? bins - 1 : (p + peaks_[size_t(i + 1)]) / 2;
        for (int k = std::max(lo, 1 - shift); k <= std::min(hi, bins - 1 - shift); ++k) {
            const float phase = synthesis + phase_[size_t(k)] - phase_[size_t(p)];
            outReal_[size_t(k + shift)] += magnitude_[size_t(k)] * std::cos(phase);
            outImag_[size_t(k + shift)] += magnitude_[size_t(k)] * std::sin(phase);
        }
    }
    std::copy(outReal_.begin(), outReal_.end(), real);
    std::copy(outImag_.begin(), outImag_.end(), imag);
}

} // namespace cutova
