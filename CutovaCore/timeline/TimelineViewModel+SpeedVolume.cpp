// TimelineViewModel: a clip's speed and volume, their keyframes and automation, and the gestures
// of the speed slider, the speed curve and the volume line.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipSpeedAndVolume.h"

#include <algorithm>

namespace cutova {

namespace {

// Overlaps this small are left alone, as the overlap resolution leaves them.
constexpr double kOverlapTolerance = 0.001;

// A clip that a new speed or speed curve makes run over the next clip of its track pushes that
// clip and every one after it on the track later by the overlap, keeping the gaps between them:
// a speed change never covers another clip, so the track plays and exports exactly as the lane
// shows it. The clip keeps count of how far it pushed them; when a later change shortens it, they
// come back by what it gives up, never by more than it pushed, so a gap the user made stays:
//
//   before: |--A--|--B--|          A slowed to 0.5x: B pushed 5 s (A.speedPush 5)
//   after:  |-----A-----|--B--|
//   then:   |A|   |--B--|          A at 3x: B comes back the 5 s it was pushed, and no further
void keepRoomAfter(Timeline& timeline, const Uuid& clipID, double endBefore) {
    const auto location = locateClip(clipID, timeline);
    if (!location) return;
    Track& track = trackAt(timeline, TrackLocation{location->trackIndex, location->isAudio});
    const Clip& changed = std::as_const(track.clips)[location->clipIndex];
    const double start = changed.timelineStart, end = changed.timelineEnd();
    std::optional<double> nextStart;
    for (const Clip& clip : std::as_const(track.clips))
        if (clip.id != clipID && clip.timelineStart > start)
            nextStart = std::min(nextStart.value_or(clip.timelineStart), clip.timelineStart);
    if (!nextStart) return;
    double shift = 0;
    if (end - *nextStart > kOverlapTolerance)
        shift = end - *nextStart;
    else if (endBefore - end > kOverlapTolerance && changed.speedPush > 0)
        shift = -std::min({changed.speedPush, endBefore - end, std::max(0.0, *nextStart - end)});
    if (shift == 0) return;
    track.clips[location->clipIndex].speedPush = std::max(0.0, changed.speedPush + shift);
    for (std::size_t i = 0; i < track.clips.size(); ++i) {
        const Clip& clip = std::as_const(track.clips)[i];
        if (clip.id != clipID && clip.timelineStart > start) track.clips[i].timelineStart += shift;
    }
}

// The end of the clip with the id before an edit; none when it is not there.
std::optional<double> clipEnd(const Project& project, const Uuid& clipID) {
    const Clip* clip = project.timeline.findClip(clipID);
    return clip ? std::optional<double>(clip->timelineEnd()) : std::nullopt;
}

} // namespace

bool TimelineViewModel::commitSpeedChange(const QString& actionName, const Uuid& clipID,
                                          const ClipChangeFunction& change) {
    if (!mayEditClip(clipID)) return false;
    return commit(actionName, [&, id = clipID](Project&& p) -> EditResult<Project> {
        const auto endBefore = clipEnd(p, id);
        auto changed = changeClip(std::move(p), id, change);
        if (changed && endBefore) keepRoomAfter(changed.value().timeline, id, *endBefore);
        return changed;
    });
}

bool TimelineViewModel::applySpeedChangeLive(const Uuid& clipID, const ClipChangeFunction& change,
                                             Refresh refresh) {
    if (!mayEditClip(clipID)) return false;
    return applyLive(
        [&, id = clipID](Project&& p) -> EditResult<Project> {
            const auto endBefore = clipEnd(p, id);
            auto changed = changeClip(std::move(p), id, change);
            if (changed && endBefore) keepRoomAfter(changed.value().timeline, id, *endBefore);
            return changed;
        },
        refresh);
}

void TimelineViewModel::changeSpeed(const Uuid& clipID, double speed) {
    commitSpeedChange(QStringLiteral("Change Speed"), clipID,
                     [&](Clip& clip) { return cutova::changeSpeed(clip, speed); });
}

bool TimelineViewModel::beginSpeedChange(const Uuid& clipID) {
    if (!appState_) return false;
    if (!project()) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return false;
    }
    return beginClipGesture(QStringLiteral("Change Speed"), clipID);
}

void TimelineViewModel::setClipSpeedLive(const Uuid& clipID, double speed) {
    applySpeedChangeLive(
        clipID, [&](Clip& clip) { return cutova::changeSpeed(clip, speed); }, Refresh::saveOnly);
}

void TimelineViewModel::addSpeedKeyframe(const Uuid& clipID, bool recordUndo, double time, double speed) {
    const auto add = [&](Clip& clip) -> ChangeResult {
        const auto added = cutova::addSpeedKeyframe(clip, time, speed);
        if (!added) return refuse(added.error());
        return {};
    };
    if (recordUndo)
        commitSpeedChange(QStringLiteral("Add Speed Keyframe"), clipID, add);
    else
        applySpeedChangeLive(clipID, add, Refresh::rebuild);
}

