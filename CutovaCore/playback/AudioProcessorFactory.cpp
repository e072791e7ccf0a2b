/*
 * Maps an effect kind to its place in a chain and to a new processor built from stored parameters.
 * The rank switch also decides what counts as an audio effect, so it and the switch that makes the
 * processors must list the same kinds.
 */
#include "playback/AudioProcessorFactory.h"

#include "playback/EQProcessor.h"
#include "playback/EchoProcessor.h"
#include "playback/NoiseReductionProcessor.h"
#include "playback/PitchShiftProcessor.h"
#include "playback/ReverbProcessor.h"

#include <cmath>

namespace cutova {

bool isAudioProcessorEffect(EffectType kind) {
    // Rests on 99 being the rank of every kind without a case below, so a real rank must stay
    // under it.
    return audioProcessingRank(kind) < 99;
}

int audioProcessingRank(EffectType kind) {
    switch (kind) {
    case EffectType::noiseReduction:
        return 0;
    case EffectType::equalizer:
        return 1;
    case EffectType::pitchShift:
        return 2;
    case EffectType::echo:
        return 3;
    case EffectType::reverb:
        return 4;
    default:
        return 99;
    }
}

std::shared_ptr<AudioSampleProcessor>
makeAudioSampleProcessor(EffectType kind, const std::map<QString, double>& parameters, float sampleRate) {
    // Clamped while still a double: narrowing a double beyond float's range is undefined.
    auto value = [&](const char* key) {
        const auto it = parameters.find(QString::fromLatin1(key));
        // NaN stands for a missing key: clampedAudioParameter turns it into the catalogue default,
        // the same path a stored value that is not finite takes.
        return clampedAudioParameter(kind, key, it != parameters.end() ? it->second : std::nan(""));
    };
    switch (kind) {
    case EffectType::noiseReduction:
        return std::make_shared<NoiseReductionProcessor>(sampleRate, value("strength"), value("sensitivity"));
    case EffectType::equalizer:
        return std::make_shared<EQProcessor>(sampleRate, value("lowGain"), value("midGain"),
                                             value("highGain"), value("midFreq"));
    case EffectType::pitchShift:
        // Takes no sample rate, unlike the other processors here.
        return std::make_shared<PitchShiftProcessor>(value("semitones"));
    case EffectType::echo:
        return std::make_shared<EchoProcessor>(sampleRate, value("delayTime"), value("feedback"),
                                               value("mix"));
    case EffectType::reverb:
        return std::make_shared<ReverbProcessor>(sampleRate, value("roomSize"), value("damping"),
                                                 value("mix"));
    default:
        return nullptr;
    }
}

} // namespace cutova
