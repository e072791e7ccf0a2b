#include "playback/AudioProcessorFactory.h"

#include "playback/EQProcessor.h"
#include "playback/EchoProcessor.h"
#include "playback/NoiseReductionProcessor.h"
#include "playback/PitchShiftProcessor.h"
#include "playback/ReverbProcessor.h"

namespace cutova {

namespace {

float parameter(const std::map<QString, double>& parameters, const char* key, double fallback) {
    const auto it = parameters.find(QString::fromLatin1(key));
    return float(it == parameters.end() ? fallback : it->second);
}

} // namespace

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

bool isAudioProcessorEffect(EffectType kind) {
    return audioProcessingRank(kind) < 99;
}

std::shared_ptr<AudioSampleProcessor>
makeAudioSampleProcessor(EffectType kind, const std::map<QString, double>& p, float sampleRate) {
    switch (kind) {
    case EffectType::noiseReduction:
        return std::make_shared<NoiseReductionProcessor>(sampleRate, parameter(p, "strength", 0.5),
                                                         parameter(p, "sensitivity", 0.5));
    case EffectType::equalizer:
        return std::make_shared<EQProcessor>(sampleRate, parameter(p, "lowGain", 0),
                                             parameter(p, "midGain", 0), parameter(p, "highGain", 0),
                                             parameter(p, "midFreq", 1000));
    case EffectType::pitchShift:
        return std::make_shared<PitchShiftProcessor>(parameter(p, "semitones", 0));
    case EffectType::echo:
        return std::make_shared<EchoProcessor>(sampleRate, parameter(p, "delayTime", 0.3),
                                               parameter(p, "feedback", 0.4), parameter(p, "mix", 0.5));
    case EffectType::reverb:
        return std::make_shared<ReverbProcessor>(sampleRate, parameter(p, "roomSize", 0.5),
                                                 parameter(p, "damping", 0.5), parameter(p, "mix", 0.3));
    default:
        return nullptr;
    }
}

} // namespace cutova
