/*
 * Edits the first video track in place, either packing it or closing a gap, and measures the room
 * beside a clip. Both magnet edits pass the same check first and return false without touching
 * anything when it fails.
 */
#include "timeline/MainTrack.h"

#include "timeline/ClipLookup.h"

#include <algorithm>

namespace cutova {
namespace {

bool mainTrackEditable(const Timeline& timeline, bool magnetEnabled) {
    // The empty test has to come before front(), which needs at least one track.
    return magnetEnabled && !timeline.videoTracks.empty() && !timeline.videoTracks.front().isLocked;
}

} // namespace

void packMainTrack(std::vector<Clip>& clips) {
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip& a, const Clip& b) { return a.timelineStart < b.timelineStart; });
    double t = 0;
    for (Clip& clip : clips) {
        clip.timelineStart = t;
        t += clip.timelineDuration();
    }
}

void packMainTrack(ClipList& clips) {
    packMainTrack(clips.mutableItems());
}

bool applyMagnet(Timeline& timeline, bool magnetEnabled) {
    if (!mainTrackEditable(timeline, magnetEnabled)) return false;
    packMainTrack(timeline.videoTracks.front().clips);
    return true;
}

// Closing the latest gap first keeps the earlier positions valid. With gaps at 2 (2 s) and 6 (1
// s), closing the one at 2 first would move a clip from 7 to 5, and the pass for 6 would then miss
// it.
bool closeMainTrackGap(Timeline& timeline, double at, double duration, bool magnetEnabled) {
    if (!mainTrackEditable(timeline, magnetEnabled)) return false;
    for (Clip& clip : timeline.videoTracks.front().clips) {
        // Written as a negation so that a start that is not a number is skipped as well.
        if (!(clip.timelineStart >= at)) continue;
        const double start = clip.timelineStart - duration;
        clip.timelineStart = start >= 0 ? start : 0; // NaN also lands at 0
    }
    return true;
}

bool isOnMainTrack(const Timeline& timeline, const Uuid& clipID) {
    if (timeline.videoTracks.empty()) return false;
    return timeline.videoTracks.front().clips.firstPositionOf(clipID).has_value();
}

TrimLimits trimLimits(const Timeline& timeline, const Uuid& clipID) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (const Track& track : *tracks) {
            // The order holds positions in the stored list, so k counts in time while order[k]
            // finds the clip.
            const auto order = timeOrder(track.clips);
            for (std::size_t k = 0; k < order.size(); ++k) {
                const Clip& clip = track.clips[order[k]];
                if (clip.id != clipID) continue;
                TrimLimits limits;
                if (k > 0) limits.before = clip.timelineStart - track.clips[order[k - 1]].timelineEnd();
                if (k + 1 < order.size())
                    limits.after = track.clips[order[k + 1]].timelineStart - clip.timelineEnd();
                return limits;
            }
        }
    }
    return {};
}

} // namespace cutova
