/*
 * Guards the effects against bad numbers, both in the samples and in the parameters, looking
 * defaults and ranges up by effect kind and key.
 */
#include "playback/AudioSampleProcessor.h"

#include <algorithm>
#include <cmath>

namespace cutova {

void silenceNonFinite(float* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
}

float clampedAudioParameter(EffectType kind, const char* key, double value) {
    const QString name = QString::fromLatin1(key);
    const auto defaults = defaultParameters(kind);
    const auto ranges = parameterRanges(kind);
    const auto fallback = defaults.find(name);
    const auto range = ranges.find(name);
    // Must come before the clamp, which would let NaN through and turn an infinity into a range
    // limit.
    if (!std::isfinite(value)) return fallback != defaults.end() ? float(fallback->second) : 0.0f;
    if (range == ranges.end()) return float(value);
    return float(std::clamp(value, range->second.lower, range->second.upper));
}

} // namespace cutova
