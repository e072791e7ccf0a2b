// The track builders: they lay a timeline's video and audio tracks onto a composition being built
// and report what they placed as entry records. A video track without transitions goes onto one
// composition video track (and one audio track for the clips' own sound); a video track with
// transitions onto two alternating ones, A and B, so that the clips on either side of a transition
// play at once; each audio track onto one composition audio track. Clips go in ordered by
// timeline start, since an insertion inside existing content pushes what follows later.
//
// The builders never fail and report nothing: a clip whose file cannot be read or inserted is left
// out (what was already inserted for it stays) and the build goes on. Main thread (they change
// the composition handed in); the media is probed beforehand (BuildMedia).
#pragma once

#include "composition/BuildMedia.h"
#include "rendering/CompositionRecords.h"
#include "media/Composition.h"
#include "model/Timeline.h"

#include <cstdint>
#include <vector>

namespace cutova {

// What building one or more timeline video tracks produced; lists in track, then clip order.
struct VideoTrackBuildResult {
    std::vector<AudioTrackVolumeEntry> volumeEntries; // the clip-sound tracks made
    std::vector<TransitionTimeRangeEntry> transitionEntries;
    std::vector<AudioCrossfadeEntry> crossfadeEntries;
    std::vector<int32_t> allVideoTrackIDs; // A then B for a transition track
    std::vector<ClipSegmentEntry> clipSegments;
    std::vector<ImageClipEntry> imageClipEntries;
    std::vector<TimeRangeEffectEntry> effectEntries;

    // Appends every list of `other`.
    void append(VideoTrackBuildResult other);
};

// Lays every shown (not muted), non-empty video track, in order, each with its position among
// them as its layer order: the transition builder when any clip has an in-transition, else the
// single-track builder. A track whose audio is muted marks its volume and crossfade entries muted.
VideoTrackBuildResult buildVideoTracks(const std::vector<Track>& tracks, Composition& composition,
                                       bool includeAudio, const BuildMedia& media);

// One video track without transitions; `clips` ordered by timeline start. A clip slowed past
// the next one's start is laid only up to it.
VideoTrackBuildResult buildVideoTrack(const std::vector<Clip>& clips, Composition& composition,
                                      bool includeAudio, BlendMode blendMode, int64_t trackOrder,
                                      const BuildMedia& media);

// One video track with transitions, on alternating tracks A (even positions) and B (odd ones);
// `clips` ordered by timeline start.
//
//   timeline:  |----clip 1----|----clip 2----|     clip 2 holds a 1 s transition
//   track A:   |----clip 1------|                  tail extended by 0.5 s of media
//   track B:                 |-----clip 2----|     started 0.5 s early
//   transition entry:        [4.5 s, 5.5 s)        centred on the cut at 5 s
//
// The extensions cover half the transition on the timeline, as far as the file has media for
// them (a still image always can); a lead-in never starts before time 0. A clip shorter than the
// halves of the transitions either side of it shortens both, so that the clips before and after
// it, which share a composition track, never meet; no clip runs past the next one on its track.
VideoTrackBuildResult buildVideoTrackWithTransitions(const std::vector<Clip>& clips, Composition& composition,
                                                     bool includeAudio, BlendMode blendMode,
                                                     int64_t trackOrder, const BuildMedia& media);

// Lays every playing (not muted), non-empty audio track on a composition audio track of its own;
// one volume entry per track made, flagged with the track's audio mute.
std::vector<AudioTrackVolumeEntry> buildAudioTracks(const std::vector<Track>& tracks,
                                                    Composition& composition, const BuildMedia& media);

// The clips of a track ordered by timeline start; equal starts keep their stored order.
std::vector<Clip> clipsByStart(const std::vector<Clip>& clips);

// Seconds from `start` to `nextStart` as the track counts them, in whole ticks.
double roomBefore(const MediaTime& start, double nextStart);

} // namespace cutova
