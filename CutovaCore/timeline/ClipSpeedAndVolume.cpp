/*
 * One set of templates does the keyframe work for both speed and volume, and SpeedList or
 * VolumeList tells it which list, value, constant and limits to use. The public keyframe functions
 * only pick the list type and forward, while the two constants are set directly. Checks come
 * before the first write, so a refused call leaves the clip as it was.
 */
#include "timeline/ClipSpeedAndVolume.h"

#include <algorithm>

namespace cutova {

namespace {

// What tells a speed list from a volume list: where the value lives and how it is limited.
struct SpeedList {
    using Keyframe = SpeedKeyframe;
    static std::vector<Keyframe>& keys(Clip& clip) { return clip.speedKeyframes; }
    static double& value(Keyframe& k) { return k.speed; }
    static double& constant(Clip& clip) { return clip.speed; }
    static double clamped(double v) { return clampedSpeed(v); }
};

// Must offer the same member names as SpeedList, because the templates below are compiled against
// either.
struct VolumeList {
    using Keyframe = VolumeKeyframe;
    static std::vector<Keyframe>& keys(Clip& clip) { return clip.volumeKeyframes; }
    static double& value(Keyframe& k) { return k.volume; }
    static double& constant(Clip& clip) { return clip.volume; }
    static double clamped(double v) { return clampedVolume(v); }
};

// Returns the first match, or null when there is none. The pointer goes into the clip's own
// vector, so it stops being reliable once the list is sorted, grown or erased from.
template <class List> typename List::Keyframe* find(Clip& clip, const Uuid& keyframeID) {
    auto& keys = List::keys(clip);
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.id == keyframeID; });
    return key == keys.end() ? nullptr : &*key;
}

template <class List> IDResult addKeyframe(Clip& clip, double time, double value) {
    if (!isFiniteNumber(time) || !isFiniteNumber(value)) return refuse(EditRefusal::invalidValue);
    auto& keys = List::keys(clip);
    keys.emplace_back(time, List::clamped(value), EasingMode::linear); // clamped by the constructor too
    // Read before sorting, while the new keyframe is surely last: added at 2 s to keys at 0 s and
    // 5 s, it ends up in the middle.
    const Uuid id = keys.back().id;
    sortByTime(keys);
    return id;
}

template <class List> IDResult addAutomation(Clip& clip, double time, double value) {
    if (!isFiniteNumber(time) || !isFiniteNumber(value)) return refuse(EditRefusal::invalidValue);
    using Keyframe = typename List::Keyframe;
    // The clip's constant becomes both outer points, so the curve leaves from it and returns to
    // it.
    const double held = List::clamped(List::constant(clip));
    const Keyframe middle(time, List::clamped(value), EasingMode::linear);
    std::vector<Keyframe> keys{Keyframe(0, held, EasingMode::linear), middle,
                               Keyframe(clip.mediaDuration, held, EasingMode::linear)};
    // The requested time is not limited to the media, so the order can differ from the one
    // written: on 10 s of media, a time of 12 sorts behind the end point.
    sortByTime(keys);
    List::keys(clip) = std::move(keys);
    // The list holds a copy of `middle` with the same id, so this id finds the keyframe wherever
    // sorting put it.
    return middle.id;
}

template <class List>
ChangeResult moveKeyframe(Clip& clip, const Uuid& keyframeID, std::optional<double> time,
                          std::optional<double> value) {
    if (!time && !value) return refuse(EditRefusal::unchanged);
    if ((time && !isFiniteNumber(*time)) || (value && !isFiniteNumber(*value)))
        return refuse(EditRefusal::invalidValue);
    auto* key = find<List>(clip, keyframeID);
    if (!key) return refuse(EditRefusal::keyframeNotFound);
    // On 10 s of media a time of 12 becomes 10 and a time of -1 becomes 0.
    if (time) key->time = std::max(0.0, std::min(*time, clip.mediaDuration));
    if (value) List::value(*key) = List::clamped(*value);
    // Sorting comes last because it may put another keyframe where `key` points.
    sortByTime(List::keys(clip));
    return {};
}

