// Which effects apply over which output time ranges, listed for a whole timeline without touching
// a composition: the adjustment layers (applied to everything beneath them) and the clips of the
// video tracks (for a video-composition refresh, where no composition tracks are rebuilt, so the
// entries carry track 0). The track builders make their own clip entries with real track IDs
// through makeEffectEntry. Pure functions; any thread.
#pragma once

#include "rendering/CompositionRecords.h"
#include "model/AdjustmentTrack.h"
#include "model/Track.h"

#include <optional>
#include <vector>

namespace cutova {

// The effects whose isEnabled is true, in their order.
std::vector<Effect> enabledEffects(const std::vector<Effect>& effects);

// One entry per enabled layer with an enabled effect, on tracks that are not hidden (locked ones
// count), in track then layer order; not sorted by time.
std::vector<AdjustmentLayerEntry> adjustmentLayerEntries(const std::vector<AdjustmentTrack>& tracks);

// One entry per clip with an enabled effect on video tracks that are not muted, over the clip's
// whole timeline span, track ID 0.
//   speed 2, 10 s of media at 4 s → range 2400/600 lasting 3000/600
std::vector<TimeRangeEffectEntry> effectEntries(const std::vector<Track>& videoTracks);

// The same with each clip's entry on the composition track a build placed it on: the segment of
// the clip's track position (among shown, non-empty tracks) that holds the middle of the clip's
// span; track 0 when none does. For redrawing a built composition with edited effects.
std::vector<TimeRangeEffectEntry> effectEntries(const std::vector<Track>& videoTracks,
                                                const std::vector<ClipSegmentEntry>& segments);

// The entry of a clip the builders placed over `range` on composition track `trackID`; none when
// the clip has no enabled effect.
std::optional<TimeRangeEffectEntry> makeEffectEntry(const Clip& clip, const TimeRange& range,
                                                    int32_t trackID);

} // namespace cutova
