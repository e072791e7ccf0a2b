// One span of one media file on a video or audio track, and clip timing: the arithmetic that
// turns the clip's media range into timeline seconds and back, for editing, layout, composition
// and rendering alike. Plain value owned by its track; copies are independent.
//
// Time domains (all seconds as doubles):
//   timeline time     seconds on the project timeline; the clip spans timelineStart...timelineEnd()
//   media time        seconds in the media file; the clip plays mediaStart...mediaStart + mediaDuration
//   media offset      media time - mediaStart (speed and volume keyframe times are media offsets)
//   timeline offset   timeline time - timelineStart
//
// The timing functions are pure, allocate nothing for up to 32 speed keyframes, and run on the
// main thread and on the compositor's rendering threads alike.
#pragma once

#include "foundation/Json.h"
#include "model/BeatMarker.h"
#include "model/Effect.h"
#include "model/Keyframe.h"
#include "model/MediaReference.h"
#include "model/TimelineColor.h"
#include "model/Transition.h"

#include <optional>
#include <vector>

namespace cutova {

// Seconds of overlap that count as two clips of a track touching rather than covering each other.
inline constexpr double overlapTolerance = 0.001;

struct Clip {
    Uuid id;
    MediaReference mediaReference; // a full copy of the reference of the file the clip plays
    double timelineStart = 0;
    double mediaStart = 0;
    double mediaDuration = 0; // media seconds, before any speed change
    std::vector<Effect> effects; // applied in list order
    double speed = 1;            // constant speed, used while speedKeyframes is empty
    double volume = 1;
    std::vector<VolumeKeyframe> volumeKeyframes;
    std::vector<SpeedKeyframe> speedKeyframes; // when not empty, replaces `speed`
    // Timeline seconds by which this clip's speed changes pushed the later clips of its track to
    // make room; a speed change that shortens the clip pulls them back by up to this much. Written
    // only when not 0.
    double speedPush = 0;
    bool audioDetached = false;
    bool isAudioMuted = false;
    std::optional<Transition> inTransition; // the transition leading into this clip
    std::optional<Uuid> groupID;            // clips sharing a group id are selected together
    std::optional<QString> label;
    std::optional<TimelineColor> color;
    std::vector<BeatMarker> beatMarkers; // at absolute media times of the file

    Clip() = default;
    // A clip of the whole file at a timeline position, with a fresh id, speed and volume 1 and
    // nothing else set.
    Clip(MediaReference mediaReference, double timelineStart);

    // --- Timing. Every query sorts its own copy of the speed keyframes by time (the stored list
    // keeps its order; equal times keep their stored order). A speed that is not positive, which
    // only code can set, counts as the nearest allowed speed (0.25; NaN counts as 4), so no query
    // divides by zero or returns NaN for it.

    // Length on the timeline: mediaDuration / speed, or the integral of 1/speed with keyframes.
    double timelineDuration() const;
    // The integral of 1/speed over the media range: media before the first keyframe plays at its
    // speed, media after the last at the last one's speed, linear segments exactly, eased ones by
    // Simpson's rule refined until it converges, so the pieces of a segment add up to the whole.
    // Only the media counts: a keyframe segment's stretch past mediaDuration adds nothing.
    //   keyframes 0 s (1x, linear), 4 s (2x) on 10 s of media: 4 ln 2 + 6 / 2 = 5.772588722239782
    double speedRampedDuration() const;
    double timelineEnd() const;

    // The playback speed at a media offset: the nearest keyframe's speed outside the keyframes,
    // eased interpolation between them.
    double speedAtMediaOffset(double mediaOffset) const;
    // The timeline offset at which a media offset plays. timelineStart + timelineOffset(m - mediaStart)
    // is the timeline time of media time m.
    double timelineOffset(double mediaOffset) const;
    // The inverse, by 50 halvings of 0...mediaDuration; offsets outside the clip converge to 0 or
    // to mediaDuration. mediaStart + mediaOffset(t - timelineStart) is the media time shown at t.
    double mediaOffset(double timelineOffset) const;

    bool hasVolumeKeyframes() const { return !volumeKeyframes.empty(); }
    bool hasSpeedKeyframes() const { return !speedKeyframes.empty(); }
    bool hasBeatMarkers() const { return !beatMarkers.empty(); }
    // Beats in mediaStart (included) ... mediaStart + mediaDuration (excluded), in stored order.
    std::vector<BeatMarker> visibleBeatMarkers() const;
    bool isGrouped() const { return groupID.has_value(); }
    // The label when there is one, else the file name.
    QString displayName() const;

    bool operator==(const Clip&) const = default;
};

// Decoding is tolerant: keys after "effects" take defaults when missing or null, and speed (the
// clip's and every speed keyframe's) and volume are clamped into 0.25...4 and 0...2.
JsonValue toJson(const Clip& c);
void fromJson(const JsonNode& node, Clip& out);

} // namespace cutova
