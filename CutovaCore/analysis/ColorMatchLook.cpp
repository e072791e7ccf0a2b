#include "analysis/ColorMatchLook.h"

#include "composition/EffectEntries.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"
#include "media/MediaTime.h"
#include "model/AdjustmentTrack.h"
#include "model/Clip.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"

#include <algorithm>

namespace cutova {

namespace {

// Effects that only recolour pixels in place, the ones a frame grabbed for matching can show.
std::vector<Effect> colourOnly(std::vector<Effect> effects) {
    std::erase_if(effects, [](const Effect& e) {
        return EffectFilterMapper::isSkipped(e) || !EffectFilterMapper::keepsOpaqueCover(e);
    });
    return effects;
}

bool drawsLUT(const std::vector<Effect>& effects) {
    return std::any_of(effects.begin(), effects.end(),
                       [](const Effect& e) { return e.type == EffectType::lutFilter; });
}

} // namespace

ColorMatchLook ColorMatchLook::ofClip(const Clip& clip, double mediaOffset,
                                      const std::vector<AdjustmentTrack>& adjustmentTracks) {
    ColorMatchLook look;
    look.effects = clip.effects;
    look.clipLocalTime = mediaOffset;
    const double time = clip.timelineStart + clip.timelineOffset(mediaOffset);
    look.compositionTime = time;
    // The layers the renderer lays over the picture at this time, as it picks them.
    const MediaTime at = MediaTime::fromSeconds(time, kMediaTimescale);
    for (const AdjustmentLayerEntry& entry : adjustmentLayerEntries(adjustmentTracks)) {
        if (!entry.timeRange.contains(at)) continue;
        Layer layer{colourOnly(entry.effects), time - entry.layerTimelineStart};
        if (!layer.effects.empty()) look.layers.push_back(std::move(layer));
    }
    return look;
}

std::vector<Effect> ColorMatchLook::now() const {
    return colourOnly(effects);
}

std::vector<Effect> ColorMatchLook::with(const ColorMatchResult& settings) const {
    std::vector<Effect> written = effects;
    writeColorMatch(written, settings);
    return colourOnly(std::move(written));
}

QImage ColorMatchLook::draw(const QImage& frame, const std::vector<Effect>& list) const {
    return drawn(frame, list, true);
}

QImage ColorMatchLook::drawClip(const QImage& frame, const std::vector<Effect>& list) const {
    return drawn(frame, list, false);
}

QImage ColorMatchLook::drawn(const QImage& frame, const std::vector<Effect>& list, bool withLayers) const {
    const ImageRect rect{0, 0, double(frame.width()), double(frame.height())};
    // A LUT draws from the library the preview and the export read it from; the library is only
    // opened when a LUT is there to draw.
    EffectServices services;
    bool luts = drawsLUT(list);
    if (withLayers)
        for (const Layer& layer : layers)
            luts = luts || drawsLUT(layer.effects);
    if (luts) services.luts = &LUTService::shared();
    Image picture = EffectFilterMapper::applyEffects(list, Image::fromFrame(frame), compositionTime,
                                                     clipLocalTime, false, std::nullopt, rect, services);
    // Each layer over the clip's picture as the renderer lays it on the composite: a chain of its
    // own, at the composition time and its own time.
    if (withLayers)
        for (const Layer& layer : layers)
            picture = EffectFilterMapper::applyEffects(layer.effects, picture, compositionTime,
                                                       layer.localTime, false, std::nullopt, rect, services);
    return ImageContext().render(picture, rect, kFloatFrameFormat);
}

} // namespace cutova
