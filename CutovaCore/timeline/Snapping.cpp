/*
 * Finds the reference time nearest to a dragged one by streaming candidates through a small
 * functor that remembers the best so far. Each query converts the point threshold to seconds at
 * the current zoom, seeds the functor's best distance with it, lets the visitor templates feed it,
 * and turns the winner into a result through resultOf. Since only a strictly smaller distance
 * replaces the best, the snap limit and the rule for ties both come from that one comparison. The
 * visitors take the functor by reference because its state is the answer.
 */
#include "timeline/Snapping.h"

#include "timeline/BeatTimes.h"
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

bool includes(SnapMode mode, SnapMode family) {
    return mode == SnapMode::all || mode == family;
}

// Keeps the candidate nearest to one time.
struct NearestToTime {
    double time;
    // Distance in seconds that a candidate must beat; it starts as the snap threshold and shrinks
    // with each accepted candidate.
    double best;
    std::optional<double> target;

    void operator()(double candidate) {
        const double distance = std::fabs(time - candidate);
        if (distance < best) {
            best = distance;
            target = candidate;
        }
    }
};

// Keeps the candidate nearest to either the start or the end of a span.
struct NearestToSpan {
    double start;
    double length;
    double best;
    std::optional<double> newStart;
    // Has a meaning only once newStart is set. It equals newStart when the start won, and lies one
    // length later when the end won.
    double guideTime = 0;

    void operator()(double candidate) {
        const double fromStart = std::fabs(start - candidate);
        if (fromStart < best) {
            best = fromStart;
            newStart = candidate;
            guideTime = candidate;
        }
        // Tested against the best that the start may just have lowered, so the start keeps a tie.
        // With start 2, length 3 and candidate 5.04 the start is 3.04 away but the end only 0.04,
        // so newStart becomes 2.04 and the guide stays at 5.04.
        const double fromEnd = std::fabs(start + length - candidate);
        if (fromEnd < best) {
            best = fromEnd;
            newStart = candidate - length;
            guideTime = candidate;
        }
    }
};

template <class Visit> void visitClipEdges(const Timeline& timeline, const Uuid* excluded, Visit& visit) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            for (const Clip& clip : track.clips) {
                // A dragged clip must not see its own stored edges, or it would be pulled back to
                // where it already lies. A null `excluded` lets every clip through.
                if (excluded && clip.id == *excluded) continue;
                visit(clip.timelineStart);
                visit(clip.timelineStart + clip.timelineDuration());
            }
        }
    }
}

template <class Visit>
void visitOverlayEdges(const Timeline& timeline, bool includeHiddenTracks, const Uuid* excluded,
                       Visit& visit) {
    for (const TextTrack& track : timeline.textTracks) {
        if (track.isHidden && !includeHiddenTracks) continue;
        for (const TextOverlay& overlay : track.overlays) {
            if (excluded && overlay.id == *excluded) continue;
            visit(overlay.timelineStart);
            visit(overlay.timelineStart + overlay.duration);
        }
    }
}

template <class Visit> void visitMarkers(const Timeline& timeline, Visit& visit) {
    for (const Marker& marker : timeline.markers)
        visit(marker.timelineStart);
}

template <class Visit> void visitClipCandidates(const SnapContext& c, const Uuid& clipID, Visit& visit) {
    // Visited before the other families and without asking the mode, so 0 wins a tie against them.
    visit(0.0);
    if (includes(c.mode, SnapMode::playheadOnly)) visit(c.playhead);
    if (includes(c.mode, SnapMode::markersOnly)) visitMarkers(c.timeline, visit);
    if (includes(c.mode, SnapMode::edgesOnly)) visitClipEdges(c.timeline, &clipID, visit);
    if (includes(c.mode, SnapMode::beatsOnly)) {
        forEachBeatTime(c.timeline.videoTracks, c.timeline.audioTracks, clipID, visit);
    }
}

template <class Visit> void visitTextCandidates(const SnapContext& c, const Uuid& overlayID, Visit& visit) {
    if (includes(c.mode, SnapMode::playheadOnly)) visit(c.playhead);
    if (includes(c.mode, SnapMode::markersOnly)) visitMarkers(c.timeline, visit);
    if (includes(c.mode, SnapMode::edgesOnly)) {
        visitClipEdges(c.timeline, nullptr, visit);
        visitOverlayEdges(c.timeline, true, &overlayID, visit);
    }
}

std::optional<SnapResult> resultOf(const NearestToTime& search, double pps) {
    // No target means that no candidate beat the threshold.
    if (!search.target) return std::nullopt;
    return SnapResult{*search.target, *search.target * pps};
}

std::optional<SnapResult> resultOf(const NearestToSpan& search, double pps) {
    if (!search.newStart) return std::nullopt;
    // The guide stands at the candidate, not at the new start, so an end snap draws its line at
    // the end of the item.
    return SnapResult{*search.newStart, search.guideTime * pps};
}

} // namespace

std::optional<SnapResult> snapPlayheadTime(const SnapContext& c, double time) {
    const double pps = geometry::pixelsPerSecond(c.zoom);
    // Dividing by the scale keeps the reach constant on screen: at 100 points a second it is 0.1
    // s, at 200 it is 0.05 s.
    NearestToTime search{time, snapThresholdPoints / pps, std::nullopt};
    // c.mode is not consulted in this query, so each family is visited whatever the mode.
    visitClipEdges(c.timeline, nullptr, search);
    visitOverlayEdges(c.timeline, false, nullptr, search);
    visitMarkers(c.timeline, search);
    forEachBeatTime(c.timeline.videoTracks, c.timeline.audioTracks, std::nullopt, search);
    return resultOf(search, pps);
}

std::optional<SnapResult> snapClipStartTime(const SnapContext& c, const Uuid& clipID, double start,
                                            double length) {
    const double pps = geometry::pixelsPerSecond(c.zoom);
    // guideTime is left to its default here; resultOf reads it only after a candidate has set it
    // together with newStart.
    NearestToSpan search{start, length, snapThresholdPoints / pps, std::nullopt};
    visitClipCandidates(c, clipID, search);
    return resultOf(search, pps);
}

std::optional<SnapResult> snapClipEdgeTime(const SnapContext& c, const Uuid& clipID, double edge) {
    const double pps = geometry::pixelsPerSecond(c.zoom);
    // Only the moving edge is compared. The result is not checked against the clip's other edge,
    // so a minimum length is for the caller to keep.
    NearestToTime search{edge, snapThresholdPoints / pps, std::nullopt};
    visitClipCandidates(c, clipID, search);
    return resultOf(search, pps);
}

std::optional<SnapResult> snapTextStartTime(const SnapContext& c, const Uuid& overlayID, double start,
                                            double duration) {
    const double pps = geometry::pixelsPerSecond(c.zoom);
    NearestToSpan search{start, duration, snapThresholdPoints / pps, std::nullopt};
    visitTextCandidates(c, overlayID, search);
    return resultOf(search, pps);
}

std::optional<SnapResult> snapTextEdgeTime(const SnapContext& c, const Uuid& overlayID, double edge) {
    const double pps = geometry::pixelsPerSecond(c.zoom);
    NearestToTime search{edge, snapThresholdPoints / pps, std::nullopt};
    visitTextCandidates(c, overlayID, search);
    return resultOf(search, pps);
}

} // namespace cutova
