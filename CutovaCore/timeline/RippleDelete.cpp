#include "timeline/RippleDelete.h"

#include "timeline/ClipRemoval.h"
#include "timeline/SelectionCommands.h"

#include <algorithm>

namespace cutova {

namespace {

// The spans the removed clips held on one track, in stored order.
std::vector<TimeSpan> removedSpans(const Track& track, const UuidSet& clipIDs) {
    std::vector<TimeSpan> spans;
    for (const Clip& clip : track.clips) {
        if (clipIDs.contains(clip.id)) spans.push_back({clip.timelineStart, clip.timelineDuration()});
    }
    return spans;
}

void closeGaps(Track& track, std::vector<TimeSpan> spans) {
    if (track.isLocked) return;
    // Latest first: each close moves everything at or after its own start, so a clip behind
    // several removed clips moves by the sum of their lengths.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TimeSpan& a, const TimeSpan& b) { return a.start > b.start; });
    for (const TimeSpan& span : spans) {
        for (Clip& clip : track.clips) {
            if (clip.timelineStart >= span.start)
                clip.timelineStart = std::max(0.0, clip.timelineStart - span.duration);
        }
    }
}

} // namespace

void rippleDeleteClips(Timeline& timeline, const UuidSet& clipIDs) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        std::vector<std::vector<TimeSpan>> spans;
        spans.reserve(tracks->size());
        for (const Track& track : *tracks)
            spans.push_back(removedSpans(track, clipIDs));
        dropTransitionsAfter(*tracks, clipIDs);
        removeClips(*tracks, clipIDs);
        for (size_t t = 0; t < tracks->size(); ++t) {
            if (!spans[t].empty()) closeGaps((*tracks)[t], std::move(spans[t]));
        }
    }
}

} // namespace cutova
