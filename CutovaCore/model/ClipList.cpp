#include "model/ClipList.h"

#include "model/ClipIndex.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace cutova {

namespace {

// The latest end among the clips, read from the index for those outside the changes; none when a
// changed clip's end is not a number, whose place among the others only reading them all tells.
std::optional<double> clipListIndexedLatestEnd(const std::vector<Clip>& clips, const ClipIndex& index,
                                               const ClipList::Origin& changes) {
    double end = -std::numeric_limits<double>::infinity();
    for (const std::size_t indexed : index.byEnd) {
        if (positionNow(changes, indexed)) {
            end = index.spans[indexed].end;
            break;
        }
    }
    for (std::size_t c = 0; c < changes.changeCount; ++c) {
        for (std::size_t i = changes.changes[c].begin; i < changes.changes[c].end; ++i) {
            const double clipEnd = clips[i].timelineEnd();
            if (std::isnan(clipEnd)) return std::nullopt;
            end = std::max(end, clipEnd);
        }
    }
    return end;
}

} // namespace

double ClipList::latestEnd() const {
    const double known = latestEnd_.load(std::memory_order_relaxed);
    if (!std::isnan(known)) return known; // a list whose end is not a number works it out each time
    double end = 0;
    const auto indexed =
        indexed_.index && !clips_.empty() ? clipListIndexedLatestEnd(clips_, *indexed_.index, indexed_.changes)
                                          : std::nullopt;
    if (indexed) {
        end = *indexed;
    } else if (!clips_.empty()) {
        end = clips_.front().timelineEnd();
        for (const Clip& clip : clips_)
            end = std::max(end, clip.timelineEnd());
    }
    latestEnd_.store(end, std::memory_order_relaxed);
    return end;
}

std::vector<std::size_t> ClipList::positionsOf(const Uuid& id) const {
    std::vector<std::size_t> positions;
    if (!indexed_.index) {
        for (std::size_t i = 0; i < clips_.size(); ++i)
            if (clips_[i].id == id) positions.push_back(i);
        return positions;
    }
    const auto& byId = indexed_.index->byId;
    const std::size_t hash = std::hash<Uuid>{}(id);
    for (auto it = std::ranges::lower_bound(byId, std::pair{hash, std::size_t{0}}); it != byId.end() && it->first == hash;
         ++it) {
        const auto now = positionNow(indexed_.changes, it->second);
        if (now && clips_[*now].id == id) positions.push_back(*now);
    }
    const Origin& changes = indexed_.changes;
    for (std::size_t c = 0; c < changes.changeCount; ++c)
        for (std::size_t i = changes.changes[c].begin; i < changes.changes[c].end; ++i)
            if (clips_[i].id == id) positions.push_back(i);
    std::ranges::sort(positions);
    return positions;
}

std::optional<std::size_t> ClipList::firstPositionOf(const Uuid& id) const {
    if (indexed_.index) {
        const auto positions = positionsOf(id);
        if (positions.empty()) return std::nullopt;
        return positions.front();
    }
    for (std::size_t i = 0; i < clips_.size(); ++i)
        if (clips_[i].id == id) return i;
    return std::nullopt;
}

void ClipList::makeIndex(bool afresh) {
    if (indexed_.index && !(afresh && indexed_.changes.changeCount > 0)) return;
    indexed_ = Indexed{ClipIndex::make(clips_), {}, false};
}

void ClipList::indexChanged(std::size_t first, std::size_t last, std::size_t count) {
    recordChange(indexed_.changes, first, last, count);
    // Past a small share of the list, reading the changed clips costs about what reading them all
    // does: the index goes, and the next one is made from the list as it is then.
    std::size_t changed = 0;
    for (std::size_t c = 0; c < indexed_.changes.changeCount; ++c) {
        const Change& change = indexed_.changes.changes[c];
        changed += (change.end - change.begin) + (change.originEnd - change.originBegin);
    }
    if (changed > 64 + clips_.size() / 16) indexed_ = {};
}

void ClipList::recordChange(Origin& origin, std::size_t first, std::size_t last, std::size_t count) {
    auto& changes = origin.changes;
    const std::size_t n = origin.changeCount;
    // The stretches before [first, last) and apart from it are [0, lo); those it touches or
    // overlaps, merged with it, are [lo, hi); those after it, [hi, n).
    std::size_t lo = 0;
    while (lo < n && changes[lo].end < first)
        ++lo;
    std::size_t hi = lo;
    while (hi < n && changes[hi].begin <= last)
        ++hi;
    // Where a clip at `at`, outside every stretch and after the first `preceding` of them, stood.
    const auto originOf = [&](std::size_t at, std::size_t preceding) {
        if (preceding == 0) return at;
        const Change& before = changes[preceding - 1];
        return at - before.end + before.originEnd;
    };
    const bool merging = lo < hi;
    Change merged;
    merged.begin = merging ? std::min(first, changes[lo].begin) : first;
    merged.originBegin =
        merging && changes[lo].begin <= first ? changes[lo].originBegin : originOf(first, lo);
    const std::size_t endBefore = merging ? std::max(last, changes[hi - 1].end) : last;
    merged.originEnd =
        merging && changes[hi - 1].end >= last ? changes[hi - 1].originEnd : originOf(last, hi);
    merged.end = endBefore - (last - first) + count;

    std::array<Change, maxChanges + 1> out;
    std::size_t m = 0;
    for (std::size_t i = 0; i < lo; ++i)
        out[m++] = changes[i];
    out[m++] = merged;
    for (std::size_t i = hi; i < n; ++i) {
        Change shifted = changes[i];
        shifted.begin = shifted.begin - (last - first) + count;
        shifted.end = shifted.end - (last - first) + count;
        out[m++] = shifted;
    }
    if (m > maxChanges) { // too many to keep apart: one from the first to the last
        out[0] = {out[0].begin, out[m - 1].end, out[0].originBegin, out[m - 1].originEnd};
        m = 1;
    }
    std::copy_n(out.begin(), m, changes.begin());
    origin.changeCount = m;
}

JsonValue toJson(const ClipList& clips) {
    return toJson(clips.items());
}

void fromJson(const JsonNode& node, ClipList& out) {
    std::vector<Clip> clips;
    fromJson(node, clips);
    out = std::move(clips);
}

} // namespace cutova
