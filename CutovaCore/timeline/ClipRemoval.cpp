#include "timeline/ClipRemoval.h"

#include <algorithm>

namespace cutova {

std::vector<Clip> clipsInStartOrder(const Track& track) {
    std::vector<Clip> ordered = track.clips;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Clip& a, const Clip& b) { return a.timelineStart < b.timelineStart; });
    return ordered;
}

void dropTransitionsAfter(std::vector<Track>& tracks, const UuidSet& removed) {
    for (Track& track : tracks) {
        const std::vector<Clip> ordered = clipsInStartOrder(track);
        for (size_t i = 0; i + 1 < ordered.size(); ++i) {
            if (!removed.contains(ordered[i].id)) continue;
            const Uuid& follower = ordered[i + 1].id;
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
        std::erase_if(track.clips, [&](const Clip& clip) { return removed.contains(clip.id); });
    }
}

} // namespace cutova
