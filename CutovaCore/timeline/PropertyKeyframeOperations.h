// Keyframes of effect parameters: the clip keyframe time base, adding, moving, deleting, clearing
// and re-easing the keyframes of one parameter, the value a parameter has at the playhead, and
// what a keyframe toggle at the playhead does (for one parameter, or for the whole transform group
// of scale, position, rotation and opacity). Functions over values; the engine commits them under
// "Add Keyframe", "Delete Keyframe", "Clear Keyframes" and "Change Keyframe Easing". Any thread.
//
// Keyframe times are seconds of media from the clip's media start. The playhead's keyframe time is
// the media offset the clip shows at the playhead, through its speed curve when it has one:
//   clip at 10 s, speed 2, playhead 11 s            -> keyframe time 2 s
//   clip at 0 s, ramp 1x -> 2x, playhead 1 s         -> the media offset the ramp reaches by 1 s
//
//   before: intensity (1 s: 0) (3 s: 1)             toggle with the playhead at keyframe time 2 s
//   after:  intensity (1 s: 0) (2 s: 0.5) (3 s: 1)  the added keyframe holds the value shown there
#pragma once

#include "model/Clip.h"
#include "timeline/ClipChange.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

// A keyframe lies at a keyframe time t when its time differs from t by less than this (strictly).
inline constexpr double keyframeTolerance = 1.0 / 30;

inline bool liesAt(double keyframeTime, double t) {
    return std::fabs(keyframeTime - t) < keyframeTolerance;
}

// The keyframe time of a timeline time on the clip (unclamped: negative before the clip, beyond
// its media duration after it); not a number for a time that is not finite.
double keyframeTimeAt(const Clip& clip, double timelineTime);

// The four transform effect kinds, which move the whole picture and are keyframed as a group.
bool isTransformType(EffectType type);
// Their parameters in a fixed order: opacity "value"; rotation "degrees"; scale "x", "y";
// position "translateX", "translateY". Empty for every other kind.
const std::vector<QString>& transformParameters(EffectType type);
// True when some transform effect of the clip has a keyframe in any parameter.
bool hasTransformKeyframes(const Clip& clip);

// Applies `change` (Effect& -> ChangeResult) to the clip's first effect with the id.
template <class Change> ChangeResult changeEffect(Clip& clip, const Uuid& effectID, Change&& change) {
    for (Effect& effect : clip.effects)
        if (effect.id == effectID) return change(effect);
    return refuse(EditRefusal::effectNotFound);
}

// Appends a new linear keyframe to the parameter's list (made when absent) and re-sorts it;
// returns the keyframe's id. Times and values are stored as given.
Uuid addPropertyKeyframe(Effect& effect, const QString& parameter, double time, double value);
// Moves the keyframe: a given time is limited to 0 ... mediaDuration, a given value stored as
// it is; the list is re-sorted. Refused for an unknown keyframe and for non-finite numbers.
ChangeResult movePropertyKeyframe(Effect& effect, const QString& parameter, const Uuid& keyframeID,
                                  std::optional<double> time, std::optional<double> value,
                                  double mediaDuration);
// Removes every keyframe with the id; a list left empty loses its entry.
ChangeResult deletePropertyKeyframe(Effect& effect, const QString& parameter, const Uuid& keyframeID);
// Removes the parameter's entry; refused when it has none.
ChangeResult clearPropertyKeyframes(Effect& effect, const QString& parameter);
// The first keyframe with the id gets the easing; the order stays.
ChangeResult setPropertyKeyframeEasing(Effect& effect, const QString& parameter, const Uuid& keyframeID,
                                       EasingMode easing);

// The value the parameter shows at the playhead: its keyframes eased at the playhead's keyframe
// time when it has any and a playhead is given; else the stored value, else the kind's default,
// else 0.
double parameterValue(const Clip& clip, const Effect& effect, const QString& parameter,
                      std::optional<double> playhead);

// One keyframe a toggle at the playhead deletes or adds, each its own undo step.
struct KeyframeToggleStep {
    Uuid effectID;
    QString parameter;
    std::optional<Uuid> deletedKeyframeID; // set: delete this keyframe; absent: add one
    double time = 0;                       // of the keyframe to add
    double value = 0;                      // of the keyframe to add
    bool operator==(const KeyframeToggleStep&) const = default;
};

// The toggle of one parameter at the playhead: the first keyframe (list order) lying at the
// playhead's keyframe time is deleted; without one a keyframe holding the value shown there is
// added at that time, unclamped. None when the clip has no effect with the id.
std::optional<KeyframeToggleStep> parameterToggle(const Clip& clip, const Uuid& effectID,
                                                  const QString& parameter, double playhead);

// The toggle of the transform group at the playhead, over the clip's transform effects in their
// order. When any of their keyframes lies at the playhead, each parameter loses its first keyframe
// there and nothing is added; otherwise every transform parameter of every transform effect gets
// a keyframe holding the value it shows there (six for one effect of each kind).
std::vector<KeyframeToggleStep> transformToggle(const Clip& clip, double playhead);
// True when a keyframe of some transform effect of the clip lies at the playhead.
bool hasTransformKeyframeAt(const Clip& clip, double playhead);

// Carries out one toggle step on the clip; refused when its effect, or the keyframe to delete, is
// gone.
ChangeResult applyToggleStep(Clip& clip, const KeyframeToggleStep& step);

} // namespace cutova
