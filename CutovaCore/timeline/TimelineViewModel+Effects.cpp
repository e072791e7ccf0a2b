// TimelineViewModel: the effects of a clip, effect and voice presets and the effect clipboard,
// and the commit and live paths every edit of one clip takes.
#include "timeline/TimelineViewModel.h"

#include "timeline/EffectClipboard.h"
#include "timeline/EffectPresetOperations.h"

namespace cutova {

// Changes to one clip pass through this permission check, then take one of two paths.
// commitClipChange makes each change its own undo step. applyClipChangeLive pushes none, so a drag
// calls beginClipGesture first, applies its live steps, and finishes with endLiveDrag or
// cancelLiveDrag. The effect clipboard is filled by the two copy methods without touching the
// project, and pasteEffects reads it.
bool TimelineViewModel::mayEditClip(const Uuid& clipID) {
    const Project* current = project();
    if (!current) return false;
    const auto location = cutova::locateClip(clipID, current->timeline);
    // A clip that is not in the timeline has no track to ask about, so the answer is yes and the
    // missing clip is left to the edit. Callers that need the clip to exist must look for it
    // themselves.
    if (!location) return true;
    return canEditTrack(
        trackAt(current->timeline, TrackLocation{location->trackIndex, location->isAudio}).id);
}

bool TimelineViewModel::commitClipChange(const QString& actionName, const Uuid& clipID,
                                         const ClipChangeFunction& change) {
    if (!mayEditClip(clipID)) return false;
    // The id is copied: the edit is handed the open project itself, and a caller's id may point into it.
    return commit(actionName, [&, id = clipID](Project&& p) { return changeClip(std::move(p), id, change); });
}

bool TimelineViewModel::applyClipChangeLive(const Uuid& clipID, const ClipChangeFunction& change,
                                            Refresh refresh) {
    // Asked again at every live step, so a drag stops changing the clip once its track may no
    // longer be edited.
    if (!mayEditClip(clipID)) return false;
    return applyLive([&, id = clipID](Project&& p) { return changeClip(std::move(p), id, change); }, refresh);
}

bool TimelineViewModel::beginClipGesture(const QString& actionName, const Uuid& clipID) {
    const Project* current = project();
    // The clip is looked up here because mayEditClip says yes to an unknown one, which would leave
    // an undo step for a gesture that changes nothing.
    if (!current || !current->timeline.findClip(clipID) || !mayEditClip(clipID)) return false;
    // This has to run before the first live step: the snapshot holds the project as it is now, and
    // undo returns to it.
    return saveUndoState(actionName);
}

void TimelineViewModel::endLiveDrag() {
    if (!project()) return;
    // No snapshot is pushed here, since the gesture took its own at the start; a second one would
    // make the user undo the drag twice.
    finishLiveEdit();
    rebuildComposition();
}

void TimelineViewModel::cancelLiveDrag() {
    if (!project()) return;
    // The withdrawal comes before the rebuild, so that the preview is built from the project as it
    // stands afterwards.
    appState_->withdrawLastEdit();
    rebuildComposition();
}

void TimelineViewModel::addEffect(EffectType type, const Uuid& clipID) {
    if (!appState_) return;
    // A missing project is answered with a toast here, where commitClipChange would only return
    // false.
    if (!project()) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return;
    }
    commitClipChange(QStringLiteral("Add Effect"), clipID, [&](Clip& clip) -> ChangeResult {
        appendDefaultEffect(clip, type);
        return {};
    });
}

void TimelineViewModel::removeEffect(const Uuid& effectID, const Uuid& clipID) {
    commitClipChange(QStringLiteral("Remove Effect"), clipID,
                     [&](Clip& clip) { return cutova::removeEffect(clip, effectID); });
}

void TimelineViewModel::toggleEffect(const Uuid& effectID, const Uuid& clipID) {
    commitClipChange(QStringLiteral("Toggle Effect"), clipID,
                     [&](Clip& clip) { return cutova::toggleEffect(clip, effectID); });
}

void TimelineViewModel::reorderEffects(const Uuid& clipID, const std::set<std::size_t>& offsets,
                                       std::size_t destination) {
    commitClipChange(QStringLiteral("Reorder Effects"), clipID,
                     [&](Clip& clip) { return cutova::reorderEffects(clip, offsets, destination); });
}

// Writes one value live and pushes no undo step, so a slider sending fifty values adds none of its
// own. Undo goes back to the snapshot taken before them.
void TimelineViewModel::updateEffectParameter(const Uuid& effectID, const Uuid& clipID,
                                              const QString& parameter, double value) {
    if (!appState_) return;
    const double playhead = appState_->currentTime();
    applyClipChangeLive(
        clipID, [&](Clip& clip) { return writeEffectParameter(clip, effectID, parameter, value, playhead); },
        Refresh::rebuild);
}

