// Finding clips, tracks and text overlays in a timeline, with the one search order every clip
// operation relies on: the video tracks in list order, each track's clips in list order, then the
// audio tracks the same way. The first match wins, so should two clips share an id, a video clip
// beats an audio one and an earlier track and position a later one. Also the time-ordered views
// of a track that the edit operations compare neighbours in. Pure functions; any thread.
#pragma once

#include "model/Project.h"
#include "model/Timeline.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace cutova {

struct ClipLocation {
    std::size_t trackIndex = 0;
    std::size_t clipIndex = 0;
    bool isAudio = false; // which list trackIndex refers to
    bool operator==(const ClipLocation&) const = default;
};

struct TrackLocation {
    std::size_t trackIndex = 0;
    bool isAudio = false;
    bool operator==(const TrackLocation&) const = default;
};

struct TextOverlayLocation {
    std::size_t trackIndex = 0;
    std::size_t overlayIndex = 0;
    bool operator==(const TextOverlayLocation&) const = default;
};

std::optional<ClipLocation> locateClip(const Uuid& clipID, const std::vector<Track>& videoTracks,
                                       const std::vector<Track>& audioTracks);
std::optional<ClipLocation> locateClip(const Uuid& clipID, const Timeline& timeline);

// A track by id: the video tracks first, then the audio tracks.
std::optional<TrackLocation> locateTrack(const Uuid& trackID, const Timeline& timeline);

// The list a location refers to, and the track or clip at it.
std::vector<Track>& trackList(Timeline& timeline, bool isAudio);
const std::vector<Track>& trackList(const Timeline& timeline, bool isAudio);
std::vector<Track>& trackList(Timeline& timeline, TrackType type);
Track& trackAt(Timeline& timeline, TrackLocation location);
const Track& trackAt(const Timeline& timeline, TrackLocation location);
Clip& clipAt(Timeline& timeline, ClipLocation location);
const Clip& clipAt(const Timeline& timeline, ClipLocation location);

// Audio media goes to audio tracks; video and image media to video tracks.
TrackType trackTypeFor(MediaType mediaType);

// Applies `change` to the first clip with the id in the project's timeline and returns true; with
// no such clip the project is left exactly as it was, `change` is not called, and the result is
// false. Records nothing and tells nobody: the caller commits.
bool updateClipByID(Project& project, const Uuid& clipID, const std::function<void(Clip&)>& change);

std::optional<TextOverlayLocation> locateTextOverlay(const Uuid& overlayID,
                                                     const std::vector<TextTrack>& textTracks);
// True when the overlay is locked itself or lies on a locked text track; false for an unknown id.
bool isTextOverlayLocked(const Timeline& timeline, const Uuid& overlayID);

// Indices of the clips ordered by timelineStart, ascending; equal starts keep their stored order.
//   starts [5, 0, 5, 2] -> [1, 3, 0, 2]
std::vector<std::size_t> timeOrder(const std::vector<Clip>& clips);

} // namespace cutova
