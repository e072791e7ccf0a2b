#include "rendering/LayerEffects.h"

#include "model/Clip.h"
#include "rendering/EffectFilterMapper.h"

namespace cutova {

LayerEffectsHook identityEffectsHook() {
    return [](const std::vector<Effect>&, const Image& image, const EffectCallContext&) { return image; };
}

LayerEffectsHook effectChainHook() {
    return [](const std::vector<Effect>& effects, const Image& image, const EffectCallContext& context) {
        return EffectFilterMapper::applyEffects(effects, image, context.compositionTime,
                                                context.clipLocalTime, context.isExportMode, context.assetURL,
                                                context.renderRect, EffectServices::shared(), context.mediaStart);
    };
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
