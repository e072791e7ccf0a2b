// The audio-only track builder.
#include "composition/ClipMedia.h"
#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"

namespace cutova {

// Each track that is not muted and has clips gets one composition track and one volume entry. A
// track muted by isMuted is left out altogether, while isAudioMuted is only noted in the entry:
// the media is still laid, so that mute can be changed by a new mix alone.
std::vector<AudioTrackVolumeEntry> buildAudioTracks(const std::vector<Track>& tracks,
                                                    Composition& composition, const BuildMedia& media) {
    std::vector<AudioTrackVolumeEntry> entries;
    for (const Track& track : tracks) {
        if (track.isMuted || track.clips.empty()) continue;
        CompositionTrack* audioTrack = composition.addTrack(TrackMediaType::audio);
        // By start: the engine appends clips, and inserting one that starts earlier than clips
        // already placed would push them later.
        std::vector<Clip> clips = clipsByStart(track.clips);
        for (size_t i = 0; i < clips.size(); ++i) {
            if (!audioTrack) break;
            const MediaTime start = MediaTime::fromSeconds(clips[i].timelineStart);
            // A clip slowed past the next one's start gives way to it there.
            const Clip clip = i + 1 < clips.size()
                                  ? clipWithin(clips[i], roomBefore(start, clips[i + 1].timelineStart))
                                  : clips[i];
            // Filled in by the check below once the file's duration is known, so it may be read
            // only after loading succeeded.
            TimeRange source;
            auto loaded = loadClipMedia(clip, media, false, true, [&](double assetDuration) {
                source = clampedSourceRange(clip.mediaStart, clip.mediaDuration, assetDuration);
                return source.duration.seconds() > 0;
            });
            if (!loaded) continue;
            const ReceivingPair pair{loaded->audio, audioTrack};
            // Variable speed is laid piece by piece, and the scaling for a constant speed must not
            // be applied on top.
            if (clip.hasSpeedKeyframes()) {
                (void)insertSpeedSegments(clip, speedSegments(clip, loaded->assetDuration - clip.mediaStart),
                                          loaded->assetDuration, start, {&pair, 1});
                continue;
            }
            if (!insertIntoPairs(source, start, {&pair, 1})) continue;
            // The media goes in at its natural length and is then squeezed or stretched in place:
            // 4 s at speed 2 end up as 2 s.
            if (clip.speed != 1.0)
                scaleOnPairs({start, source.duration},
                             MediaTime::fromSeconds(clip.mediaDuration / divisibleSpeed(clip.speed)),
                             {&pair, 1});
        }
        // Keeps the clips as sorted, not the shortened copies, and includes those whose media
        // could not be loaded.
        if (audioTrack) entries.push_back({audioTrack->trackID(), std::move(clips), track.isAudioMuted});
    }
    return entries;
}

} // namespace cutova
