// TimelineViewModel: keyframes of effect parameters, the toggles at the playhead and the values
// the keyframe controls show.
#include "timeline/TimelineViewModel.h"

namespace cutova {

namespace {

// A change of one parameter of one effect of a clip.
template <class Change> auto effectChange(const Uuid& effectID, Change change) {
    // The returned function holds copies of the id and of change, but the lambdas given to it in
    // this file capture their method's parameters by reference, so it has to run before that
    // method returns.
    return [effectID, change](Clip& clip) {
        return changeEffect(clip, effectID, [&](Effect& e) { return change(clip, e); });
    };
}

} // namespace

// Gives std::nullopt without an app state, since there is then no playhead to measure from.
std::optional<double> TimelineViewModel::playheadKeyframeTime(const Clip& clip) const {
    if (!appState_) return std::nullopt;
    return keyframeTimeAt(clip, appState_->currentTime());
}

void TimelineViewModel::addPropertyKeyframe(const Uuid& clipID, const Uuid& effectID,
                                            const QString& parameter, double time, double value) {
    // NaN and infinity are turned away before a commit is started, so they never reach the
    // effect's keyframes.
    if (!isFiniteNumber(time) || !isFiniteNumber(value)) return;
    commitClipChange(QStringLiteral("Add Keyframe"), clipID,
                     effectChange(effectID, [&](Clip&, Effect& effect) -> ChangeResult {
                         cutova::addPropertyKeyframe(effect, parameter, time, value);
                         // Empty braces give the compiler no type to deduce, so this lambda names
                         // ChangeResult itself; the other edits here deduce theirs from the call
                         // they return.
                         return {};
                     }));
}

// Goes through applyClipChangeLive, not commitClipChange, so the steps of a drag carry no action
// name of their own. beginPropertyKeyframeDrag supplies the name once and belongs before the first
// step.
void TimelineViewModel::movePropertyKeyframe(const Uuid& clipID, const Uuid& effectID,
                                             const QString& parameter, const Uuid& keyframeID,
                                             std::optional<double> time, std::optional<double> value,
                                             Refresh refresh) {
    applyClipChangeLive(clipID,
                        effectChange(effectID,
                                     [&](Clip& clip, Effect& effect) {
                                         // The move is the reason effectChange passes the clip
                                         // beside the effect: it is given the clip's media
                                         // duration along with the new time, while the other edits
                                         // ignore the clip.
                                         return cutova::movePropertyKeyframe(effect, parameter, keyframeID,
                                                                             time, value, clip.mediaDuration);
                                     }),
                        refresh);
}

bool TimelineViewModel::beginPropertyKeyframeDrag(const Uuid& clipID) {
    return beginClipGesture(QStringLiteral("Change Effect"), clipID);
}

void TimelineViewModel::deletePropertyKeyframe(const Uuid& clipID, const Uuid& effectID,
                                               const QString& parameter, const Uuid& keyframeID) {
    commitClipChange(QStringLiteral("Delete Keyframe"), clipID,
                     effectChange(effectID, [&](Clip&, Effect& effect) {
                         return cutova::deletePropertyKeyframe(effect, parameter, keyframeID);
                     }));
}

void TimelineViewModel::clearPropertyKeyframes(const Uuid& clipID, const Uuid& effectID,
                                               const QString& parameter) {
    commitClipChange(QStringLiteral("Clear Keyframes"), clipID,
                     effectChange(effectID, [&](Clip&, Effect& effect) {
                         return cutova::clearPropertyKeyframes(effect, parameter);
                     }));
}

void TimelineViewModel::setPropertyKeyframeEasing(const Uuid& clipID, const Uuid& effectID,
                                                  const QString& parameter, const Uuid& keyframeID,
                                                  EasingMode easing) {
    commitClipChange(QStringLiteral("Change Keyframe Easing"), clipID,
                     effectChange(effectID, [&](Clip&, Effect& effect) {
                         return cutova::setPropertyKeyframeEasing(effect, parameter, keyframeID, easing);
                     }));
}

namespace {

// The planned step decides the name: one that carries a deletedKeyframeID is a deletion, any other
// an addition. The commit is thus named for what the toggle did, not for the toggle.
QString toggleActionName(const KeyframeToggleStep& step) {
    return step.deletedKeyframeID ? QStringLiteral("Delete Keyframe") : QStringLiteral("Add Keyframe");
}

} // namespace

// Works in two phases: parameterToggle plans a step from the clip and the playhead time without
// changing anything, then applyToggleStep carries it out inside a commit named after the step.
void TimelineViewModel::togglePropertyKeyframeAtPlayhead(const Uuid& clipID, const Uuid& effectID,
                                                         const QString& parameter) {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return;
    const auto step = parameterToggle(*clip, effectID, parameter, appState_->currentTime());
    // No step means there is nothing to toggle, and returning here avoids a commit without a
    // change.
    if (!step) return;
    commitClipChange(toggleActionName(*step), clipID, [&](Clip& c) { return applyToggleStep(c, *step); });
}

// Toggles the transform parameters together. It first makes sure the clip has the four transform
// effects, then plans the steps for all of them at one playhead time, then commits the steps one
// by one.
void TimelineViewModel::toggleTransformKeyframe(const Uuid& clipID) {
    const Project* current = project();
    // mayEditClip is asked before ensureEffect, because that call can already change the project:
    // a clip that may not be edited must not gain effects on the way to a refusal.
    if (!current || !current->timeline.findClip(clipID) || !mayEditClip(clipID)) return;
    for (const EffectType type :
         {EffectType::scale, EffectType::position, EffectType::rotation, EffectType::opacity})
        ensureEffect(type, clipID);

    // ensureEffect may have put a changed project in place, so the earlier pointer is not trusted:
    // project and clip are both looked up again, and the clip may be missing by now.
    current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return;
    // Planned on the clip as it is now, before the first step changes it.
    const std::vector<KeyframeToggleStep> steps = transformToggle(*clip, appState_->currentTime());
    // Each step gets its own commit and name, so a plan of three steps makes three commits. The
    // loop reads only the steps, which are held by value; the clip pointer must not be used here,
    // since a commit can replace what it points into.
    for (const KeyframeToggleStep& step : steps)
        commitClipChange(toggleActionName(step), clipID, [&](Clip& c) { return applyToggleStep(c, step); });
}

double TimelineViewModel::currentParameterValue(const Clip& clip, const Effect& effect,
                                                const QString& parameter) const {
    // Without an app state parameterValue gets no time at all rather than 0, which would be a real
    // position on the timeline.
    return parameterValue(clip, effect, parameter,
                          appState_ ? std::optional<double>(appState_->currentTime()) : std::nullopt);
}

// Finds the clip and effect by id and leaves the value to the overload above. std::nullopt means
// that the project, the clip or the effect was not found, which keeps a missing effect apart from
// a value of 0.
std::optional<double> TimelineViewModel::currentParameterValue(const Uuid& clipID, const Uuid& effectID,
                                                               const QString& parameter) const {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return std::nullopt;
    for (const Effect& effect : clip->effects)
        if (effect.id == effectID) return currentParameterValue(*clip, effect, parameter);
    return std::nullopt;
}

// Asks about transform keyframes anywhere on the clip, where hasTransformKeyframeAtPlayhead asks
// only about the current time. Both give false for a missing clip or project.
bool TimelineViewModel::isTransformParameterKeyframed(const Uuid& clipID) const {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    return clip && hasTransformKeyframes(*clip);
}

bool TimelineViewModel::hasTransformKeyframeAtPlayhead(const Uuid& clipID) const {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    return clip && hasTransformKeyframeAt(*clip, appState_->currentTime());
}

} // namespace cutova
