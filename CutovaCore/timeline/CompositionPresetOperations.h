// Multi-track layouts on the canvas: a composition preset gives every clip of each unmuted video
// track the scale and position of that track's place in the layout, and removing a preset takes
// every scale and position effect off the video clips. Functions over a timeline value; the engine
// commits them under "Apply Composition Preset" and "Remove Composition Preset". Any thread.
//
//   tracks V1, V2 (muted), V3; apply pipTopRight
//   before: V1 [scale, brightness]   V2 [scale]   V3 [position]
//   after:  V1 [brightness]          V2 [scale]   V3 [scale 0.3 x 0.3, position (0.3, 0.3)]
//   (V1 is the full-size main picture, so it carries neither; V2 is muted, so it is left alone)
//
// Audio tracks are never touched.
#pragma once

#include "model/CompositionPreset.h"
#include "model/Timeline.h"
#include "timeline/ClipChange.h"

#include <vector>

namespace cutova {

// The ids of the video tracks a layout places, in timeline order: those not muted.
std::vector<Uuid> layoutTrackIDs(const Timeline& timeline);

// Each clip of the i-th unmuted video track loses every scale and position effect and gains a
// scale effect of exactly {"x", "y"} unless both are 1 and a position effect of exactly
// {"translateX", "translateY"} unless both are 0, both new and enabled. Refused with fewer than
// two unmuted video tracks.
ChangeResult applyCompositionPreset(Timeline& timeline, CompositionPreset preset);

// Removes every scale and position effect from every clip of every video track, muted tracks
// included. Refused when there is none.
ChangeResult removeCompositionPreset(Timeline& timeline);

} // namespace cutova
