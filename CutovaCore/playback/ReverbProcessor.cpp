/*
 * Adds reverberation to sample blocks in place, keeping delay lines, positions and filter states
 * between calls so a tail carries on from one block into the next. prepare sizes the lines for a
 * rate and ends in reset, which clears them; process then walks the lines once per sample. The
 * lock covers the three parameters but not the delay state, so prepare, reset and process must not
 * overlap.
 */
#include "playback/ReverbProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

ReverbProcessor::ReverbProcessor(float sampleRate, float roomSize, float damping, float mix)
    : roomSize_(lock_, EffectType::reverb, "roomSize", roomSize),
      damping_(lock_, EffectType::reverb, "damping", damping), mix_(lock_, EffectType::reverb, "mix", mix) {
    prepare(sampleRate);
    // A rejected rate leaves the lines empty, and process would then index nothing and take a
    // remainder by zero.
    if (combBuffers_[0].empty()) prepare(44100.0f);
}

void ReverbProcessor::prepare(float sampleRate) {
    // A rejected rate keeps the previous lines and their tail.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || sampleRate > 768000.0f) return;
    sampleRate_ = sampleRate;
    // At 48000 Hz the scale is about 1.088, so the 1116-sample comb becomes 1214 samples, fraction
    // dropped.
    const float scale = sampleRate / 44100.0f;
    // At least one sample, so a very low rate still gives every line a successor position.
    for (size_t c = 0; c < combLengths_.size(); ++c)
        combLengths_[c] = std::max<int64_t>(1, int64_t(scale * float(baseCombLengths[c])));
    for (size_t a = 0; a < allpassLengths_.size(); ++a)
        allpassLengths_[a] = std::max<int64_t>(1, int64_t(scale * float(baseAllpassLengths[a])));
    for (size_t c = 0; c < combBuffers_.size(); ++c)
        combBuffers_[c].assign(size_t(combLengths_[c]), 0.0f);
    for (size_t a = 0; a < allpassBuffers_.size(); ++a)
        allpassBuffers_[a].assign(size_t(allpassLengths_[a]), 0.0f);
    reset();
}

void ReverbProcessor::reset() {
    for (auto& line : combBuffers_)
        std::fill(line.begin(), line.end(), 0.0f);
    for (auto& line : allpassBuffers_)
        std::fill(line.begin(), line.end(), 0.0f);
    combPositions_ = {};
    combFilterState_ = {};
    allpassPositions_ = {};
}

void ReverbProcessor::process(float* samples, int64_t frameCount) {
    if (frameCount < 1) return;
    // Must precede the loop: a NaN written into a feedback line would recirculate until reset.
    silenceNonFinite(samples, frameCount);
    float roomSize, damping, mix;
    {
        // One copy per block keeps the lock out of the sample loop; a parameter change is heard
        // from the next block.
        std::lock_guard lock(lock_);
        roomSize = roomSize_.value;
        damping = damping_.value;
        mix = mix_.value;
    }
    const float feedback = roomSize * 0.28f + 0.7f;
    const float damp = damping * 0.4f;
    const float dry = 1.0f - mix;
    const float wet = mix;
    for (int64_t i = 0; i < frameCount; ++i) {
        const float x = samples[i];
        float sum = 0.0f;
        for (size_t c = 0; c < 4; ++c) {
            const int64_t p = combPositions_[c];
            float* line = combBuffers_[c].data();
            const float o = line[p];
            // Only the fed-back signal is low-passed; the sum takes the raw delayed sample.
            // Damping 0.5 gives damp 0.2, so the state becomes 0.8 of the new sample plus 0.2 of
            // the old state.
            combFilterState_[c] = (1.0f - damp) * o + damp * combFilterState_[c];
            line[p] = x + feedback * combFilterState_[c];
            combPositions_[c] = (p + 1) % combLengths_[c];
            sum += o;
        }
        int64_t p = allpassPositions_[0];
        float b = allpassBuffers_[0][size_t(p)];
        // The factor 0.25 averages the four combs. Using the same 0.5 here and in y1 is what makes
        // the stage all-pass.
        float w = 0.25f * sum + 0.5f * b;
        allpassBuffers_[0][size_t(p)] = w;
        allpassPositions_[0] = (p + 1) % allpassLengths_[0];
        const float y1 = b - 0.5f * w;
        p = allpassPositions_[1];
        b = allpassBuffers_[1][size_t(p)];
        w = y1 + 0.5f * b;
        allpassBuffers_[1][size_t(p)] = w;
        allpassPositions_[1] = (p + 1) % allpassLengths_[1];
        const float y2 = b - 0.5f * w;
        samples[i] = dry * x + wet * y2;
    }
}

} // namespace cutova
