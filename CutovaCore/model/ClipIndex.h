// An index of a track's clips as they stood when it was made: their spans on the timeline, their
// order in time and by end, and their positions by id. A clip list keeps one with the stretches
// changed since (ClipList.h), so lookups read the index for every clip outside those stretches
// and only the changed clips themselves: finding a clip by id, the latest end, or a clip's
// neighbours in time costs what changed, not what the track holds.
//
//   indexed:  |a b c d e f|      changes since: [2, 3) was [2, 3) (c replaced by x)
//   list now: |a b x d e f|      x is read from the list; a, b, d, e, f from the index
//
// Immutable once made; shared by the copies of a list. Any thread.
#pragma once

#include "model/ClipList.h"
#include "model/Timeline.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cutova {

struct ClipIndex {
    struct Span {
        double start = 0;
        double end = 0;
    };
    std::vector<Span> spans;                                  // by position
    std::vector<std::size_t> byTime;                          // positions by start, then position
    std::vector<std::size_t> byEnd;                           // positions, latest end first
    std::vector<std::pair<std::size_t, std::size_t>> byId;    // (hash of the id, position), in order

    // The index of the clips; none when a start or an end is not a number, which orders nothing.
    static std::shared_ptr<const ClipIndex> make(const std::vector<Clip>& clips);
};

// Where the clip at `indexed` when the index was made stands in the list now, given the changes
// since; none when a change replaced or removed it.
std::optional<std::size_t> positionNow(const ClipList::Origin& changes, std::size_t indexed);

// Indexes the clips of every video and audio track that has no index yet.
void indexClipLists(Timeline& timeline);

} // namespace cutova
