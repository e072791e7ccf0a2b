#include "timeline/OverlapResolution.h"

#include "model/ClipIndex.h"
#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipTrimming.h"
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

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

// The clips' spans in start order, equal starts in stored order (as `timeOrder` has them). Taken
// in one sweep; a track is mostly in order already, so the few clips out of place are sorted
// on their own and merged back in, rather than sorting the whole track.
std::vector<Placed> placedInTimeOrder(const std::vector<Clip>& clips) {
    std::vector<Placed> inOrder, strays;
    inOrder.reserve(clips.size());
    bool comparable = true;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Placed p{i, clips[i].timelineStart, clips[i].timelineEnd()};
        comparable &= !std::isnan(p.start);
        if (inOrder.empty() || !(p.start < inOrder.back().start))
            inOrder.push_back(p);
        else
            strays.push_back(p);
    }
    if (strays.empty()) return inOrder;
    // A start that is not a number orders nothing: the plain sort decides as it always has.
    if (!comparable || strays.size() > clips.size() / 8) {
        std::vector<Placed> all;
        all.reserve(clips.size());
        for (const std::size_t i : timeOrder(clips))
            all.push_back({i, clips[i].timelineStart, clips[i].timelineEnd()});
        return all;
    }
    // Both lists are in stored order, so (start, index) orders them exactly as a stable sort by
    // start orders the whole list.
    const auto earlier = [](const Placed& a, const Placed& b) {
        return a.start < b.start || (a.start == b.start && a.index < b.index);
    };
    std::sort(strays.begin(), strays.end(), earlier);
    std::vector<Placed> merged(clips.size());
    std::merge(inOrder.begin(), inOrder.end(), strays.begin(), strays.end(), merged.begin(), earlier);
    return merged;
}

bool overlapEarlier(const Placed& a, const Placed& b) {
    return a.start < b.start || (a.start == b.start && a.index < b.index);
}

// The clips a pass over a list must look at when no two of its indexed clips overlapped
// (ClipList.h): the clips changed since it was indexed and their neighbours in start order, in
// that order. Two clips left alone never overlap: the clip after the earlier one in the index
// starts no earlier than it ends, and the later one starts no earlier than that clip. So every
// pair that can overlap has a changed clip, and a changed clip's neighbours in this short list
// are its neighbours in the whole list:
//   indexed, in start order:  a b c d e f g      changed since: d moved to after f
//   looked at:                f d g              (c and e, now next to each other, cannot overlap)
// None when a changed clip's start is not a number.
std::optional<std::vector<Placed>> placedAroundChanges(const ClipList& clips) {
    const ClipIndex& index = *clips.index();
    const ClipList::Origin& changes = clips.changesSinceIndexed();
    std::vector<Placed> changed;
    for (std::size_t c = 0; c < changes.changeCount; ++c) {
        for (std::size_t i = changes.changes[c].begin; i < changes.changes[c].end; ++i) {
            const Placed p{i, clips[i].timelineStart, clips[i].timelineEnd()};
            if (std::isnan(p.start)) return std::nullopt;
            changed.push_back(p);
        }
    }
    std::sort(changed.begin(), changed.end(), overlapEarlier);
    std::vector<Placed> around = changed;
    const auto& order = index.byTime;
    const auto placedAt = [&](std::size_t indexed, std::size_t now) {
        return Placed{now, index.spans[indexed].start, index.spans[indexed].end};
    };
    for (const Placed& p : changed) {
        // The indexed clips starting with it are in list order: those before it in the list come first.
        const auto from = std::lower_bound(order.begin(), order.end(), p.start,
                                           [&](std::size_t i, double start) { return index.spans[i].start < start; });
        const auto to = std::upper_bound(from, order.end(), p.start,
                                         [&](double start, std::size_t i) { return start < index.spans[i].start; });
        std::optional<Placed> before, after;
        for (auto it = from; it != to; ++it) {
            const auto now = positionNow(changes, *it);
            if (!now) continue;
            if (*now < p.index)
                before = placedAt(*it, *now);
            else if (!after)
                after = placedAt(*it, *now);
        }
        for (auto it = from; !before && it != order.begin();) {
            --it;
            if (const auto now = positionNow(changes, *it)) before = placedAt(*it, *now);
        }
        for (auto it = to; !after && it != order.end(); ++it)
            if (const auto now = positionNow(changes, *it)) after = placedAt(*it, *now);
        if (before) around.push_back(*before);
        if (after) around.push_back(*after);
    }
    std::sort(around.begin(), around.end(), overlapEarlier);
    around.erase(std::unique(around.begin(), around.end(),
                             [](const Placed& a, const Placed& b) { return a.index == b.index; }),
                 around.end());
    return around;
}

// One pass over a list of clips (a vector or a track's list), read through a const view and
// written only where a clip is trimmed; `sawOverlap` tells whether any neighbours overlapped.
// `known` holds the clips to look at in start order when not all of them need be.
template <class Clips>
bool overlapResolutionPass(Clips& clips, const UuidSet& givenClipIDs, bool& sawOverlap,
                           std::optional<std::vector<Placed>> known = std::nullopt) {
    sawOverlap = false;
    const auto& view = std::as_const(clips);
    if (view.size() < 2) return false;
    const std::vector<Placed> placed = known ? std::move(*known) : placedInTimeOrder(view);

    bool changed = false;
    for (std::size_t k = 0; k + 1 < placed.size(); ++k) {
        const Placed& a = placed[k];
        const Placed& b = placed[k + 1];
        if (!(b.start + overlapTolerance < a.end)) continue;
        sawOverlap = true;
        const double overlap = a.end - b.start;
        // Looked up only here, where clips meet: trimming changes no id.
        const bool aGiven = givenClipIDs.contains(view[a.index].id);
        if (aGiven && givenClipIDs.contains(view[b.index].id)) continue;
        if (aGiven) // only A is given: B gives way at its head
            changed |= trimHead(clips[b.index], overlap, a.end);
        else
            changed |= trimTail(clips[a.index], overlap);
    }
    return changed;
}

} // namespace

bool resolveTrackOverlaps(std::vector<Clip>& clips, const UuidSet& givenClipIDs) {
    bool sawOverlap = false;
    return overlapResolutionPass(clips, givenClipIDs, sawOverlap);
}

bool resolveTrackOverlaps(ClipList& clips, const UuidSet& givenClipIDs) {
    // A list the pass found free of overlaps and that has not changed since gives it nothing to
    // do, whatever clips are given: most tracks of an edit are such lists.
    if (clips.isKnownOverlapFree()) return false;
    // With an index made when no clips overlapped, only the changed clips and their neighbours.
    auto known = clips.isIndexOverlapFree() ? placedAroundChanges(std::as_const(clips)) : std::nullopt;
    bool sawOverlap = false;
    const bool changed = overlapResolutionPass(clips, givenClipIDs, sawOverlap, std::move(known));
    if (!sawOverlap) {
        clips.setKnownOverlapFree();
        if (!clips.isIndexOverlapFree()) { // the next pass looks at what changes from here on
            clips.makeIndex(true);
            clips.setIndexOverlapFree();
        }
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