void TimelineViewModel::addSpeedAutomation(const Uuid& clipID, double time, double speed) {
    commitSpeedChange(QStringLiteral("Add Speed Automation"), clipID, [&](Clip& clip) -> ChangeResult {
        const auto added = cutova::addSpeedAutomation(clip, time, speed);
        if (!added) return refuse(added.error());
        return {};
    });
}

bool TimelineViewModel::beginSpeedKeyframeDrag(const Uuid& clipID) {
    return beginClipGesture(QStringLiteral("Adjust Speed Keyframe"), clipID);
}

void TimelineViewModel::moveSpeedKeyframe(const Uuid& clipID, const Uuid& keyframeID,
                                          std::optional<double> time, std::optional<double> speed) {
    applySpeedChangeLive(
        clipID, [&](Clip& clip) { return cutova::moveSpeedKeyframe(clip, keyframeID, time, speed); },
        Refresh::saveOnly);
}

void TimelineViewModel::deleteSpeedKeyframe(const Uuid& clipID, const Uuid& keyframeID) {
    commitSpeedChange(QStringLiteral("Delete Speed Keyframe"), clipID,
                     [&](Clip& clip) { return cutova::deleteSpeedKeyframe(clip, keyframeID); });
}

void TimelineViewModel::clearSpeedKeyframes(const Uuid& clipID) {
    commitSpeedChange(QStringLiteral("Clear Speed Keyframes"), clipID,
                     [](Clip& clip) { return cutova::clearSpeedKeyframes(clip); });
}

void TimelineViewModel::setSpeedKeyframeEasing(const Uuid& clipID, const Uuid& keyframeID,
                                               EasingMode easing) {
    commitSpeedChange(QStringLiteral("Change Keyframe Easing"), clipID,
                     [&](Clip& clip) { return cutova::setSpeedKeyframeEasing(clip, keyframeID, easing); });
}

bool TimelineViewModel::beginVolumeChange(const Uuid& clipID) {
    return beginClipGesture(QStringLiteral("Change Volume"), clipID);
}

void TimelineViewModel::setClipVolumeLive(const Uuid& clipID, double volume) {
    applyClipChangeLive(
        clipID, [&](Clip& clip) { return setVolume(clip, volume); }, Refresh::saveOnly);
}

std::optional<Uuid> TimelineViewModel::addVolumeKeyframe(const Uuid& clipID, bool recordUndo, double time,
                                                         double volume) {
    std::optional<Uuid> added;
    const auto add = [&](Clip& clip) -> ChangeResult {
        const auto id = cutova::addVolumeKeyframe(clip, time, volume);
        if (!id) return refuse(id.error());
        added = id.value();
        return {};
    };
    const bool stored = recordUndo ? commitClipChange(QStringLiteral("Add Volume Keyframe"), clipID, add)
                                   : applyClipChangeLive(clipID, add, Refresh::rebuild);
    return stored ? added : std::nullopt;
}

std::optional<Uuid> TimelineViewModel::addVolumeAutomation(const Uuid& clipID, double time, double volume) {
    std::optional<Uuid> middle;
    const bool stored =
        commitClipChange(QStringLiteral("Add Volume Automation"), clipID, [&](Clip& clip) -> ChangeResult {
            const auto id = cutova::addVolumeAutomation(clip, time, volume);
            if (!id) return refuse(id.error());
            middle = id.value();
            return {};
        });
    return stored ? middle : std::nullopt;
}

bool TimelineViewModel::beginVolumeKeyframeDrag(const Uuid& clipID) {
    return beginClipGesture(QStringLiteral("Adjust Keyframe"), clipID);
}

void TimelineViewModel::moveVolumeKeyframe(const Uuid& clipID, const Uuid& keyframeID,
                                           std::optional<double> time, std::optional<double> volume) {
    applyClipChangeLive(
        clipID, [&](Clip& clip) { return cutova::moveVolumeKeyframe(clip, keyframeID, time, volume); },
        Refresh::saveOnly);
}

void TimelineViewModel::deleteVolumeKeyframe(const Uuid& clipID, const Uuid& keyframeID) {
    commitClipChange(QStringLiteral("Delete Volume Keyframe"), clipID,
                     [&](Clip& clip) { return cutova::deleteVolumeKeyframe(clip, keyframeID); });
}

void TimelineViewModel::clearVolumeKeyframes(const Uuid& clipID) {
    commitClipChange(QStringLiteral("Clear Volume Keyframes"), clipID,
                     [](Clip& clip) { return cutova::clearVolumeKeyframes(clip); });
}

void TimelineViewModel::setVolumeKeyframeEasing(const Uuid& clipID, const Uuid& keyframeID,
                                                EasingMode easing) {
    commitClipChange(QStringLiteral("Change Keyframe Easing"), clipID,
                     [&](Clip& clip) { return cutova::setVolumeKeyframeEasing(clip, keyframeID, easing); });
}

} // namespace cutova
