// The engine's effect clipboard, as values: what copying a clip's effects keeps, and how pasted
// effects merge into a clip. The clipboard itself is a list of effects in the engine's memory
// (never in the project or on the system pasteboard); pasting is committed as "Paste Effects".
// Any thread.
//
//   copied:  [scale, brightness, vignette]  ->  clipboard [brightness, vignette]
//   before:  [vignette (own values)]            paste
//   after:   [vignette (copied values, own id), brightness (new id)]
#pragma once

#include "model/Clip.h"
#include "timeline/ClipChange.h"

#include <vector>

namespace cutova {

// The clip's effects in list order without the transform ones, ids and all.
std::vector<Effect> copyableEffects(const Clip& clip);

// For each copied effect in order: the clip's first effect of its kind (effects pasted earlier
// in the same call included) takes its parameters (the whole set), on/off flag, LUT file,
// animations and keyframes, and keeps its own id, kind, preset id and place; without one the
// copy is appended with a new id, the kind's defaults under its parameters, and its preset id.
// Pasted keyframes always get new ids, so no two clips share one. Refused for an empty clipboard.
ChangeResult pasteEffects(Clip& clip, const std::vector<Effect>& clipboard);

} // namespace cutova
