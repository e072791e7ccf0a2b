#include "timeline/OverlapResolution.h"

#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipTrimming.h"
#include "timeline/TimelineGeometry.h"

namespace cutova {
namespace {

// The values a pass compares, taken once before anything is trimmed.
struct Placed {
    std::size_t index;
    double start;
    double end;
};

// Media seconds that the first (head) or last (tail) `overlap` timeline seconds of the clip play,
// through its speed curve.
double mediaAtHead(const Clip& clip, double overlap) {
    return clip.hasSpeedKeyframes() ? mediaOffsetForTimelineOffset(clip, overlap) : overlap * clip.speed;
}
double mediaAtTail(const Clip& clip, double overlap) {
    if (!clip.hasSpeedKeyframes()) return overlap * clip.speed;
    return clip.mediaDuration - mediaOffsetForTimelineOffset(clip, clip.timelineDuration() - overlap);
}

bool trimTail(Clip& clip, double overlap) {
    const double mediaDuration = clip.mediaDuration - mediaAtTail(clip, overlap);
    if (!(mediaDuration >= geometry::minClipDuration) || mediaDuration == clip.mediaDuration) return false;
    // The speed curve ends at the new out point, so the clip ends where the overlap began. Volume
    // and effect keyframes past it stay: they shape nothing that plays.
    clip.speedKeyframes = speedKeyframesBetween(clip, 0, mediaDuration);
    clip.mediaDuration = mediaDuration;
    return true;
}

bool trimHead(Clip& clip, double overlap, double newStart) {
    const double shift = mediaAtHead(clip, overlap);
    const double mediaDuration = clip.mediaDuration - shift;
    if (!(mediaDuration >= geometry::minClipDuration) || !(shift > 0)) return false;
    // Keyframe times count from the media start, so they move back with it.
    trimClipHead(clip, shift);
    clip.timelineStart = newStart;
    return true;
}

} // namespace

bool resolveTrackOverlaps(std::vector<Clip>& clips, const UuidSet& givenClipIDs) {
    if (clips.size() < 2) return false;
    std::vector<Placed> placed;
    placed.reserve(clips.size());
    for (const std::size_t i : timeOrder(clips))
        placed.push_back({i, clips[i].timelineStart, clips[i].timelineEnd()});

    bool changed = false;
    for (std::size_t k = 0; k + 1 < placed.size(); ++k) {
        const Placed& a = placed[k];
        const Placed& b = placed[k + 1];
        if (!(b.start + overlapTolerance < a.end)) continue;
        const double overlap = a.end - b.start;
        // Looked up only here, where clips meet: trimming changes no id.
        const bool aGiven = givenClipIDs.contains(clips[a.index].id);
        if (aGiven && givenClipIDs.contains(clips[b.index].id)) continue;
        if (aGiven) // only A is given: B gives way at its head
            changed |= trimHead(clips[b.index], overlap, a.end);
        else
            changed |= trimTail(clips[a.index], overlap);
    }
    return changed;
}

bool resolveOverlaps(Timeline& timeline, const UuidSet& givenClipIDs) {
    bool changed = false;
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (Track& track : *tracks)
            if (!track.isLocked) changed |= resolveTrackOverlaps(track.clips, givenClipIDs);
    return changed;
}

} // namespace cutova
