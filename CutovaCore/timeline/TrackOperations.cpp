/*
 * Finds tracks by id and edits the timeline's track lists in place. Each edit first resolves the
 * id to a list and an index, and returns before writing anything when the id is unknown. Deleting
 * and reordering touch just the list, video or audio, that holds the track, so a track cannot
 * change kind.
 */
#include "timeline/TrackOperations.h"

#include "timeline/ClipLookup.h"

#include <algorithm>

namespace cutova {

Track* findTrack(Timeline& timeline, const Uuid& trackID) {
    const auto location = locateTrack(trackID, timeline);
    return location ? &trackAt(timeline, *location) : nullptr;
}

const Track* findTrack(const Timeline& timeline, const Uuid& trackID) {
    const auto location = locateTrack(trackID, timeline);
    return location ? &trackAt(timeline, *location) : nullptr;
}

std::optional<std::vector<Uuid>> deleteTrack(Timeline& timeline, const Uuid& trackID) {
    const auto location = locateTrack(trackID, timeline);
    if (!location) return std::nullopt;
    auto& list = trackList(timeline, location->isAudio);
    if (list.size() < 2) return std::nullopt;
    // The ids are copied out first, because the erase below destroys the clips.
    std::vector<Uuid> clipIDs;
    for (const Clip& clip : list[location->trackIndex].clips)
        clipIDs.push_back(clip.id);
    list.erase(list.begin() + std::ptrdiff_t(location->trackIndex));
    return clipIDs;
}

bool reorderTrack(Timeline& timeline, const Uuid& trackID, int destination) {
    const auto location = locateTrack(trackID, timeline);
    if (!location) return false;
    auto& list = trackList(timeline, location->isAudio);
    const auto to = std::size_t(std::clamp<long long>(destination, 0, (long long)list.size() - 1));
    const std::size_t from = location->trackIndex;
    if (to == from) return false;
    Track moving = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    // `to` needs no correction for the erase: moving A to 2 in [A, B, C] leaves [B, C], and
    // inserting at 2, now the end, gives [B, C, A].
    list.insert(list.begin() + std::ptrdiff_t(to), std::move(moving));
    return true;
}

bool assignTrackColorToClips(Timeline& timeline, const Uuid& trackID) {
    Track* track = findTrack(timeline, trackID);
    if (!track || !track->color) return false;
    for (Clip& clip : track->clips)
        clip.color = track->color;
    return true;
}

} // namespace cutova
