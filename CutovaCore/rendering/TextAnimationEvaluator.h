// TextAnimationEvaluator: how a text overlay's entrance or exit animation changes it at one
// frame time: an opacity factor, an offset in pixels, a scale and, for the typewriter, how many
// characters show. The text rasterisers apply it on top of the overlay's own (keyframed)
// values. Stateless; any thread.
#pragma once

#include "model/TextOverlay.h"

#include <optional>

namespace cutova {

struct AnimationState {
    double opacity = 1;
    double offsetX = 0; // pixels, positive to the right
    double offsetY = 0; // pixels, positive downwards in the output frame
    double scale = 1;
    std::optional<int> visibleCharacters; // leading user-perceived characters; none: all

    bool operator==(const AnimationState&) const = default;
};

struct TextAnimationEvaluator {
    // The entrance while start ≤ t < start + entranceDuration (eased out: 1 − (1 − p)³), else the
    // exit while end − exitDuration ≤ t ≤ end (eased in: q³), else the neutral state. Slides move
    // by 30 % of the width or 20 % of the height; the typewriter shows at least one character.
    //   fade in over 1 s from 10 s, at 10.5 s: opacity 0.875
    static AnimationState evaluate(const TextOverlay& overlay, double t, double width, double height);
};

} // namespace cutova
