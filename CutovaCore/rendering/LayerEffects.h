// LayerEffects: how the frame renderers hand a clip's or an adjustment layer's effect list to
// the effect chain. The renderers call one LayerEffectsHook per effect list they meet; the
// default hook is the effect chain itself, and tests swap in their own.
// A hook is called on the compositor's render threads, several frames at once: it must keep no
// per-call state of its own.
#pragma once

#include "image/Image.h"
#include "model/Effect.h"
#include "model/Keyframe.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

// Where and when one effect list is applied.
struct EffectCallContext {
    double compositionTime = 0; // seconds
    double clipLocalTime = 0;   // seconds: the media offset shown, or the layer's own time
    bool isExportMode = false;
    std::optional<QUrl> assetURL;
    ImageRect renderRect;
    double mediaStart = 0; // where the clip's range starts in its media; 0 for a layer
};

using LayerEffectsHook = std::function<Image(const std::vector<Effect>& effects, const Image& image,
                                             const EffectCallContext& context)>;

// Returns the image unchanged.
LayerEffectsHook identityEffectsHook();
// Applies the list through the effect chain with the shared services: what every frame drawn for
// preview or export uses.
LayerEffectsHook effectChainHook();

// The media offset a clip shows at composition time t: (t − timelineStart) × speed for a constant
// speed; with speed keyframes, the offset whose timeline offset is t − timelineStart, found by 50
// halvings of 0…mediaDuration (times before the clip give about 0, times past it about the
// media duration). Ordinary and transition frames both use it, so keyframed effects on a ramped
// clip sit at the same times on either side of a transition.
//   clipLocalTime(12, 10, 2, {}, 0) == 4
double clipLocalTime(double t, double timelineStart, double speed,
                     const std::vector<SpeedKeyframe>& speedKeyframes, double mediaDuration);

} // namespace cutova
