// Where the detected beats of the clips fall on the timeline, for snapping. Pure functions over
// the track lists; any thread. Visiting allocates nothing, so a snap query can run it on every
// pointer move.
#pragma once

#include "model/Track.h"

#include <optional>
#include <vector>

namespace cutova {

// Calls `visit(time)` for every clip of the video tracks and then the audio tracks, in stored
// order, other than `excluding`: each of its beats whose media time lies in mediaStart (included)
// ... mediaStart + mediaDuration (excluded) becomes timelineStart plus the timeline offset at which
// that media time plays (speed ramps included).
//   clip at 10 s, media 4...8 s, speed 2, beats at media 5 s and 9 s -> one beat at 10.5 s
template <class Visit>
void forEachBeatTime(const std::vector<Track>& videoTracks, const std::vector<Track>& audioTracks,
                     const std::optional<Uuid>& excluding, Visit&& visit) {
    for (const auto* tracks : {&videoTracks, &audioTracks}) {
        for (const Track& track : *tracks) {
            for (const Clip& clip : track.clips) {
                if (clip.beatMarkers.empty() || (excluding && clip.id == *excluding)) continue;
                const double end = clip.mediaStart + clip.mediaDuration;
                for (const BeatMarker& beat : clip.beatMarkers) {
                    if (beat.mediaTime >= clip.mediaStart && beat.mediaTime < end) {
                        visit(clip.timelineStart + clip.timelineOffset(beat.mediaTime - clip.mediaStart));
                    }
                }
            }
        }
    }
}

// The same times as a list, in visiting order; empty when no clip has beats.
std::vector<double> beatTimes(const std::vector<Track>& videoTracks, const std::vector<Track>& audioTracks,
                              const std::optional<Uuid>& excluding = std::nullopt);

} // namespace cutova
