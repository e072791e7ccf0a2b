// TimelineViewModel: a clip's speed and volume, their keyframes and automation, and the gestures
// of the speed slider, the speed curve and the volume line.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipSpeedAndVolume.h"

namespace cutova {

void TimelineViewModel::changeSpeed(const Uuid& clipID, double speed) {
    commitClipChange(QStringLiteral("Change Speed"), clipID,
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
    applyClipChangeLive(
        clipID, [&](Clip& clip) { return cutova::changeSpeed(clip, speed); }, Refresh::saveOnly);
}

void TimelineViewModel::addSpeedKeyframe(const Uuid& clipID, bool recordUndo, double time, double speed) {
    const auto add = [&](Clip& clip) -> ChangeResult {
        const auto added = cutova::addSpeedKeyframe(clip, time, speed);
        if (!added) return refuse(added.error());
        return {};
    };
    if (recordUndo)
        commitClipChange(QStringLiteral("Add Speed Keyframe"), clipID, add);
    else
        applyClipChangeLive(clipID, add, Refresh::rebuild);
}

void TimelineViewModel::addSpeedAutomation(const Uuid& clipID, double time, double speed) {
    commitClipChange(QStringLiteral("Add Speed Automation"), clipID, [&](Clip& clip) -> ChangeResult {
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
    applyClipChangeLive(
        clipID, [&](Clip& clip) { return cutova::moveSpeedKeyframe(clip, keyframeID, time, speed); },
        Refresh::saveOnly);
}

void TimelineViewModel::deleteSpeedKeyframe(const Uuid& clipID, const Uuid& keyframeID) {
    commitClipChange(QStringLiteral("Delete Speed Keyframe"), clipID,
                     [&](Clip& clip) { return cutova::deleteSpeedKeyframe(clip, keyframeID); });
}

void TimelineViewModel::clearSpeedKeyframes(const Uuid& clipID) {
    commitClipChange(QStringLiteral("Clear Speed Keyframes"), clipID,
                     [](Clip& clip) { return cutova::clearSpeedKeyframes(clip); });
}

void TimelineViewModel::setSpeedKeyframeEasing(const Uuid& clipID, const Uuid& keyframeID,
                                               EasingMode easing) {
    commitClipChange(QStringLiteral("Change Keyframe Easing"), clipID,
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
