/*
 * Transitions are dropped in one pass and clips erased in another; dropTransitionsAfter has to run
 * first, since it finds each follower through the removed clip still in the list.
 */
#include "timeline/ClipRemoval.h"

#include "timeline/ClipLookup.h"

namespace cutova {

void dropTransitionsAfter(std::vector<Track>& tracks, const UuidSet& removed) {
    for (Track& track : tracks) {
        const std::vector<size_t> order = timeOrder(track.clips);
        for (size_t i = 0; i + 1 < order.size(); ++i) {
            if (!removed.contains(track.clips[order[i]].id)) continue;
            // In a run of removed clips the follower may be removed too; the run's last clip then
            // reaches the survivor.
            const Uuid follower = track.clips[order[i + 1]].id;
            for (Clip& clip : track.clips) {
                if (clip.id == follower) {
                    clip.inTransition.reset();
                    break;
                }
            }
        }
    }
}

void removeClips(std::vector<Track>& tracks, const UuidSet& removed) {
    for (Track& track : tracks) {
        track.clips.eraseIf([&](const Clip& clip) { return removed.contains(clip.id); });
    }
}

} // namespace cutova
