// The single-track video builder and the orchestration of all video tracks.
#include "composition/ClipMedia.h"
#include "composition/EffectEntries.h"
#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"

#include <algorithm>
#include <iterator>

namespace cutova {

namespace {

// Moves the elements of from onto the end of to, keeping their order. The elements left in from
// are moved-from, so it must be a list the caller is about to drop, and never to itself.
template <class T> void appendAll(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

// Shared by both track builders. A still has no source track to insert, so its time is held open
// as an empty range, and the segment entry and the image entry carry that same range and track ID.
void placeStill(const Clip& clip, const TimeRange& range, CompositionTrack& track, BlendMode blendMode,
                int64_t trackOrder, VideoTrackBuildResult& result) {
    track.insertEmptyTimeRange(range);
    recordPlaced(clip, range, track, blendMode, trackOrder, std::nullopt, result);
    result.imageClipEntries.push_back({range, clip.mediaReference.url, track.trackID()});
}

// Both builders call this once a clip's media is in. The range is what was really laid, which may
// be cut or extended, while the clip is the stored one, so the effect entry is made from its uncut
// values.
void recordPlaced(const Clip& clip, const TimeRange& range, const CompositionTrack& track,
                  BlendMode blendMode, int64_t trackOrder, const std::optional<AssetTrack>& video,
                  VideoTrackBuildResult& result) {
    ClipSegmentEntry segment{range, track.trackID(), blendMode, trackOrder, std::nullopt};
    if (video) {
        segment.transform = video->preferredTransform();
        // Codecs that cannot carry alpha decode to opaque pictures; any other might not.
        static const QStringList opaqueCodecs{"h264", "hevc", "mpeg4", "mpeg2video", "mjpeg", "av1"};
        if (opaqueCodecs.contains(video->info().codecName)) segment.opaqueSourceSize = video->naturalSize();
    }
    result.clipSegments.push_back(std::move(segment));
    // Not every clip yields an effect entry, so effectEntries can be shorter than clipSegments and
    // the two must not be matched by index.
    if (auto entry = makeEffectEntry(clip, range, track.trackID()))
        result.effectEntries.push_back(std::move(*entry));
}

// Takes its argument by value because the lists are emptied by moving. A list added to the struct
// must be added here too, or buildVideoTracks loses it.
void VideoTrackBuildResult::append(VideoTrackBuildResult other) {
    appendAll(volumeEntries, other.volumeEntries);
    appendAll(transitionEntries, other.transitionEntries);
    appendAll(crossfadeEntries, other.crossfadeEntries);
    appendAll(allVideoTrackIDs, other.allVideoTrackIDs);
    appendAll(clipSegments, other.clipSegments);
    appendAll(imageClipEntries, other.imageClipEntries);
    appendAll(effectEntries, other.effectEntries);
}

double roomBefore(const MediaTime& start, double nextStart) {
    // The next start is rounded before subtracting, so the room ends on the tick where that clip
    // goes in: a start at tick 100 and a next start at 200.6 ticks give 101 ticks, not 100.6.
    return (MediaTime::fromSeconds(nextStart) - start).seconds();
}

std::vector<Clip> clipsByStart(const std::vector<Clip>& clips) {
    std::vector<Clip> sorted = clips;
    // Of two clips with equal starts, buildVideoTrack leaves the first no room, so stored order
    // decides which one keeps its media; an unstable sort could swap them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Clip& a, const Clip& b) { return a.timelineStart < b.timelineStart; });
    return sorted;
}

VideoTrackBuildResult buildVideoTrack(const std::vector<Clip>& clips, Composition& composition,
                                      bool includeAudio, BlendMode blendMode, int64_t trackOrder,
                                      const BuildMedia& media) {
    VideoTrackBuildResult result;
    CompositionTrack* videoTrack = composition.addTrack(TrackMediaType::video);
    CompositionTrack* audioTrack = includeAudio ? composition.addTrack(TrackMediaType::audio) : nullptr;
    if (videoTrack) result.allVideoTrackIDs.push_back(videoTrack->trackID());

    for (size_t i = 0; i < clips.size(); ++i) {
        // The stored clip goes into the records, and its cut copy decides what is laid: 4 s of
        // media at 0.5× with the next clip 5 s later keeps 2.5 s of media.
        const Clip& clip = clips[i];
        const MediaTime start = MediaTime::fromSeconds(clip.timelineStart);
        // A clip slowed past the next one's start gives way to it there, so the track keeps the
        // timeline's order and length.
        const Clip placing =
            i + 1 < clips.size() ? clipWithin(clip, roomBefore(start, clips[i + 1].timelineStart)) : clip;
        if (clip.mediaReference.mediaType == MediaType::image) {
            if (videoTrack)
                placeStill(clip, {start, MediaTime::fromSeconds(placing.timelineDuration())}, *videoTrack,
                           blendMode, trackOrder, result);
            continue;
        }

        const bool withAudio = includeAudio && !clip.audioDetached;
        TimeRange source;
        // The file's length is known only during loading, so the callback fills source as a side
        // effect and it may be read only after the loaded check. A ramped clip uses it for this
        // check alone, since its pieces are clamped one by one.
        auto loaded = loadClipMedia(clip, media, true, withAudio, [&](double assetDuration) {
            source = clampedSourceRange(placing.mediaStart, placing.mediaDuration, assetDuration);
            return source.duration.seconds() > 0;
        });
        if (!loaded) continue;
        // Built by push_back after reserve: GCC 12 reads the initializer-list form as writing past
        // a one-element array (-Warray-bounds).
        std::vector<ReceivingPair> pairs;
        pairs.reserve(2);
        pairs.push_back({loaded->video, videoTrack});
        if (withAudio) pairs.push_back({loaded->audio, audioTrack});

        double placed = 0; // seconds the clip lasts on its tracks
        if (!placing.hasSpeedKeyframes()) {
            if (!insertIntoPairs(source, start, pairs)) continue;
            if (placing.speed == 1.0) {
                // Unscaled media lasts as long as what was inserted: a clip asking for 5 s from
                // second 8 of a 10 s file is recorded as 2 s.
                placed = source.duration.seconds();
            } else {
                // The clip's own media length sets the target, so a source cut short by the file's
                // end still fills the clip's span.
                placed = placing.mediaDuration / divisibleSpeed(placing.speed);
                // The range scaled is the inserted one, not the one asked for: 3 s of source for a
                // 4 s clip at 2× is fitted to 2 s.
                scaleOnPairs({start, source.duration}, MediaTime::fromSeconds(placed), pairs);
            }
        } else {
            auto end = insertSpeedSegments(placing,
                                           speedSegments(placing, loaded->assetDuration - placing.mediaStart),
                                           loaded->assetDuration, start, pairs);
            if (!end) continue;
            // Pieces that clamp to nothing do not move the cursor, so the length is taken from
            // where it stopped, not from the speed curve.
            placed = end.value().seconds() - start.seconds();
        }
        if (!videoTrack) continue;

        // The track holds a single transform, so the last clip with video sets it; each clip's own
        // is kept in its segment entry.
        if (loaded->video) videoTrack->setPreferredTransform(loaded->video->preferredTransform());
        recordPlaced(clip, {start, MediaTime::fromSeconds(placed)}, *videoTrack, blendMode, trackOrder,
                     loaded->video, result);
    }

    // The entry lists all clips of the track, even those left out or with detached sound. The mute
    // flag is filled in by buildVideoTracks.
    if (includeAudio && audioTrack) result.volumeEntries.push_back({audioTrack->trackID(), clips, false});
    return result;
}

VideoTrackBuildResult buildVideoTracks(const std::vector<Track>& tracks, Composition& composition,
                                       bool includeAudio, const BuildMedia& media) {
    VideoTrackBuildResult result;
    int64_t order = 0;
    for (const Track& track : tracks) {
        if (track.isMuted || track.clips.empty()) continue;
        const std::vector<Clip> clips = clipsByStart(track.clips);
        // One in-transition anywhere sends the whole track to the two-track builder, even on the
        // first clip, where it gets no overlap.
        const bool hasTransition =
            std::any_of(clips.begin(), clips.end(), [](const Clip& c) { return c.inTransition.has_value(); });
        VideoTrackBuildResult built =
            hasTransition ? buildVideoTrackWithTransitions(clips, composition, includeAudio, track.blendMode,
                                                           order, media)
                          : buildVideoTrack(clips, composition, includeAudio, track.blendMode, order, media);
        // Flags are set before the append, while built holds this track's entries alone;
        // afterwards they would mute other tracks too.
        if (track.isAudioMuted) {
            for (AudioTrackVolumeEntry& entry : built.volumeEntries)
                entry.isTrackAudioMuted = true;
            for (AudioCrossfadeEntry& entry : built.crossfadeEntries)
                entry.isTrackAudioMuted = true;
        }
        result.append(std::move(built));
        // Skipped tracks use up no layer order: with the second of three tracks muted, the others
        // get 0 and 1.
        ++order;
    }
    return result;
}

} // namespace cutova
