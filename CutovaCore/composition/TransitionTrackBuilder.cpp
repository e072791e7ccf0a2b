// The transition video builder: clips on alternating composition tracks, overlapping around each
// transition.
#include "composition/ClipMedia.h"
#include "composition/EffectEntries.h"
#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"
#include "timeline/ClipMediaMapping.h"

#include <algorithm>

namespace cutova {

namespace {

// How far a clip is extended before its start and past its end, in media and timeline seconds.
struct Extension {
    double mediaLeadIn = 0;
    double timelineLeadIn = 0;
    double mediaTail = 0;
};

// The lead-in covers half the transition on the timeline, measured through the speed at the
// clip's head (media seconds at speed 2 are half as long on the timeline), and never reaches
// before time 0, where no media can be inserted. A file without media before the clip gives what
// it has; a still image always has its picture.
void leadIn(const Clip& clip, double halfTransition, Extension& out) {
    double timeline = std::min(halfTransition, std::max(clip.timelineStart, 0.0));
    if (!(timeline > 0)) return;
    if (clip.mediaReference.mediaType == MediaType::image) {
        out.timelineLeadIn = timeline;
        out.mediaLeadIn = timeline * divisibleSpeed(clip.speed);
        return;
    }
    double media = -mediaOffsetForTimelineOffset(clip, -timeline);
    const double available = std::max(clip.mediaStart, 0.0);
    if (media > available) {
        media = available;
        timeline = -timelineOffsetForMediaOffset(clip, -media);
    }
    out.mediaLeadIn = media;
    out.timelineLeadIn = timeline;
}

// The tail extension covers half the next transition on the timeline, through the speed at the
// clip's end, as far as the file (by its stored duration) has media after the clip.
void tail(const Clip& clip, double halfTransition, Extension& out) {
    if (clip.mediaReference.mediaType == MediaType::image) {
        out.mediaTail = halfTransition * divisibleSpeed(clip.speed);
        return;
    }
    const double left = clip.mediaReference.duration - clip.mediaStart - clip.mediaDuration;
    out.mediaTail = std::min(std::max(left, 0.0), mediaDeltaAtTail(clip, halfTransition));
}

// The clip as its pieces are cut: its media range widened by the extensions, its speed keyframes
// moved to name the same media moments and laid as linear ramps.
Clip rebased(const Clip& clip, double mediaStart, double mediaLength, double mediaLeadIn) {
    Clip copy = clip;
    copy.mediaStart = mediaStart;
    copy.mediaDuration = mediaLength;
    copy.speedKeyframes.clear();
    for (const SpeedKeyframe& k : clip.speedKeyframes)
        copy.speedKeyframes.emplace_back(k.time + mediaLeadIn, k.speed, EasingMode::linear);
    return copy;
}

TransitionTimeRangeEntry transitionEntry(const Clip& a, const Clip& b, const Transition& transition,
                                         int32_t trackA, int32_t trackB) {
    const double start = a.timelineStart + a.timelineDuration() - transition.duration * 0.5;
    return {TimeRange::fromSeconds(start, transition.duration),
            transition.type,
            trackA,
            trackB,
            transition.duration,
            enabledEffects(a.effects),
            enabledEffects(b.effects),
            a.timelineStart,
            a.speed,
            b.timelineStart,
            b.speed,
            a.speedKeyframes,
            a.mediaDuration,
            b.speedKeyframes,
            b.mediaDuration,
            a.mediaReference.url,
            b.mediaReference.url};
}

} // namespace

VideoTrackBuildResult buildVideoTrackWithTransitions(const std::vector<Clip>& clips, Composition& composition,
                                                     bool includeAudio, BlendMode blendMode,
                                                     int64_t trackOrder, const BuildMedia& media) {
    VideoTrackBuildResult result;
    CompositionTrack* video[2] = {composition.addTrack(TrackMediaType::video),
                                  composition.addTrack(TrackMediaType::video)};
    CompositionTrack* audio[2] = {nullptr, nullptr};
    if (includeAudio) {
        audio[0] = composition.addTrack(TrackMediaType::audio);
        audio[1] = composition.addTrack(TrackMediaType::audio);
    }
    for (CompositionTrack* track : video)
        if (track) result.allVideoTrackIDs.push_back(track->trackID());

    const size_t n = clips.size();
    for (size_t i = 0; i < n; ++i) {
        const Clip& clip = clips[i];
        CompositionTrack* videoTrack = video[i % 2];
        CompositionTrack* audioTrack = audio[i % 2];
        const bool hasLeadIn = clip.inTransition && i >= 1;

        Extension extension;
        if (hasLeadIn) leadIn(clip, clip.inTransition->duration * 0.5, extension);
        if (i + 1 < n && clips[i + 1].inTransition)
            tail(clip, clips[i + 1].inTransition->duration * 0.5, extension);
        const double mediaStart = clip.mediaStart - extension.mediaLeadIn;
        const double mediaLength = clip.mediaDuration + extension.mediaLeadIn + extension.mediaTail;
        const MediaTime insertAt = MediaTime::fromSeconds(clip.timelineStart - extension.timelineLeadIn);

        // The transition's entries come first and stay even when this clip's media fails.
        if (hasLeadIn) {
            CompositionTrack* trackA = video[(i - 1) % 2];
            if (trackA && videoTrack) {
                result.transitionEntries.push_back(transitionEntry(clips[i - 1], clip, *clip.inTransition,
                                                                   trackA->trackID(), videoTrack->trackID()));
                CompositionTrack* audioA = audio[(i - 1) % 2];
                if (includeAudio && audioA && audioTrack)
                    result.crossfadeEntries.push_back({audioA->trackID(), audioTrack->trackID(),
                                                       result.transitionEntries.back().timeRange, false});
            }
        }

        if (clip.mediaReference.mediaType == MediaType::image) {
            const double length = mediaLength / divisibleSpeed(clip.speed);
            if (!videoTrack) continue;
            placeStill(clip, {insertAt, MediaTime::fromSeconds(length)}, *videoTrack, blendMode, trackOrder,
                       result);
            continue;
        }

        const bool withAudio = includeAudio && !clip.audioDetached;
        TimeRange source;
        auto loaded = loadClipMedia(clip, media, true, withAudio, [&](double assetDuration) {
            source = clampedSourceRange(mediaStart, mediaLength, assetDuration);
            return source.duration.seconds() > 0;
        });
        if (!loaded) continue;
        std::vector<ReceivingPair> pairs{{loaded->video, videoTrack}};
        if (withAudio) pairs.push_back({loaded->audio, audioTrack});

        double placed = 0;
        if (!clip.hasSpeedKeyframes()) {
            if (!insertIntoPairs(source, insertAt, pairs)) continue;
            if (clip.speed == 1.0) {
                placed = mediaLength;
            } else {
                placed = source.duration.seconds() / divisibleSpeed(clip.speed);
                scaleOnPairs({insertAt, source.duration}, MediaTime::fromSeconds(placed), pairs);
            }
        } else {
            const Clip pieces = rebased(clip, mediaStart, mediaLength, extension.mediaLeadIn);
            const std::vector<SpeedSegment> segments = speedSegments(pieces);
            if (!segments.empty()) {
                auto end = insertSpeedSegments(segments, mediaStart, loaded->assetDuration, insertAt, pairs);
                if (!end) continue;
                placed = end.value().seconds() - insertAt.seconds();
            }
        }
        if (!videoTrack) continue;

        recordPlaced(clip, {insertAt, MediaTime::fromSeconds(placed)}, *videoTrack, blendMode, trackOrder,
                     loaded->video, result);
    }

    if (includeAudio) {
        for (size_t parity = 0; parity < 2; ++parity) {
            if (!audio[parity]) continue;
            std::vector<Clip> onTrack;
            for (size_t i = parity; i < n; i += 2)
                onTrack.push_back(clips[i]);
            result.volumeEntries.push_back({audio[parity]->trackID(), std::move(onTrack), false});
        }
    }
    return result;
}

} // namespace cutova
