/*
 * Scans tracks in stored order to answer or carry out commands on several items. The first two
 * functions only read and return copies, while shiftItems writes start times in place. Locks hold
 * back the split choice and the shift, but mainTrackSpans ignores them.
 */
#include "timeline/SelectionCommands.h"

#include "timeline/ClipSplitting.h"

#include <algorithm>

namespace cutova {

std::optional<Uuid> clipToSplitAtPlayhead(const Timeline& timeline, double playhead) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            if (track.isLocked) continue;
            for (const Clip& clip : track.clips) {
                // Both comparisons are strict, so a clip no longer than twice splitMargin can
                // never match.
                if (clip.timelineStart + splitMargin < playhead &&
                    playhead < clip.timelineStart + clip.timelineDuration() - splitMargin) {
                    return clip.id;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<TimeSpan> mainTrackSpans(const Timeline& timeline, const UuidSet& clipIDs) {
    std::vector<TimeSpan> spans;
    if (timeline.videoTracks.empty()) return spans;
    for (const Clip& clip : timeline.videoTracks.front().clips) {
        if (clipIDs.contains(clip.id)) spans.push_back({clip.timelineStart, clip.timelineDuration()});
    }
    return spans;
}

bool shiftItems(Timeline& timeline, const UuidSet& clipIDs, const UuidSet& overlayIDs, double delta) {
    bool found = false;
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (Track& track : *tracks) {
            if (track.isLocked) continue;
            for (Clip& clip : track.clips) {
                if (!clipIDs.contains(clip.id)) continue;
                // An item already at 0 stays there under a negative delta yet still counts as
                // found: true means an item was eligible, not that its time changed.
                clip.timelineStart = std::max(0.0, clip.timelineStart + delta);
                found = true;
            }
        }
    }
    for (TextTrack& track : timeline.textTracks) {
        if (track.isLocked) continue;
        for (TextOverlay& overlay : track.overlays) {
            if (!overlayIDs.contains(overlay.id) || overlay.isLocked) continue;
            overlay.timelineStart = std::max(0.0, overlay.timelineStart + delta);
            found = true;
        }
    }
    return found;
}

} // namespace cutova
