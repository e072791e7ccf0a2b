// The audio mix of a build: every volume decision of the timeline as volume steps and linear ramps
// on the composition's audio tracks (clip volumes, volume keyframes, clip and track audio mutes)
// plus the crossfades that go with video transitions; and the up-to-date copies of a build's audio
// entries with which a volume or mute edit refreshes the mix of the item already playing. Pure
// functions over values; main thread (builds and refreshes), the mix is then shared read-only with
// the audio thread.
#pragma once

#include "rendering/CompositionRecords.h"
#include "media/AudioMix.h"
#include "model/Track.h"

#include <memory>
#include <vector>

namespace cutova {

// One parameters object per volume entry that needs one (all of them with `includeAll`, which
// the processing taps need; otherwise those with a muted track, a muted clip, a clip volume other
// than 1 or volume keyframes), in entry order; then, per crossfade whose track audio is not
// muted, a ramp 1→0 on track A and one 0→1 on track B. Null when no object was made.
//
// A clip sets its volume at its timeline start; its keyframes (by time, stable) give one linear
// ramp per neighbouring pair, cut to the clip's media so that a keyframe outside the clip never
// changes a neighbour's volume:
//   start 10 s, speed 2, keys (0 s: 0) (2 s: 1)  → step 0 at 10 s, ramp 0→1 over [10 s, 11 s)
//   mediaDuration 2 s, keys (0 s: 0) (4 s: 1)    → ramp 0→0.5 over the clip's 2 s only
std::shared_ptr<AudioMix> buildAudioMix(const std::vector<AudioTrackVolumeEntry>& volumeEntries,
                                        const std::vector<AudioCrossfadeEntry>& crossfadeEntries,
                                        bool includeAll);

// A build's cached entries brought up to date from the current tracks (the solo view): each
// entry's clips become the current clips of the same ids (a clip no longer found is dropped; when
// none is found the cached clips stay) and its audio mute follows the track that now holds its
// first found clip. Each crossfade takes its mute from the refreshed entry of its track A, so that
// unmuting a track brings its crossfades back. The composition tracks stay those of the build.
struct RefreshedAudioEntries {
    std::vector<AudioTrackVolumeEntry> volumeEntries;
    std::vector<AudioCrossfadeEntry> crossfadeEntries;
};
RefreshedAudioEntries refreshedAudioEntries(const std::vector<AudioTrackVolumeEntry>& cachedVolumeEntries,
                                            const std::vector<AudioCrossfadeEntry>& cachedCrossfadeEntries,
                                            const std::vector<Track>& videoTracks,
                                            const std::vector<Track>& audioTracks);

} // namespace cutova
