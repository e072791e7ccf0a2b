// Makes the processor of one clip audio effect from its stored parameters, as a composition
// build and the audio tools do: a missing parameter takes the catalogue default; every value is
// clamped by the processor. Any thread.
#pragma once

#include "playback/AudioSampleProcessor.h"

#include <QString>

#include <map>
#include <memory>

namespace cutova {

// Whether `kind` runs as an audio processor: noise reduction, equaliser, pitch shift, echo,
// reverb.
bool isAudioProcessorEffect(EffectType kind);
// Where `kind` runs in a chain: noise reduction 0, equaliser 1, pitch shift 2, echo 3, reverb 4;
// any other kind 99.
int audioProcessingRank(EffectType kind);

// A processor for `kind` made for `sampleRate` (the tap prepares it for the rate it delivers);
// null for a kind that is not an audio effect.
std::shared_ptr<AudioSampleProcessor> makeAudioSampleProcessor(EffectType kind,
                                                               const std::map<QString, double>& parameters,
                                                               float sampleRate = 44100.0f);

} // namespace cutova
