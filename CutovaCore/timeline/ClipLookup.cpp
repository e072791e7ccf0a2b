/*
 * Finds clips, tracks and text overlays by id and returns their positions, which trackAt and
 * clipAt turn into references. Positions are plain indices, so inserting, erasing or reordering
 * tracks or clips can make one point at something else; look it up again after such an edit.
 * timeOrder leaves the stored order alone and returns indices into it.
 */
#include "timeline/ClipLookup.h"

#include <algorithm>
#include <numeric>

namespace cutova {

std::optional<ClipLocation> locateClip(const Uuid& clipID, const std::vector<Track>& videoTracks,
                                       const std::vector<Track>& audioTracks) {
    for (const bool isAudio : {false, true}) {
        const auto& tracks = isAudio ? audioTracks : videoTracks;
        for (std::size_t t = 0; t < tracks.size(); ++t)
            if (const auto c = tracks[t].clips.firstPositionOf(clipID)) return ClipLocation{t, *c, isAudio};
    }
    return std::nullopt;
}

std::optional<ClipLocation> locateClip(const Uuid& clipID, const Timeline& timeline) {
    return locateClip(clipID, timeline.videoTracks, timeline.audioTracks);
}

std::optional<TrackLocation> locateTrack(const Uuid& trackID, const Timeline& timeline) {
    for (const bool isAudio : {false, true}) {
        const auto& tracks = trackList(timeline, isAudio);
        for (std::size_t t = 0; t < tracks.size(); ++t)
            if (tracks[t].id == trackID) return TrackLocation{t, isAudio};
    }
    return std::nullopt;
}

// Hands out the timeline's own list, not a copy, so changes made through it change the timeline.
std::vector<Track>& trackList(Timeline& timeline, bool isAudio) {
    return isAudio ? timeline.audioTracks : timeline.videoTracks;
}

const std::vector<Track>& trackList(const Timeline& timeline, bool isAudio) {
    return isAudio ? timeline.audioTracks : timeline.videoTracks;
}

std::vector<Track>& trackList(Timeline& timeline, TrackType type) {
    return trackList(timeline, type == TrackType::audio);
}

// The index is not checked: it must come from a lookup in this timeline, or in one with the same
// tracks.
Track& trackAt(Timeline& timeline, TrackLocation location) {
    return trackList(timeline, location.isAudio)[location.trackIndex];
}

const Track& trackAt(const Timeline& timeline, TrackLocation location) {
    return trackList(timeline, location.isAudio)[location.trackIndex];
}

// Both indices must be in range, and `isAudio` must be the one found with them, as the same pair
// can name a different clip in the other list.
Clip& clipAt(Timeline& timeline, ClipLocation location) {
    return trackList(timeline, location.isAudio)[location.trackIndex].clips[location.clipIndex];
}

const Clip& clipAt(const Timeline& timeline, ClipLocation location) {
    return trackList(timeline, location.isAudio)[location.trackIndex].clips[location.clipIndex];
}

TrackType trackTypeFor(MediaType mediaType) {
    return mediaType == MediaType::audio ? TrackType::audio : TrackType::video;
}

// The change is made in place on the stored clip. An empty `change` throws std::bad_function_call,
// though only once a clip has been found.
bool updateClipByID(Project& project, const Uuid& clipID, const std::function<void(Clip&)>& change) {
    Clip* clip = project.timeline.findClip(clipID);
    if (!clip) return false;
    change(*clip);
    return true;
}

std::optional<TextOverlayLocation> locateTextOverlay(const Uuid& overlayID,
                                                     const std::vector<TextTrack>& textTracks) {
    for (std::size_t t = 0; t < textTracks.size(); ++t)
        for (std::size_t o = 0; o < textTracks[t].overlays.size(); ++o)
            if (textTracks[t].overlays[o].id == overlayID) return TextOverlayLocation{t, o};
    return std::nullopt;
}

bool isTextOverlayLocked(const Timeline& timeline, const Uuid& overlayID) {
    // The location carries the track index as well, so both the overlay's lock and its track's can
    // be read from one search.
    const auto location = locateTextOverlay(overlayID, timeline.textTracks);
    if (!location) return false;
    const TextTrack& track = timeline.textTracks[location->trackIndex];
    return track.overlays[location->overlayIndex].isLocked || track.isLocked;
}

// Sorts indices instead of clips, so the first element is the stored position of the earliest
// clip, and an empty list gives an empty order.
std::vector<std::size_t> timeOrder(const std::vector<Clip>& clips) {
    std::vector<std::size_t> order(clips.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The comparison is strict, so equal starts count as in order and cause no sort by themselves.
    // Starts [0, 2, 2] return [0, 1, 2] straight away, while [5, 0] needs the sort and gives [1,
    // 0]. Starts must not be NaN, which has no place in such an ordering.
    const auto earlier = [&](std::size_t a, std::size_t b) {
        return clips[a].timelineStart < clips[b].timelineStart;
    };
    // Most tracks are kept in time order already; checking that is cheaper than sorting.
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::stable_sort(order.begin(), order.end(), earlier);
    return order;
}

} // namespace cutova
