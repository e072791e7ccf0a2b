#include "model/ClipList.h"

#include <cmath>

namespace cutova {

double ClipList::latestEnd() const {
    const double known = latestEnd_.load(std::memory_order_relaxed);
    if (!std::isnan(known)) return known; // a list whose end is not a number works it out each time
    double end = 0;
    if (!clips_.empty()) {
        end = clips_.front().timelineEnd();
        for (const Clip& clip : clips_)
            end = std::max(end, clip.timelineEnd());
    }
    latestEnd_.store(end, std::memory_order_relaxed);
    return end;
}

void ClipList::recordChange(std::size_t first, std::size_t last, std::size_t count) {
    auto& changes = origin_.changes;
    const std::size_t n = origin_.changeCount;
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
    origin_.changeCount = m;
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
