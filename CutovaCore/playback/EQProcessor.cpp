/*
 * Filters one channel through three second-order bands in series: a low shelf, a peak and a high
 * shelf. Parameter changes only mark the coefficients stale; process takes a snapshot under the
 * lock and recomputes them before the next filtered buffer. Each band carries its last two inputs
 * and outputs across calls, so buffers must arrive in order, with a reset at a break in the
 * signal.
 */
#include "playback/EQProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

namespace {
// A band's frequency as the rate can carry it: below Nyquist (at 8 kHz the 5000 Hz shelf would
// sit past it, where the cookbook's formulas give infinite coefficients).
float belowNyquist(float hz, float sampleRate) {
    // At 8 kHz the limit is 3600 Hz, so a 5000 Hz shelf moves down to that.
    return std::min(hz, 0.45f * sampleRate);
}

// The shelf's alpha for slope S = 0.7071 (0.41422713 = 1/S - 1).
float shelfAlpha(float a, float sn) {
    return sn / 2.0f * std::sqrt((a + 1.0f / a) * 0.41422713f + 2.0f);
}
} // namespace

EQProcessor::EQProcessor(float sampleRate, float lowGain, float midGain, float highGain, float midFreq)
    : sampleRate_(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 44100.0f),
      lowGain_(lock_, EffectType::equalizer, "lowGain", lowGain),
      midGain_(lock_, EffectType::equalizer, "midGain", midGain),
      highGain_(lock_, EffectType::equalizer, "highGain", highGain),
      midFreq_(lock_, EffectType::equalizer, "midFreq", midFreq) {
    updateCoefficients(lowGain_.value, midGain_.value, highGain_.value, midFreq_.value);
}

void EQProcessor::prepare(float sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return;
    sampleRate_ = sampleRate;
    {
        // The flag is shared with threads that set parameters. The new coefficients are left to
        // process, which computes them for the new sampleRate_.
        std::lock_guard lock(lock_);
        dirty_ = true;
    }
    reset();
}

// Only the signal history goes; the coefficients stay valid because the rate and gains have not
// changed.
void EQProcessor::reset() {
    low_.state = {};
    mid_.state = {};
    high_.state = {};
}

void EQProcessor::updateCoefficients(float lowGain, float midGain, float highGain, float midFreq) {
    // With these coefficients a band returns its input unchanged, so a gain of exactly 0 dB costs
    // no precision.
    const Coefficients passThrough{1, 0, 0, 0, 0};
    if (lowGain == 0.0f) {
        low_.c = passThrough;
    } else {
        // Dividing by 40 rather than 20 gives the square root of the band's gain, since the filter
        // reaches a squared. For 12 dB, a is about 1.995 and the lowest frequencies are raised
        // about 3.98 times.
        const float a = std::pow(10.0f, lowGain / 40.0f);
        const float w0 = 6.283185f * belowNyquist(lowFreq, sampleRate_) / sampleRate_;
        const float cs = std::cos(w0), sn = std::sin(w0);
        const float alpha = shelfAlpha(a, sn);
        const float sa = 2.0f * std::sqrt(a) * alpha;
        // All coefficients are divided by a0, so that run needs no division per sample.
        const float a0 = (a + 1) + (a - 1) * cs + sa;
        low_.c = {a * ((a + 1) - (a - 1) * cs + sa) / a0, 2 * a * ((a - 1) - (a + 1) * cs) / a0,
                  a * ((a + 1) - (a - 1) * cs - sa) / a0, -2 * ((a - 1) + (a + 1) * cs) / a0,
                  ((a + 1) + (a - 1) * cs - sa) / a0};
    }
    if (midGain == 0.0f) {
        mid_.c = passThrough;
    } else {
        const float a = std::pow(10.0f, midGain / 40.0f);
        const float w0 = 6.283185f * belowNyquist(midFreq, sampleRate_) / sampleRate_;
        const float cs = std::cos(w0), sn = std::sin(w0);
        // Corresponds to a Q of 1, so the peak's relative width is fixed and only its gain and
        // centre can be set.
        const float alpha = sn / 2.0f;
        const float a0 = 1 + alpha / a;
        mid_.c = {(1 + alpha * a) / a0, -2 * cs / a0, (1 - alpha * a) / a0, -2 * cs / a0,
                  (1 - alpha / a) / a0};
    }
    if (highGain == 0.0f) {
        high_.c = passThrough;
    } else {
        // Mirrors the low shelf: the signs of the cosine terms are swapped, so the full gain is
        // reached at the top of the spectrum.
        const float a = std::pow(10.0f, highGain / 40.0f);
        const float w0 = 6.283185f * belowNyquist(highFreq, sampleRate_) / sampleRate_;
        const float cs = std::cos(w0), sn = std::sin(w0);
        const float alpha = shelfAlpha(a, sn);
        const float sa = 2.0f * std::sqrt(a) * alpha;
        const float a0 = (a + 1) - (a - 1) * cs + sa;
        high_.c = {a * ((a + 1) + (a - 1) * cs + sa) / a0, -2 * a * ((a - 1) + (a + 1) * cs) / a0,
                   a * ((a + 1) + (a - 1) * cs - sa) / a0, 2 * ((a - 1) - (a + 1) * cs) / a0,
                   ((a + 1) - (a - 1) * cs - sa) / a0};
    }
}

void EQProcessor::Band::run(float* samples, int64_t count) {
    // The order in state is x2, x1, y2, y1, and the write after the loop must match it.
    float x2 = state[0], x1 = state[1], y2 = state[2], y1 = state[3];
    const auto [c0, c1, c2, c3, c4] = c;
    for (int64_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // The feedback terms are subtracted, so c3 and c4 keep the signs they have in the filter's
        // denominator.
        const float y = c0 * x + c1 * x1 + c2 * x2 - c3 * y1 - c4 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = y;
    }
    state = {x2, x1, y2, y1};
    // Finite input through finite, stable coefficients stays finite; should a band still run
    // away, it starts again from silence rather than keep its state forever.
    if (!std::isfinite(y1) || !std::isfinite(y2)) {
        state = {};
        silenceNonFinite(samples, count);
    }
}

void EQProcessor::process(float* samples, int64_t frameCount) {
    if (frameCount < 1) return;
    float lowGain, midGain, highGain, midFreq;
    bool dirty;
    {
        // Values and flag are taken together, so a change made after this block sets the flag
        // again and is picked up by the next buffer.
        std::lock_guard lock(lock_);
        lowGain = lowGain_.value;
        midGain = midGain_.value;
        highGain = highGain_.value;
        midFreq = midFreq_.value;
        dirty = dirty_;
        dirty_ = false;
    }
    // Comes before the early return, so a flat equaliser still removes samples that are not
    // finite.
    silenceNonFinite(samples, frameCount);
    if (lowGain == 0.0f && midGain == 0.0f && highGain == 0.0f) return;
    // Computed outside the lock, so that a thread setting a parameter does not wait for the powers
    // and cosines.
    if (dirty) updateCoefficients(lowGain, midGain, highGain, midFreq);
    low_.run(samples, frameCount);
    mid_.run(samples, frameCount);
    high_.run(samples, frameCount);
}

} // namespace cutova
