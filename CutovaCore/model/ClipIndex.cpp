/*
 * Builds sorted lookup tables over a track's clips and translates the positions in them to the
 * list as it stands now. The tables are never updated after an edit, so a position read from them
 * must pass through positionNow before it subscripts the list.
 */
#include "model/ClipIndex.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace cutova {

std::shared_ptr<const ClipIndex> ClipIndex::make(const std::vector<Clip>& clips) {
    auto index = std::make_shared<ClipIndex>();
    index->spans.reserve(clips.size());
    index->byId.reserve(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Span span{clips[i].timelineStart, clips[i].timelineEnd()};
        // A NaN compares false with everything, which would break the ordering the sorts below
        // rely on.
        if (std::isnan(span.start) || std::isnan(span.end)) return nullptr;
        index->spans.push_back(span);
        index->byId.emplace_back(std::hash<Uuid>{}(clips[i].id), i);
    }
    // Equal hashes end up adjacent with positions ascending, so a search from (hash, 0) meets them
    // all.
    std::ranges::sort(index->byId);
    const auto& spans = index->spans;
    index->byTime.resize(clips.size());
    std::iota(index->byTime.begin(), index->byTime.end(), std::size_t{0});
    const auto earlier = [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; };
    // Stability keeps clips with equal starts in list order.
    if (!std::ranges::is_sorted(index->byTime, earlier)) std::ranges::stable_sort(index->byTime, earlier);
    index->byEnd.resize(clips.size());
    std::iota(index->byEnd.begin(), index->byEnd.end(), std::size_t{0});
    std::ranges::sort(index->byEnd, [&](std::size_t a, std::size_t b) {
        return spans[a].end > spans[b].end || (spans[a].end == spans[b].end && a < b);
    });
    return index;
}

std::optional<std::size_t> positionNow(const ClipList::Origin& changes, std::size_t indexed) {
    const ClipList::Change* before = nullptr;
    for (std::size_t c = 0; c < changes.changeCount; ++c) {
        const ClipList::Change& change = changes.changes[c];
        if (indexed < change.originBegin) break;
        if (indexed < change.originEnd) return std::nullopt;
        before = &change;
    }
    // Only the last change before the clip matters, as its end already includes earlier shifts:
    // after inserting one clip at 2 (origin [2, 2), now [2, 3)), indexed 4 gives 4 - 2 + 3 = 5.
    return before ? indexed - before->originEnd + before->end : indexed;
}

void indexClipLists(Timeline& timeline) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (Track& track : *tracks)
            track.clips.makeIndex();
}

} // namespace cutova
