// The effects of a clip: adding, removing, switching on and off, reordering, making sure one of a
// kind exists, and the keyframe-aware write of one parameter that every slider, colour wheel,
// curve point and on-canvas handle ends in. Functions over a clip value; the engine commits them
// under "Add Effect", "Remove Effect", "Toggle Effect" and "Reorder Effects", and writes
// parameters live inside the caller's "Change Effect" step. Any thread.
//
//   before: [scale, brightness, vignette]      reorder offsets {0} to destination 2
//   after:  [brightness, scale, vignette]      (to destination 3: [brightness, vignette, scale])
//
// A parameter write is plain (the stored value changes) unless the parameter is animated by
// keyframes; then the keyframe at the playhead takes the value, or a new one is made there. A
// transform parameter counts as animated as soon as any transform effect of the clip has
// keyframes, and one that starts to be animated is first seeded with its value at every time
// where the other transform parameters have keyframes, so the picture does not jump there:
//
//   position keyframes at 1 s and 3 s; scale x = 1.0 without keyframes; write x = 1.5 at 2 s
//   before: scale x: (none)
//   after:  scale x: (1 s: 1.0) (2 s: 1.5) (3 s: 1.0)
#pragma once

#include "model/Clip.h"
#include "timeline/ClipChange.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <set>

namespace cutova {

// The four transform kinds: scale, position, rotation, opacity.
const std::set<EffectType>& transformEffectTypes();

// Appends an enabled effect of the kind with its default parameters and a new id; returns the id.
Uuid appendDefaultEffect(Clip& clip, EffectType type);

// The id of the clip's first effect of the kind, or none.
std::optional<Uuid> firstEffectOfType(const Clip& clip, EffectType type);

// Removes every effect with the id; the others keep their order. Refused when none has it.
ChangeResult removeEffect(Clip& clip, const Uuid& effectID);

// Inverts the first effect with the id.
ChangeResult toggleEffect(Clip& clip, const Uuid& effectID);

// Moves the effects at `offsets` (kept in their relative order) in front of the effect that was at
// `destination` before the move, or to the end when it equals the count. Refused for no offsets,
// an offset or destination out of range, and a move that leaves the order as it was.
ChangeResult reorderEffects(Clip& clip, const std::set<std::size_t>& offsets, std::size_t destination);

// The keyframe-aware write of `value` to `parameter` of the effect with the id (see above). The
// keyframe to write is the one within keyframeTolerance of the playhead's keyframe time; without
// a playhead (no app state) the write is plain. Names are not checked and values not clamped;
// refused for an unknown effect and a non-finite value.
ChangeResult writeEffectParameter(Clip& clip, const Uuid& effectID, const QString& parameter, double value,
                                  std::optional<double> playhead);

} // namespace cutova
