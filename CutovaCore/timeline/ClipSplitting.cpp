#include "timeline/ClipSplitting.h"

#include "timeline/ClipMediaMapping.h"
#include "timeline/KeyframeInterpolation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cutova {

namespace {

// A cut found by bisection through a speed ramp lands within rounding of a keyframe the user
// aimed at; within this distance the cut is taken to be exactly on the keyframe, so the keyframe
// is shared by both parts instead of gaining a near-duplicate beside it.
constexpr double kOnKeyframeTolerance = 1e-9;

template <class Keyframe> void snapToKeyframes(double& mediaOffset, const std::vector<Keyframe>& keys) {
    for (const Keyframe& k : keys) {
        if (std::fabs(k.time - mediaOffset) < kOnKeyframeTolerance) {
            mediaOffset = k.time;
            return;
        }
    }
}

double mediaOffsetOfCut(const Clip& clip, double offset) {
    if (!clip.hasSpeedKeyframes()) return offset * clip.speed;
    double m = mediaOffsetForTimelineOffset(clip, offset);
    snapToKeyframes(m, clip.speedKeyframes);
    snapToKeyframes(m, clip.volumeKeyframes);
    return m;
}

// Divides one keyframe list at media offset m. The first part keeps the keyframes up to m as they
// are; the second gets those from m on, re-timed to its own start by `rebuild`. A keyframe exactly
// at m goes to both. With `addBoundary`, both sides gain a keyframe at the cut unless one is
// already there, so both curves end and begin where the whole curve was at the cut.
template <class Keyframe, class Rebuild, class Boundary>
void divideKeyframes(const std::vector<Keyframe>& whole, double m, std::vector<Keyframe>& first,
                     std::vector<Keyframe>& second, Rebuild rebuild, bool addBoundary, double boundary,
                     Boundary makeBoundary) {
    first.clear();
    second.clear();
    for (const Keyframe& k : whole) {
        if (k.time <= m) first.push_back(k);
        if (k.time >= m) second.push_back(rebuild(k));
    }
    if (!addBoundary) return;
    if (first.empty() || first.back().time != m) first.push_back(makeBoundary(m, boundary));
    if (second.empty() || second.front().time != 0)
        second.insert(second.begin(), makeBoundary(0.0, boundary));
}

// Each part takes its stretch of the speed curve, so both play as the whole did; the second part's
// keyframes are its own (new ids).
void divideSpeedKeyframes(const Clip& whole, double m, Clip& first, Clip& second) {
    if (!whole.hasSpeedKeyframes()) return;
    first.speedKeyframes = speedKeyframesBetween(whole, 0, m);
    second.speedKeyframes = speedKeyframesBetween(whole, m, whole.mediaDuration);
    for (SpeedKeyframe& k : second.speedKeyframes)
        k.id = makeUuid();
}

void divideVolumeKeyframes(const Clip& whole, double m, Clip& first, Clip& second) {
    if (!whole.hasVolumeKeyframes()) return;
    const double boundary = interpolatedVolume(whole.volumeKeyframes, m);
    divideKeyframes(
        whole.volumeKeyframes, m, first.volumeKeyframes, second.volumeKeyframes,
        [m](const VolumeKeyframe& k) { return carriedVolumeKeyframe(k.time - m, k.volume, EasingMode::linear); },
        true, boundary, [](double t, double v) { return carriedVolumeKeyframe(t, v, EasingMode::linear); });
}

void divideEffectKeyframes(const Clip& whole, double m, Clip& first, Clip& second) {
    for (size_t i = 0; i < whole.effects.size(); ++i) {
        for (const auto& [name, keys] : whole.effects[i].keyframes) {
            if (keys.empty()) continue;
            // A single keyframe is a constant: it goes to the side(s) it lies on and needs no
            // boundary to keep its shape.
            const bool addBoundary = keys.size() >= 2;
            const double boundary = addBoundary ? interpolatedValue(keys, m) : 0.0;
            divideKeyframes(
                keys, m, first.effects[i].keyframes[name], second.effects[i].keyframes[name],
                [m](const PropertyKeyframe& k) {
                    return PropertyKeyframe(k.time - m, k.value, EasingMode::linear);
                },
                addBoundary, boundary,
                [](double t, double v) { return PropertyKeyframe(t, v, EasingMode::linear); });
        }
    }
}

SplitClipParts makeParts(const Clip& whole, double splitTime, double m) {
    SplitClipParts parts{whole, whole};
    Clip& first = parts.first;
    Clip& second = parts.second;
    first.mediaDuration = m;
    // The clips a speed change pushed follow the second part, which now ends where the whole did.
    first.speedPush = 0;

    second.id = makeUuid();
    second.timelineStart = splitTime;
    second.mediaStart = whole.mediaStart + m;
    second.mediaDuration = whole.mediaDuration - m;
    second.inTransition.reset();
    second.label.reset();
    second.color.reset();
    second.beatMarkers.clear();

    divideSpeedKeyframes(whole, m, first, second);
    divideVolumeKeyframes(whole, m, first, second);
    divideEffectKeyframes(whole, m, first, second);
    return parts;
}

} // namespace

std::optional<SplitClipParts> splitClipCore(std::vector<Track>& tracks, const Uuid& clipID,
                                            double splitTime, double margin) {
    margin = std::max(margin, splitMargin);
    // Looked for and read without writing, so the list counts only the two parts as changed.
    for (Track& track : tracks) {
        if (track.isLocked) continue;
        if (const auto found = std::as_const(track.clips).firstPositionOf(clipID)) {
            const size_t index = *found;
            const Clip& whole = std::as_const(track.clips)[index];
            const double offset = splitTime - whole.timelineStart;
            if (!(offset > margin) || !(offset < whole.timelineDuration() - margin))
                return std::nullopt;
            // Each part must keep some media; a speed curve whose keyframes reach past the media
            // can make the timeline length promise more than the media holds.
            const double m = mediaOffsetOfCut(whole, offset);
            if (!(m > 0) || !(m < whole.mediaDuration)) return std::nullopt;
            SplitClipParts parts = makeParts(whole, splitTime, m);
            track.clips[index] = parts.first;
            track.clips.insert(track.clips.cbegin() + std::ptrdiff_t(index) + 1, parts.second);
            return parts;
        }
    }
    return std::nullopt;
}

} // namespace cutova
