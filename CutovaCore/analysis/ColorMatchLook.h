// How a colour match sees a clip's frame: as the picture shows it, through the clip's own effects
// that change colours alone (exposure, saturation, shadows, a LUT, curves…; nothing that moves,
// blurs or masks the picture) and then through those of the adjustment layers over the clip at
// the matched frame, at the frame's times. A match judges the reference as it is drawn, and the
// clip being corrected both as it is drawn now and as it would be with the match's values written
// into its own effects (model/ColorMatchEffects.h) — so a clip paled by a saturation effect of its
// own is matched by writing into that effect, not by stacking a second one on it, and a clip
// darkened by a layer over it is lifted by its own exposure beneath the layer.
// Plain values; drawing runs on any thread.
//
//   clip frame -> clip's colour effects (the match written in) -> each layer's, in the order the
//   renderer applies them (track, then layer) -> what the user sees
#pragma once

#include "model/ColorMatchEffects.h"
#include "model/Effect.h"

#include <QImage>

#include <optional>
#include <vector>

namespace cutova {

struct AdjustmentTrack;
struct Clip;

struct ColorMatchLook {
    std::vector<Effect> effects; // the clip's own list, as stored
    std::optional<double> compositionTime;
    std::optional<double> clipLocalTime;

    // An adjustment layer drawn over the clip at the frame: its colour effects, at its own time.
    struct Layer {
        std::vector<Effect> effects;
        double localTime = 0; // seconds from the layer's start
    };
    std::vector<Layer> layers; // in the order they are applied

    // The look of `clip` at its frame of media offset `mediaOffset` (seconds from its mediaStart),
    // under the layers of `adjustmentTracks` that the renderer applies at that frame's time.
    static ColorMatchLook ofClip(const Clip& clip, double mediaOffset,
                                 const std::vector<AdjustmentTrack>& adjustmentTracks = {});

    // The clip's own effects that draw the frame as it shows now.
    std::vector<Effect> now() const;
    // The clip's own effects once `settings` are written in. Without effects of its own, the
    // five effects of the match in their order.
    std::vector<Effect> with(const ColorMatchResult& settings) const;
    // Whether the frame shows as it is: no colour effect of its own and no layer over it.
    bool isPlain() const { return now().empty() && layers.empty(); }
    // `frame` (an opaque float frame, kFloatFrameFormat) drawn through the clip's `effects` and
    // then the layers over it at the look's times, straight colour limited to 0…1: what the user
    // sees.
    QImage draw(const QImage& frame, const std::vector<Effect>& effects) const;
    // The same through the clip's `effects` alone: what the layers are laid on.
    QImage drawClip(const QImage& frame, const std::vector<Effect>& effects) const;

  private:
    QImage drawn(const QImage& frame, const std::vector<Effect>& effects, bool withLayers) const;
};

} // namespace cutova
