#include "timeline/OverlapResolution.h"

#include "model/ClipIndex.h"
#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipTrimming.h"
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

// Cuts `overlap` timeline seconds off the clip's tail; false when less than the shortest clip
// would be left, and the clip is left as it was.
bool trimTail(Clip& clip, double overlap) {
    const double mediaDuration = clip.mediaDuration - mediaAtTail(clip, overlap);
    if (!(mediaDuration >= geometry::minClipDuration)) return false;
    if (mediaDuration == clip.mediaDuration) return true;
    // The speed curve ends at the new out point, so the clip ends where the overlap began. Volume
    // and effect keyframes past it stay: they shape nothing that plays.
    clip.speedKeyframes = speedKeyframesBetween(clip, 0, mediaDuration);
    clip.mediaDuration = mediaDuration;
    return true;
}

// Cuts `overlap` timeline seconds off the clip's head, so that it starts at `newStart`; false when
// less than the shortest clip would be left, and the clip is left as it was.
bool trimHead(Clip& clip, double overlap, double newStart) {
    const double shift = mediaAtHead(clip, overlap);
    const double mediaDuration = clip.mediaDuration - shift;
    if (!(mediaDuration >= geometry::minClipDuration)) return false;
    if (!(shift > 0)) return true;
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
// (ClipList.h): the clips changed since it was indexed, the clips starting under them and their
// neighbours in start order, in that order. Two clips left alone never overlap, so every pair
// that can overlap has a changed clip, and every clip that can overlap a changed one is here:
//   indexed, in start order:  a b c d e f g      changed since: d moved over f and g
//   looked at:                e d f g            (c and e, now next to each other, cannot overlap)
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
        // Every indexed clip starting within its span lies under it; the one before it may reach
        // into it, and the one after is its neighbour once those are gone.
        for (auto it = from; it != to; ++it)
            if (const auto now = positionNow(changes, *it); now && *now != p.index) around.push_back(placedAt(*it, *now));
        std::optional<Placed> before;
        for (auto it = from; !before && it != order.begin();) {
            --it;
            if (const auto now = positionNow(changes, *it)) before = placedAt(*it, *now);
        }
        if (before) around.push_back(*before);
        for (auto it = to; it != order.end(); ++it) {
            const auto now = positionNow(changes, *it);
            if (!now) continue;
            around.push_back(placedAt(*it, *now));
            if (!(index.spans[*it].start < p.end)) break;
        }
    }
    std::sort(around.begin(), around.end(), overlapEarlier);
    around.erase(std::unique(around.begin(), around.end(),
                             [](const Placed& a, const Placed& b) { return a.index == b.index; }),
                 around.end());
    return around;
}

// Erases the clips of `gone` (by position) from a vector or a track's list.
void eraseAt(std::vector<Clip>& clips, const std::vector<bool>& gone) {
    std::size_t i = 0;
    std::erase_if(clips, [&](const Clip&) { return gone[i++]; });
}
void eraseAt(ClipList& clips, const std::vector<bool>& gone) {
    UuidSet ids;
    for (std::size_t i = 0; i < gone.size(); ++i)
        if (gone[i]) ids.insert(std::as_const(clips)[i].id);
    clips.eraseIf([&](const Clip& clip) { return ids.contains(clip.id); });
}

// Where the given clips lie, merged where they meet, in time order.
std::vector<std::pair<double, double>> givenSpans(const std::vector<Placed>& placed, const std::vector<bool>& given) {
    std::vector<std::pair<double, double>> spans;
    for (const Placed& p : placed) {
        if (!given[p.index] || !(p.end > p.start)) continue;
        if (!spans.empty() && p.start <= spans.back().second + overlapTolerance)
            spans.back().second = std::max(spans.back().second, p.end);
        else
            spans.emplace_back(p.start, p.end);
    }
    return spans;
}

// One pass over a list of clips (a vector or a track's list), read through a const view and
// written only where a clip is trimmed or removed; `sawOverlap` tells whether any clips
// overlapped. `known` holds the clips to look at in start order when not all of them need be.
//
// First every clip that is not given gives way to the given ones: a clip starting under a given
// clip keeps only what follows it, any other keeps only what precedes the first given clip it
// meets, and a clip with less than the shortest clip left is removed. Then, in start order, the
// earlier of two clips that still overlap gives way the same way.
template <class Clips>
bool overlapResolutionPass(Clips& clips, const UuidSet& givenClipIDs, bool& sawOverlap,
                           std::optional<std::vector<Placed>> known = std::nullopt) {
    sawOverlap = false;
    const auto& view = std::as_const(clips);
    if (view.size() < 2) return false;
    std::vector<Placed> placed = known ? std::move(*known) : placedInTimeOrder(view);

    double reach = -std::numeric_limits<double>::infinity();
    for (const Placed& p : placed) {
        if (p.start + overlapTolerance < reach) {
            sawOverlap = true;
            break;
        }
        reach = std::max(reach, p.end);
    }
    if (!sawOverlap) return false;

    std::vector<bool> given(view.size(), false), gone(view.size(), false);
    // Looked up only here, where clips meet: trimming changes no id.
    for (const Placed& p : placed)
        given[p.index] = givenClipIDs.contains(view[p.index].id);
    // A clip that cannot keep `from`..`to` of its span (timeline seconds) is removed.
    const auto keep = [&](Placed& p, double from, double to) {
        if (!(to - from >= geometry::minClipDuration)) {
            gone[p.index] = true;
            return;
        }
        if (from > p.start + overlapTolerance) {
            Clip& clip = clips[p.index];
            if (!trimHead(clip, from - p.start, from)) {
                gone[p.index] = true;
                return;
            }
            p.start = from;
        }
        if (to + overlapTolerance < p.end) {
            if (!trimTail(clips[p.index], p.end - to)) gone[p.index] = true;
            p.end = to;
        }
    };

    bool changed = false;
    bool reordered = false;
    const auto spans = givenSpans(placed, given);
    if (!spans.empty()) {
        for (Placed& p : placed) {
            if (given[p.index]) continue;
            auto span = std::upper_bound(spans.begin(), spans.end(), p.start + overlapTolerance,
                                         [](double t, const auto& s) { return t < s.second; });
            if (span == spans.end() || !(span->first + overlapTolerance < p.end)) continue;
            const double start = p.start;
            if (span->first <= p.start + overlapTolerance) { // starts under a given clip
                const double from = span->second;
                ++span;
                keep(p, from, span != spans.end() && span->first < p.end ? span->first : p.end);
            } else {
                keep(p, p.start, span->first);
            }
            changed = true;
            reordered |= p.start != start;
        }
    }

    std::vector<Placed> left;
    left.reserve(placed.size());
    for (const Placed& p : placed)
        if (!gone[p.index]) left.push_back(p);
    if (reordered) std::stable_sort(left.begin(), left.end(), overlapEarlier);
    Placed* before = nullptr;
    for (Placed& p : left) {
        if (std::isnan(p.start) || std::isnan(p.end)) continue; // orders nothing
        if (before && p.start + overlapTolerance < before->end) {
            keep(*before, before->start, p.start);
            changed = true;
        }
        before = &p;
    }

    if (std::find(gone.begin(), gone.end(), true) != gone.end()) {
        // A clip that followed a removed one no longer follows the clip its in-transition led from.
        bool afterGone = false;
        for (const Placed& p : placed) {
            if (gone[p.index]) {
                afterGone = true;
            } else if (afterGone) {
                afterGone = false;
                if (view[p.index].inTransition) clips[p.index].inTransition.reset();
            }
        }
        eraseAt(clips, gone);
        changed = true;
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
