// Pulling a dragged time to a nearby reference time (0, the playhead, a marker, an edge of another
// clip or text overlay, a beat) when it comes within 10 points on screen. Pure queries over a
// timeline; the engine adds the on/off switch and the guide line. Called on every pointer move of
// a drag, so a query allocates nothing: candidates are visited in order, never collected.
//
//   clip of 3 s dragged to 2.0 s at zoom 1, marker at 5.04 s:
//   |--clip--|  :              the end is 0.04 s (4 points) from the marker ->
//      |--clip--|              start 2.04 s, guide at the marker (x 504)
//
// Of several candidates at the same distance the first visited wins, so the order of the candidate
// families is part of the behaviour (see each query).
#pragma once

#include "model/Timeline.h"
#include "state/AppStateTypes.h"

#include <optional>

namespace cutova {

// A candidate snaps when it lies strictly closer than this many points.
inline constexpr double snapThresholdPoints = 10;

struct SnapResult {
    double time = 0;   // the snapped time (for a start-and-end query: the new start)
    double guideX = 0; // where the guide line stands, content x (the candidate that won)
    bool operator==(const SnapResult&) const = default;
};

// What the snap queries read besides the timeline.
struct SnapContext {
    const Timeline& timeline;
    double playhead = 0;
    SnapMode mode = SnapMode::all;
    double zoom = 1;
};

// The playhead dragged on the ruler. Whatever the mode: every clip's start then end (video tracks,
// then audio tracks), the start then end of the overlays of visible text tracks, the markers, the
// beats. Neither 0 nor the playhead itself is a candidate.
std::optional<SnapResult> snapPlayheadTime(const SnapContext& context, double time);

// A clip dragged in its lane: both its start and its end (start + `length`) are tried against each
// candidate, start first; an end snap replaces an earlier choice only when strictly closer.
// Candidates: 0 (always); the playhead (all, playheadOnly); the markers (all, markersOnly); start
// and end of every other clip (all, edgesOnly); the beats of every other clip (all, beatsOnly).
std::optional<SnapResult> snapClipStartTime(const SnapContext& context, const Uuid& clipID, double start,
                                            double length);
// A clip edge being trimmed, against the same candidates.
std::optional<SnapResult> snapClipEdgeTime(const SnapContext& context, const Uuid& clipID, double edge);

// A text overlay dragged in its lane (start and end tried). Candidates: the playhead (all,
// playheadOnly); the markers (all, markersOnly); start and end of every clip, then of every other
// overlay of every text track, hidden ones included (all, edgesOnly). No 0 and no beats.
std::optional<SnapResult> snapTextStartTime(const SnapContext& context, const Uuid& overlayID, double start,
                                            double duration);
// A text overlay edge being trimmed, against the same candidates.
std::optional<SnapResult> snapTextEdgeTime(const SnapContext& context, const Uuid& overlayID, double edge);

} // namespace cutova
