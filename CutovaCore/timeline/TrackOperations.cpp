#include "timeline/TrackOperations.h"

#include <algorithm>

namespace cutova {

namespace {

struct TrackPosition {
    std::vector<Track>* list;
    size_t index;
};

std::optional<TrackPosition> positionOf(Timeline& timeline, const Uuid& trackID) {
    for (auto* list : {&timeline.videoTracks, &timeline.audioTracks}) {
        for (size_t i = 0; i < list->size(); ++i) {
            if ((*list)[i].id == trackID) return TrackPosition{list, i};
        }
    }
    return std::nullopt;
}

} // namespace

Track* findTrack(Timeline& timeline, const Uuid& trackID) {
    const auto position = positionOf(timeline, trackID);
    return position ? &(*position->list)[position->index] : nullptr;
}

const Track* findTrack(const Timeline& timeline, const Uuid& trackID) {
    return findTrack(const_cast<Timeline&>(timeline), trackID);
}

std::optional<std::vector<Uuid>> deleteTrack(Timeline& timeline, const Uuid& trackID) {
    const auto position = positionOf(timeline, trackID);
    if (!position || position->list->size() < 2) return std::nullopt;
    std::vector<Uuid> clipIDs;
    for (const Clip& clip : (*position->list)[position->index].clips) clipIDs.push_back(clip.id);
    position->list->erase(position->list->begin() + std::ptrdiff_t(position->index));
    return clipIDs;
}

bool reorderTrack(Timeline& timeline, const Uuid& trackID, int destination) {
    const auto position = positionOf(timeline, trackID);
    if (!position) return false;
    auto& list = *position->list;
    const size_t to = size_t(std::clamp<long long>(destination, 0, (long long)list.size() - 1));
    const size_t from = position->index;
    if (to == from) return false;
    Track moving = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    list.insert(list.begin() + std::ptrdiff_t(to), std::move(moving));
    return true;
}

bool assignTrackColorToClips(Timeline& timeline, const Uuid& trackID) {
    Track* track = findTrack(timeline, trackID);
    if (!track || !track->color) return false;
    for (Clip& clip : track->clips) clip.color = track->color;
    return true;
}

} // namespace cutova