template <class List> ChangeResult deleteKeyframe(Clip& clip, const Uuid& keyframeID) {
    // A count of zero erased is how a missing id is noticed. The remaining keyframes stay, even if
    // just one is left.
    if (std::erase_if(List::keys(clip), [&](const auto& k) { return k.id == keyframeID; }) == 0)
        return refuse(EditRefusal::keyframeNotFound);
    return {};
}

template <class List> ChangeResult clearKeyframes(Clip& clip) {
    if (List::keys(clip).empty()) return refuse(EditRefusal::unchanged);
    List::keys(clip).clear();
    return {};
}

// Needs no re-sort, as the time is not touched.
template <class List> ChangeResult setEasing(Clip& clip, const Uuid& keyframeID, EasingMode easing) {
    auto* key = find<List>(clip, keyframeID);
    if (!key) return refuse(EditRefusal::keyframeNotFound);
    key->easing = easing;
    return {};
}

} // namespace

// Passing the speed the clip already has still succeeds and still removes the ramp.
ChangeResult changeSpeed(Clip& clip, double speed) {
    if (!isFiniteNumber(speed)) return refuse(EditRefusal::invalidValue);
    clip.speed = clampedSpeed(speed);
    clip.speedKeyframes.clear();
    return {};
}

IDResult addSpeedKeyframe(Clip& clip, double time, double speed) {
    return addKeyframe<SpeedList>(clip, time, speed);
}

IDResult addSpeedAutomation(Clip& clip, double time, double speed) {
    return addAutomation<SpeedList>(clip, time, speed);
}

ChangeResult moveSpeedKeyframe(Clip& clip, const Uuid& keyframeID, std::optional<double> time,
                               std::optional<double> speed) {
    return moveKeyframe<SpeedList>(clip, keyframeID, time, speed);
}

ChangeResult deleteSpeedKeyframe(Clip& clip, const Uuid& keyframeID) {
    return deleteKeyframe<SpeedList>(clip, keyframeID);
}

ChangeResult clearSpeedKeyframes(Clip& clip) {
    return clearKeyframes<SpeedList>(clip);
}

ChangeResult setSpeedKeyframeEasing(Clip& clip, const Uuid& keyframeID, EasingMode easing) {
    return setEasing<SpeedList>(clip, keyframeID, easing);
}

ChangeResult setVolume(Clip& clip, double volume) {
    // Checked ahead of the clamp, so NaN is refused while a finite 3 is stored as 2.
    if (!isFiniteNumber(volume)) return refuse(EditRefusal::invalidValue);
    clip.volume = clampedVolume(volume);
    return {};
}

IDResult addVolumeKeyframe(Clip& clip, double time, double volume) {
    return addKeyframe<VolumeList>(clip, time, volume);
}

IDResult addVolumeAutomation(Clip& clip, double time, double volume) {
    return addAutomation<VolumeList>(clip, time, volume);
}

ChangeResult moveVolumeKeyframe(Clip& clip, const Uuid& keyframeID, std::optional<double> time,
                                std::optional<double> volume) {
    return moveKeyframe<VolumeList>(clip, keyframeID, time, volume);
}

ChangeResult deleteVolumeKeyframe(Clip& clip, const Uuid& keyframeID) {
    return deleteKeyframe<VolumeList>(clip, keyframeID);
}

ChangeResult clearVolumeKeyframes(Clip& clip) {
    return clearKeyframes<VolumeList>(clip);
}

ChangeResult setVolumeKeyframeEasing(Clip& clip, const Uuid& keyframeID, EasingMode easing) {
    return setEasing<VolumeList>(clip, keyframeID, easing);
}

} // namespace cutova
