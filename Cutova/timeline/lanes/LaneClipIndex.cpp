/*
 * Answers which clips of a track meet a span of time, using two binary searches over entries
 * sorted by start. rebuild prepares each track's entries and a running maximum of their ends;
 * range turns a span into a slice that may hold a few clips too many. visibleClips and clipAt then
 * test each entry of the slice exactly and read clips through the stored indexes, so the track
 * passed in must have the same clip list as at the last rebuild.
 */
#include "timeline/lanes/LaneClipIndex.h"

#include "timeline/TimelineGeometry.h"
#include "timeline/frame/TimelineFrameMath.h"

#include <algorithm>

namespace cutova {

// A null timeline leaves the index empty; lookups then find no track and return nothing.
void LaneClipIndex::rebuild(const Timeline* timeline) {
    tracks_.clear();
    if (!timeline) return;
    for (const auto* tracks : {&timeline->videoTracks, &timeline->audioTracks})
        for (const Track& track : *tracks) {
            TrackIndex& index = tracks_[track.id];
            index.byStart.reserve(track.clips.size());
            for (int i = 0; i < int(track.clips.size()); ++i) {
                const Clip& clip = track.clips[std::size_t(i)];
                index.byStart.push_back({clip.timelineStart, clip.timelineEnd(), i});
                index.clipByID.emplace(clip.id, i);
            }
            // Stable, so clips with equal starts stay in stored order.
            std::stable_sort(index.byStart.begin(), index.byStart.end(),
                             [](const Entry& a, const Entry& b) { return a.start < b.start; });
            index.maxEnd.reserve(index.byStart.size());
            // Ends need not rise along with starts, but their running maximum never falls, which
            // the binary search in range relies on. Ends 10, 4, 12 become 10, 10, 12.
            double running = -1e300;
            for (const Entry& e : index.byStart)
                index.maxEnd.push_back(running = std::max(running, e.end));
        }
}

// Null for an unknown track; the pointer holds only until the next rebuild.
const std::vector<LaneClipIndex::Entry>* LaneClipIndex::entries(const Uuid& trackID) const {
    auto it = tracks_.find(trackID);
    return it == tracks_.end() ? nullptr : &it->second.byStart;
}

std::pair<std::size_t, std::size_t> LaneClipIndex::entriesMeeting(const Uuid& trackID, double fromTime,
                                                                  double toTime) const {
    auto it = tracks_.find(trackID);
    return it == tracks_.end() ? std::pair<std::size_t, std::size_t>(0, 0) : range(it->second, fromTime, toTime);
}

// With clips 0–10, 2–4 and 6–12, the span 5 to 7 gives all three entries: the long first clip
// keeps the slice open, and 2–4 comes along without meeting the span. Callers that need exactness
// must test each entry.
std::pair<std::size_t, std::size_t> LaneClipIndex::range(const TrackIndex& index, double fromTime, double toTime) {
    // First entry whose running end reaches fromTime; one past the last whose start is <= toTime.
    const auto first = std::lower_bound(index.maxEnd.begin(), index.maxEnd.end(), fromTime) - index.maxEnd.begin();
    const auto last = std::upper_bound(index.byStart.begin(), index.byStart.end(), toTime,
                                       [](double t, const Entry& e) { return t < e.start; }) -
                      index.byStart.begin();
    // first can pass last only if the span runs backwards or a clip ends before it starts; the
    // slice is then empty instead of reversed.
    return {std::size_t(first), std::size_t(std::max(first, last))};
}

std::vector<int> LaneClipIndex::visibleClips(const Track& track, double zoom, double visibleOffset,
                                             double visibleWidth, const UuidSet& selected,
                                             const std::optional<Uuid>& draggedClipID) const {
    std::vector<int> kept;
    auto it = tracks_.find(track.id);
    if (it == tracks_.end()) return kept;
    const TrackIndex& index = it->second;
    // Widen the search a little beyond the rule's window: the exact test below decides.
    const double fromTime = geometry::time(visibleOffset - kLaneCullMargin - 1, zoom);
    const double toTime = geometry::time(visibleOffset + visibleWidth + kLaneCullMargin + 1, zoom);
    const auto [first, last] = range(index, fromTime, toTime);
    for (std::size_t i = first; i < last; ++i) {
        const Entry& e = index.byStart[i];
        if (isInVisibleWindow(geometry::xPosition(e.start, zoom), geometry::xPosition(e.end, zoom), visibleOffset,
                              visibleWidth))
            kept.push_back(e.clip);
    }
    // Selected and dragged clips are kept wherever they lie.
    auto keep = [&](const Uuid& id) {
        // Selected clips may lie on other tracks; ids this track lacks are skipped.
        auto found = index.clipByID.find(id);
        if (found != index.clipByID.end()) kept.push_back(found->second);
    };
    for (const Uuid& id : selected)
        keep(id);
    if (draggedClipID) keep(*draggedClipID);
    std::sort(kept.begin(), kept.end());
    // A clip can be added as visible, selected and dragged at once. Sorting puts the repeats side
    // by side for unique and restores stored order, which the stable partition then keeps within
    // both groups.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::stable_partition(kept.begin(), kept.end(),
                          [&](int i) { return !selected.count(track.clips[std::size_t(i)].id); });
    return kept;
}

std::optional<int> LaneClipIndex::clipAt(const Track& track, double time, const UuidSet& selected) const {
    auto it = tracks_.find(track.id);
    if (it == tracks_.end()) return std::nullopt;
    const auto [first, last] = range(it->second, time, time);
    std::optional<int> best;
    bool bestSelected = false;
    for (std::size_t i = first; i < last; ++i) {
        const Entry& e = it->second.byStart[i];
        if (!(e.start <= time && time < e.end)) continue;
        const bool isSelected = selected.count(track.clips[std::size_t(e.clip)].id) > 0;
        // If clips 2 and 5 overlap, 5 wins while both or neither are selected, and 2 wins when it
        // alone is. This matches the drawing order of visibleClips.
        if (!best || (isSelected && !bestSelected) || (isSelected == bestSelected && e.clip > *best)) {
            best = e.clip;
            bestSelected = isSelected;
        }
    }
    return best;
}

} // namespace cutova
