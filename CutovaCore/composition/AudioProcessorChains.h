// The processor chains of a build's audio taps: each clip's audio effects (noise reduction,
// equaliser, pitch shift, echo, reverb), one chain per channel, run over that clip's own range of
// its composition audio track. Main thread (builds and refreshes); the processors then belong to
// the taps, on the audio thread.
#pragma once

#include "rendering/CompositionRecords.h"
#include "playback/AudioMeterService.h"

#include <vector>

namespace cutova {

// Chains by composition track ID, in clip order; a track whose clips carry no enabled audio effect
// has no key. A clip's enabled audio effects are sorted stably into the fixed processing order
// noise reduction → equaliser → pitch shift → echo → reverb, and each becomes a left and a right
// processor with the same parameters (missing ones take the catalogue defaults), made for 44.1 kHz
// (the tap prepares them for the rate it delivers).
//
// A chain covers its clip's span widened to the middle of the gaps around it (the whole gap
// before the first clip and after the last), so that the extensions a transition track adds at a
// clip's edges are processed with it and the ranges of one track never overlap:
//   clips [2 s, 4 s) and [6 s, 8 s), both with effects → chains [0, 5 s) and [5 s, +∞)
AudioMeterService::TrackChains audioProcessorChains(const std::vector<AudioTrackVolumeEntry>& entries);

} // namespace cutova
