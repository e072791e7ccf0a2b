/*
 * Edge trims turn a timeline distance into a media distance through the clip's speed curve, limit
 * it by the media available and the shortest clip allowed, and then write the new range. Keyframes
 * are adapted last, against the new duration: a leading trim re-times them, a trailing one only
 * cuts off the end. Both edges act on the first unlocked track holding the clip and return false
 * if there is none.
 */
#include "timeline/ClipTrimming.h"

#include "timeline/ClipChange.h"
#include "timeline/ClipMediaMapping.h"

#include <algorithm>
#include <utility>

namespace cutova {

namespace {

// A copy on a locked track does not end the search; later tracks are still tried. The pointer goes
// into the track's list and holds only until that list changes.
Clip* findUnlocked(std::vector<Track>& tracks, const Uuid& clipID) {
    // Looked for without writing, then taken for writing through its list, which then counts
    // only this clip as changed.
    for (Track& track : tracks) {
        if (track.isLocked) continue;
        if (const auto i = std::as_const(track.clips).firstPositionOf(clipID)) return &track.clips[*i];
    }
    return nullptr;
}

// Shifts a speed or volume list; fewer than two survivors describe no curve and are dropped.
template <class Keyframe>
void rebaseCurve(std::vector<Keyframe>& keys, double mediaDelta, double newDuration) {
    if (keys.empty()) return;
    std::vector<Keyframe> kept;
    // Keys at 1, 4 and 9 with a delta of 3 and a new duration of 7 become -2, 1 and 6, and the
    // first is dropped. A negative delta, from extending the head, moves keys later instead.
    for (Keyframe k : keys) {
        k.time -= mediaDelta;
        if (k.time >= 0 && k.time <= newDuration) kept.push_back(k);
    }
    sortByTime(kept);
    if (kept.size() < 2) kept.clear();
    keys = std::move(kept);
}

template <class Keyframe> void cropCurve(std::vector<Keyframe>& keys, double newDuration) {
    if (keys.empty()) return;
    std::erase_if(keys, [newDuration](const Keyframe& k) { return !(k.time <= newDuration); });
    if (keys.size() < 2) keys.clear();
}

} // namespace

// Pixels divided by pixels per second: 120 pixels of travel at 60 per second give 2 s.
double trimDeltaSeconds(double travel, double zoom) {
    return travel / geometry::pixelsPerSecond(zoom);
}

bool trimLeadingEdge(std::vector<Track>& tracks, const Uuid& clipID, double delta) {
    Clip* found = findUnlocked(tracks, clipID);
    if (!found) return false;
    Clip& clip = *found;
    // The furthest the head may go left: back to the start of the source media, or a fixed
    // allowance for an image.
    const double lower =
        clip.mediaReference.mediaType == MediaType::image ? -imageTrimExtension : -clip.mediaStart;
    const double upper = clip.mediaDuration - geometry::minClipDuration;

    const double wanted = mediaOffsetForTimelineOffset(clip, delta);
    double media = std::max(lower, std::min(wanted, upper));
    // An unlimited trim keeps the exact delta, with no rounding from mapping there and back.
    // Otherwise the timeline shift is derived from the limited media: at constant speed 2 with
    // mediaStart 3, a delta of -2 wants -4 of media, gets -3, and so shifts by -1.5.
    double applied = media == wanted ? delta : timelineOffsetForMediaOffset(clip, media);
    // The start may not pass 0, so the shift is cut to reach it exactly and the media is worked
    // out again to match. This must happen before the fields below change, as the mapping reads
    // the clip.
    if (clip.timelineStart + applied < 0) {
        applied = -clip.timelineStart;
        media = mediaOffsetForTimelineOffset(clip, applied);
    }

    clip.timelineStart += applied;
    clip.mediaStart += media;
    clip.mediaDuration -= media;
    rebaseKeyframesAfterLeadingTrim(clip, media, clip.mediaDuration);
    return true;
}

bool trimTrailingEdge(std::vector<Track>& tracks, const Uuid& clipID, double delta) {
    Clip* found = findUnlocked(tracks, clipID);
    if (!found) return false;
    Clip& clip = *found;
    // For anything but an image, the tail can grow by what the source has left: duration 20,
    // mediaStart 10 and mediaDuration 8 leave 2.
    const double upper = clip.mediaReference.mediaType == MediaType::image
                             ? imageTrimExtension
                             : clip.mediaReference.duration - clip.mediaStart - clip.mediaDuration;
    const double lower = geometry::minClipDuration - clip.mediaDuration;
    const double media = std::max(lower, std::min(mediaDeltaAtTail(clip, delta), upper));
    clip.mediaDuration += media;
    cropKeyframesAfterTrailingTrim(clip, clip.mediaDuration);
    return true;
}

void rebaseKeyframesAfterLeadingTrim(Clip& clip, double mediaDelta, double newDuration) {
    // The speed curve is cut through, not filtered: dropping the keyframes of a cut segment would
    // change how the rest plays and so move the far edge. Media added before the old in point
    // plays at the speed the curve had there.
    if (clip.hasSpeedKeyframes()) {
        // With a delta of -2 and a new duration of 12, the old curve is taken from 0 to 10 and its
        // keys move 2 later. With a positive delta the stretch starts at the cut and the extra
        // shift is 0.
        const double from = std::max(mediaDelta, 0.0);
        auto keys = speedKeyframesBetween(clip, from, mediaDelta + newDuration);
        for (SpeedKeyframe& k : keys)
            k.time += from - mediaDelta;
        clip.speedKeyframes = std::move(keys);
    }
    rebaseCurve(clip.volumeKeyframes, mediaDelta, newDuration);
    for (Effect& effect : clip.effects) {
        for (auto it = effect.keyframes.begin(); it != effect.keyframes.end();) {
            // Unlike the volume curve, a single surviving keyframe is kept here; a property is
            // erased only when none is left. Survivors are rebuilt with linear easing.
            std::vector<PropertyKeyframe> kept;
            for (const PropertyKeyframe& k : it->second) {
                const double time = k.time - mediaDelta;
                if (time >= 0 && time <= newDuration) kept.emplace_back(time, k.value, EasingMode::linear);
            }
            sortByTime(kept);
            if (kept.empty()) {
                it = effect.keyframes.erase(it);
            } else {
                it->second = std::move(kept);
                ++it;
            }
        }
    }
}

void cropKeyframesAfterTrailingTrim(Clip& clip, double newDuration) {
    clip.speedKeyframes = speedKeyframesBetween(clip, 0, newDuration);
    cropCurve(clip.volumeKeyframes, newDuration);
    for (Effect& effect : clip.effects) {
        for (auto it = effect.keyframes.begin(); it != effect.keyframes.end();) {
            // The clip's start does not move in a trailing trim, so the surviving keyframes keep
            // their times and easing.
            std::erase_if(it->second,
                          [newDuration](const PropertyKeyframe& k) { return !(k.time <= newDuration); });
            if (it->second.empty())
                it = effect.keyframes.erase(it);
            else
                ++it;
        }
    }
}

// Applies the media shift as given, without limits, and leaves timelineStart alone, so the caller
// has to choose a valid shift and place the clip.
void trimClipHead(Clip& clip, double mediaShift) {
    clip.mediaStart += mediaShift;
    clip.mediaDuration -= mediaShift;
    rebaseKeyframesAfterLeadingTrim(clip, mediaShift, clip.mediaDuration);
}

} // namespace cutova
