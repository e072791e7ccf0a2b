// Geometric questions the timeline views ask about the lanes (layout in TimelineGeometry.h): which
// clips and text overlays a marquee covers, which lane of a kind lies under the pointer during a
// clip drag, and where the text lanes are during a text drag or drop. Locked and hidden tracks and
// hidden overlays take part like all others. Queries only; pure functions; any thread.
//
// Every comparison is strict: a rectangle that only touches a lane or an item's edge misses it.
//   zoom 1, clip at [2, 5) spans x [200, 500): a marquee over x 500...600 misses, 499...600 hits
#pragma once

#include "model/Timeline.h"
#include "timeline/TimelineEdit.h"
#include "timeline/TimelineGeometry.h"

#include <QRectF>

#include <optional>

namespace cutova {

struct MarqueeHits {
    UuidSet clipIDs;
    UuidSet textOverlayIDs;
    bool operator==(const MarqueeHits&) const = default;
};

// Items whose lane and horizontal span both meet the rectangle (lane-area coordinates).
MarqueeHits marqueeHits(const Timeline& timeline, const TrackHeights& heights, const QRectF& rect,
                        double zoom);

// The video or audio track (of the dragged clip's kind only) whose lane holds y; none in a gap,
// above or below the lanes, or over a lane of the other kind.
std::optional<Uuid> dragTargetTrack(const Timeline& timeline, const TrackHeights& heights, double y,
                                    TrackType kind);

// The text track whose lane holds y: lane i covers [20 + 60 i, 20 + 60 (i + 1)).
std::optional<Uuid> textTrackID(const Timeline& timeline, double y);
// A drop in the 30-point band right below the last text lane makes a new text track.
bool textDropWillCreateTrack(const Timeline& timeline, double y);
// The y of the middle of the text track's lane; the bottom of the text lanes for an unknown id.
double textLaneY(const Timeline& timeline, const Uuid& textTrackID);

} // namespace cutova
