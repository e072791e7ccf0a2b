// Ready-made effect sets on a clip: an effect preset replaces every effect but the transform ones,
// a voice preset switches its one audio effect on or off, and the effects that came from presets
// can be taken off again. Functions over a clip value; the engine commits them under "Apply Effect
// Preset", "Apply Voice Preset" and "Remove Preset". Any thread.
//
//   before: [brightness, scale, vignette]       apply a preset of [sepia, vignette]
//   after:  [scale, sepia*, vignette*]          (* new ids, carrying the preset's id)
//
//   before: [echo (on)]                          apply "Echo": an active one is switched off
//   after:  []                                   applying it again adds a fresh one
#pragma once

#include "model/Clip.h"
#include "model/EffectType.h"
#include "timeline/ClipChange.h"

#include <QString>

#include <vector>

namespace cutova {

// Keeps the clip's transform effects in their order, drops every other effect and appends the
// preset's effects (made by EffectPreset::makeEffects) in their order.
ChangeResult applyEffectPreset(Clip& clip, std::vector<Effect> presetEffects);

// The first voice preset named exactly `name`, or null.
const VoicePreset* voicePreset(const QString& name);

// When an enabled effect of the preset's kind is on the clip, the first one is removed and nothing
// else changes. Otherwise every (switched-off) effect of that kind goes and a new enabled one is
// appended with the kind's defaults under the preset's parameters. Presets sharing a kind
// ("Chipmunk" and "Deep Voice", "Radio" and "Telephone") therefore switch each other off.
ChangeResult applyVoicePreset(Clip& clip, const VoicePreset& preset);

// Removes every effect carrying a preset id, whatever preset it came from; refused when none does.
ChangeResult removePresetEffects(Clip& clip);

} // namespace cutova
