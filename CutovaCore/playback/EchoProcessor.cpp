#include "playback/EchoProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace cutova {

EchoProcessor::EchoProcessor(float sampleRate, float delayTime, float feedback, float mix)
    : delayTime_(lock_, EffectType::echo, "delayTime", delayTime),
      feedback_(lock_, EffectType::echo, "feedback", feedback), mix_(lock_, EffectType::echo, "mix", mix) {
    prepare(sampleRate);
    if (delayBuffer_.empty()) prepare(44100.0f);
}

void EchoProcessor::prepare(float sampleRate) {
    // At least two samples, so a delay of one sample exists; rates above 768 kHz are refused,
    // which bounds the one-second line at 3 MB.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || sampleRate > 768000.0f) return;
    sampleRate_ = sampleRate;
    maxDelaySamples_ = std::max<int64_t>(2, int64_t(sampleRate));
    delayBuffer_.assign(size_t(maxDelaySamples_), 0.0f);
    writePos_ = 0;
}

void EchoProcessor::reset() {
    std::fill(delayBuffer_.begin(), delayBuffer_.end(), 0.0f);
    writePos_ = 0;
}

void EchoProcessor::process(float* samples, int64_t frameCount) {
    if (frameCount < 1) return;
    silenceNonFinite(samples, frameCount);
    float delayTime, feedback, mix;
    {
        std::lock_guard lock(lock_);
        delayTime = delayTime_.value;
        feedback = feedback_.value;
        mix = mix_.value;
    }
    // delayTime is clamped and finite, so the product converts to an integer safely.
    const int64_t d = std::min<int64_t>(maxDelaySamples_ - 1, int64_t(delayTime * sampleRate_));
    if (d < 1) return;
    float* line = delayBuffer_.data();
    const int64_t length = maxDelaySamples_;
    for (int64_t i = 0; i < frameCount; ++i) {
        const float x = samples[i];
        const float y = line[(writePos_ - d + length) % length];
        line[writePos_] = x + feedback * y;
        samples[i] = mix * y + (1.0f - mix) * x;
        writePos_ = (writePos_ + 1) % length;
    }
}

} // namespace cutova
