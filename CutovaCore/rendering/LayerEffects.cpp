#include "rendering/LayerEffects.h"

#include "model/Clip.h"

namespace cutova {

LayerEffectsHook identityEffectsHook() {
    return [](const std::vector<Effect>&, const Image& image, const EffectCallContext&) { return image; };
}

double clipLocalTime(double t, double timelineStart, double speed,
                     const std::vector<SpeedKeyframe>& speedKeyframes, double mediaDuration) {
    if (speedKeyframes.empty()) return (t - timelineStart) * speed;
    // A stand-in clip carrying only the timing: the media range from 0 at speed 1 under the
    // keyframes, so its timing arithmetic answers for the real clip.
    Clip clip;
    clip.mediaDuration = mediaDuration;
    clip.mediaReference.duration = mediaDuration;
    clip.speedKeyframes = speedKeyframes;
    return clip.mediaOffset(t - timelineStart);
}

} // namespace cutova
