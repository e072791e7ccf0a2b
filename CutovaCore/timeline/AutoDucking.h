// Automatic ducking: turning the speech found in one clip into volume envelopes that lower the
// other clips while it is heard. Speech times are media times of the speech clip and go onto the
// timeline through the clip's speed mapping; envelopes are media offsets of each target. Pure
// functions; any thread.
#pragma once

#include "analysis/AudioAnalysis.h"
#include "model/Clip.h"
#include "model/Keyframe.h"
#include "model/Track.h"

#include <utility>
#include <vector>

namespace cutova {

using TimeRange2 = std::pair<double, double>;

// Pauses between words shorter than this (timeline seconds) keep the other clips ducked: a bed
// that swells in every breath is worse than one held down.
inline constexpr double duckHoldGap = 0.5;

// The timeline ranges of the segments inside the clip's used media, in order, joined when less
// than `duckHoldGap` or twice the ramp apart, whichever is longer (the later end wins only when it
// is later).
std::vector<TimeRange2> duckingRanges(const Clip& speech, const std::vector<VoiceSegment>& segments, double ramp);

// The ids of clips overlapping [start, end) on the video then audio tracks, skipping muted,
// locked and sound-muted tracks, sound-muted clips and `excluded`.
std::vector<Uuid> overlappingClipIDs(double start, double end, const Uuid& excluded,
                                     const std::vector<Track>& videoTracks, const std::vector<Track>& audioTracks);

// The media offset of `clip` that plays at timeline time `time` (clamped into the clip).
double mediaOffsetAt(double time, const Clip& clip);

// A target's envelope: its own volume, ramping down to `level` `ramp` seconds before each range
// and back after it.
std::vector<VolumeKeyframe> duckEnvelope(const Clip& target, const std::vector<TimeRange2>& ranges, double level,
                                         double ramp);

// "Ducked 1 clip across 2 segments".
QString duckingToast(size_t clips, size_t segments);

} // namespace cutova
