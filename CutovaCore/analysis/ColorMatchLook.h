// How a colour match sees a clip's frame: as the clip shows it, through its own effects that
// change colours alone (exposure, saturation, shadows, a LUT, curves…; nothing that moves, blurs
// or masks the picture), at the times of the matched frame. A match judges the reference as its clip
// shows it, and the clip being corrected both as it shows now and as it would with the match's
// values written into its effects (model/ColorMatchEffects.h) — so a clip paled by a saturation
// effect of its own is matched by writing into that effect, not by stacking a second one on it.
// Plain values; drawing runs on any thread.
#pragma once

#include "model/ColorMatchEffects.h"
#include "model/Effect.h"

#include <QImage>

#include <optional>
#include <vector>

namespace cutova {

struct Clip;

struct ColorMatchLook {
    std::vector<Effect> effects; // the clip's own list, as stored
    std::optional<double> compositionTime;
    std::optional<double> clipLocalTime;

    // The look of `clip` at its frame of media offset `mediaOffset` (seconds from its mediaStart).
    static ColorMatchLook ofClip(const Clip& clip, double mediaOffset);

    // The effects that draw the frame as the clip shows it now.
    std::vector<Effect> now() const;
    // The effects that draw it once `settings` are written in. Without effects of its own, the
    // five effects of the match in their order.
    std::vector<Effect> with(const ColorMatchResult& settings) const;
    // `frame` (an opaque float frame, kFloatFrameFormat) drawn through `effects` at the look's
    // times, straight colour limited to 0…1.
    QImage draw(const QImage& frame, const std::vector<Effect>& effects) const;
};

} // namespace cutova
