// The transition video builder: clips on alternating composition tracks, overlapping around each
// transition.
#include "composition/ClipMedia.h"
#include "composition/EffectEntries.h"
#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"
#include "timeline/ClipMediaMapping.h"

#include <algorithm>
#include <limits>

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

// Half of each clip's in-transition as the clips allow it (0 for the first clip and for clips
// without one). The halves either side of a clip must fit in its timeline length, or the next
// clip on the same composition track would start inside this one's neighbour: a clip holding
// more than its length in halves gives each of them its share, and a transition takes the
// smaller share of its two clips. The first clip has only its out-half, the last only its in-half.
//
//   before: |--clip 1--|c2|--clip 3--|   two 1 s dissolves either side of a 0.6 s clip 2
//   after:  halves of 0.3 s: clip 1's tail ends where clip 3's lead-in starts
std::vector<double> allowedHalves(const std::vector<Clip>& clips) {
    const size_t n = clips.size();
    std::vector<double> half(n, 0.0);
    for (size_t i = 1; i < n; ++i)
        if (clips[i].inTransition) half[i] = std::max(clips[i].inTransition->duration * 0.5, 0.0);
    std::vector<double> share(n, 1.0);
    for (size_t i = 0; i < n; ++i) {
        const double held = half[i] + (i + 1 < n ? half[i + 1] : 0.0);
        const double length = std::max(clips[i].timelineDuration(), 0.0);
        if (held > length) share[i] = length / held;
    }
    for (size_t i = 1; i < n; ++i)
        half[i] *= std::min(share[i - 1], share[i]);
    return half;
}

TransitionTimeRangeEntry transitionEntry(const Clip& a, const Clip& b, const Transition& transition,
                                         double duration, int32_t trackA, int32_t trackB) {
    const double start = a.timelineStart + a.timelineDuration() - duration * 0.5;
    // Both ends rounded to the tick, so transitions limited to touch do touch, not overlap by one.
    const MediaTime from = MediaTime::fromSeconds(start);
    return {TimeRange(from, MediaTime::fromSeconds(start + duration) - from),
            transition.type,
            trackA,
            trackB,
            duration,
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
            b.mediaReference.url,
            a.mediaStart,
            b.mediaStart};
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
    const std::vector<double> half = allowedHalves(clips);
    // Each clip's extensions first: a clip goes no further than the next clip on its track starts.
    std::vector<Extension> extensions(n);
    std::vector<MediaTime> insertAt(n);
    for (size_t i = 0; i < n; ++i) {
        if (half[i] > 0) leadIn(clips[i], half[i], extensions[i]);
        if (i + 1 < n && half[i + 1] > 0) tail(clips[i], half[i + 1], extensions[i]);
        insertAt[i] = MediaTime::fromSeconds(clips[i].timelineStart - extensions[i].timelineLeadIn);
    }

    for (size_t i = 0; i < n; ++i) {
        const Clip& clip = clips[i];
        CompositionTrack* videoTrack = video[i % 2];
        CompositionTrack* audioTrack = audio[i % 2];
        const bool hasLeadIn = clip.inTransition && i >= 1;
        const Extension& extension = extensions[i];
        const double room =
            i + 2 < n ? (insertAt[i + 2] - insertAt[i]).seconds() : std::numeric_limits<double>::infinity();
        const Clip pieces = clipWithin(
            rebased(clip, clip.mediaStart - extension.mediaLeadIn,
                    clip.mediaDuration + extension.mediaLeadIn + extension.mediaTail, extension.mediaLeadIn),
            room);
        const double mediaStart = pieces.mediaStart;
        const double mediaLength = pieces.mediaDuration;

        // The transition's entries come first and stay even when this clip's media fails.
        if (hasLeadIn) {
            CompositionTrack* trackA = video[(i - 1) % 2];
            if (trackA && videoTrack) {
                result.transitionEntries.push_back(transitionEntry(clips[i - 1], clip, *clip.inTransition,
                                                                   half[i] * 2, trackA->trackID(),
                                                                   videoTrack->trackID()));
                CompositionTrack* audioA = audio[(i - 1) % 2];
                if (includeAudio && audioA && audioTrack)
                    result.crossfadeEntries.push_back({audioA->trackID(), audioTrack->trackID(),
                                                       result.transitionEntries.back().timeRange, false});
            }
        }

        if (clip.mediaReference.mediaType == MediaType::image) {
            const double length = std::min(mediaLength / divisibleSpeed(clip.speed), room);
            if (!videoTrack) continue;
            placeStill(clip, {insertAt[i], MediaTime::fromSeconds(length)}, *videoTrack, blendMode,
                       trackOrder, result);
            continue;
        }

        const bool withAudio = includeAudio && !clip.audioDetached;
        TimeRange source;
        auto loaded = loadClipMedia(clip, media, true, withAudio, [&](double assetDuration) {
            source = clampedSourceRange(mediaStart, mediaLength, assetDuration);
            return source.duration.seconds() > 0;
        });
        if (!loaded) continue;
        // Built by push_back after reserve: GCC 12 reads the initializer-list form as writing past
        // a one-element array (-Warray-bounds).
        std::vector<ReceivingPair> pairs;
        pairs.reserve(2);
        pairs.push_back({loaded->video, videoTrack});
        if (withAudio) pairs.push_back({loaded->audio, audioTrack});

        double placed = 0;
        if (!clip.hasSpeedKeyframes()) {
            if (!insertIntoPairs(source, insertAt[i], pairs)) continue;
            if (clip.speed == 1.0) {
                placed = mediaLength;
            } else {
                placed = source.duration.seconds() / divisibleSpeed(clip.speed);
                scaleOnPairs({insertAt[i], source.duration}, MediaTime::fromSeconds(placed), pairs);
            }
        } else {
            const std::vector<SpeedSegment> segments =
                speedSegments(pieces, loaded->assetDuration - pieces.mediaStart);
            if (!segments.empty()) {
                auto end = insertSpeedSegments(pieces, segments, loaded->assetDuration, insertAt[i], pairs);
                if (!end) continue;
                placed = end.value().seconds() - insertAt[i].seconds();
            }
        }
        if (!videoTrack) continue;

        recordPlaced(clip, {insertAt[i], MediaTime::fromSeconds(placed)}, *videoTrack, blendMode, trackOrder,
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