std::optional<Uuid> TimelineViewModel::ensureEffect(EffectType type, const Uuid& clipID) {
    const Project* current = project();
    if (!current) return std::nullopt;
    const Clip* clip = current->timeline.findClip(clipID);
    if (!clip) return std::nullopt;
    // An effect already there is returned without an edit, so repeated calls do not pile up
    // effects of the same type.
    if (const auto existing = firstEffectOfType(*clip, type)) return existing;
    // Stays empty when the track may not be edited, so callers must be ready for no id even though
    // the clip exists.
    std::optional<Uuid> added;
    applyClipChangeLive(
        clipID,
        [&](Clip& c) -> ChangeResult {
            added = appendDefaultEffect(c, type);
            return {};
        },
        Refresh::rebuild);
    return added;
}

void TimelineViewModel::updateEffectParameters(const Uuid& effectID, const Uuid& clipID,
                                               const std::vector<std::pair<QString, double>>& values) {
    if (!appState_ || values.empty()) return;
    // Read once, so that all values of the call are written for the same playhead time.
    const double playhead = appState_->currentTime();
    applyClipChangeLive(
        clipID,
        [&](Clip& clip) -> ChangeResult {
            // All or nothing: a refused value leaves the other parameters as they were.
            for (const auto& [parameter, value] : values)
                if (!isFiniteNumber(value)) return refuse(EditRefusal::invalidValue);
            // For the values 0.5 and NaN the loop above refuses before 0.5 is written. A refusal
            // met here may follow earlier writes; it is returned so that the live path puts the
            // project back from what it held before the step.
            for (const auto& [parameter, value] : values)
                if (auto written = writeEffectParameter(clip, effectID, parameter, value, playhead); !written)
                    return written;
            return {};
        },
        Refresh::rebuild);
}

std::optional<Uuid> TimelineViewModel::ensureEnabledEffect(EffectType type, const Uuid& clipID) {
    const Project* current = project();
    if (!current) return std::nullopt;
    const Clip* clip = current->timeline.findClip(clipID);
    if (!clip) return std::nullopt;
    // A disabled effect of the type is passed over, neither returned nor switched on; a new one is
    // then appended beside it.
    for (const Effect& effect : clip->effects)
        if (effect.type == type && effect.isEnabled) return effect.id;
    std::optional<Uuid> added;
    applyClipChangeLive(
        clipID,
        [&](Clip& c) -> ChangeResult {
            added = appendDefaultEffect(c, type);
            return {};
        },
        Refresh::rebuild);
    return added;
}

void TimelineViewModel::applyEffectPreset(const EffectPreset& preset, const Uuid& clipID) {
    commitClipChange(QStringLiteral("Apply Effect Preset"), clipID,
                     [&](Clip& clip) { return cutova::applyEffectPreset(clip, preset.makeEffects()); });
}

void TimelineViewModel::addLUTEffect(const QString& lutFileName, const Uuid& clipID) {
    commitClipChange(QStringLiteral("Change Effect"), clipID, [&](Clip& clip) -> ChangeResult {
        // Added at the end of the list without looking for an earlier one, so two calls leave two
        // of these effects on the clip.
        clip.effects.push_back(Effect(EffectType::lutFilter, {}, lutFileName));
        return {};
    });
}

void TimelineViewModel::applyVoicePreset(const QString& name, const Uuid& clipID) {
    const VoicePreset* preset = voicePreset(name);
    // An unknown preset name ends here, before anything is committed.
    if (!preset) return;
    commitClipChange(QStringLiteral("Apply Voice Preset"), clipID,
                     [&](Clip& clip) { return cutova::applyVoicePreset(clip, *preset); });
}

void TimelineViewModel::removePreset(const Uuid& clipID) {
    commitClipChange(QStringLiteral("Remove Preset"), clipID,
                     [](Clip& clip) { return removePresetEffects(clip); });
}

void TimelineViewModel::copyEffectsToClipboard(const Uuid& clipID) {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    // Replaces the whole clipboard, even with an empty list if the clip has nothing to copy. If
    // the clip is not found, the earlier contents stay.
    if (clip) effectClipboard_ = copyableEffects(*clip);
}

void TimelineViewModel::copyEffect(const Uuid& effectID, const Uuid& clipID) {
    const Project* current = project();
    const Clip* clip = current ? current->timeline.findClip(clipID) : nullptr;
    if (!clip) return;
    for (const Effect& effect : clip->effects) {
        if (effect.id == effectID) {
            // The clipboard then holds this one effect alone; an id that matches none leaves it
            // unchanged.
            effectClipboard_ = {effect};
            return;
        }
    }
}

void TimelineViewModel::pasteEffects(const Uuid& clipID) {
    // Checked before the commit, so pasting from an empty clipboard adds no undo step.
    if (effectClipboard_.empty()) return;
    commitClipChange(QStringLiteral("Paste Effects"), clipID,
                     [&](Clip& clip) { return cutova::pasteEffects(clip, effectClipboard_); });
}

} // namespace cutova
