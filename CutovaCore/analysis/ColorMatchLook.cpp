#include "analysis/ColorMatchLook.h"

#include "image/ImageContext.h"
#include "media/FrameConversion.h"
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

} // namespace

ColorMatchLook ColorMatchLook::ofClip(const Clip& clip, double mediaOffset) {
    ColorMatchLook look;
    look.effects = clip.effects;
    look.clipLocalTime = mediaOffset;
    look.compositionTime = clip.timelineStart + clip.timelineOffset(mediaOffset);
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
    const ImageRect rect{0, 0, double(frame.width()), double(frame.height())};
    // A LUT draws from the library the preview and the export read it from; the library is only
    // opened when a LUT is there to draw.
    EffectServices services;
    if (std::any_of(list.begin(), list.end(),
                    [](const Effect& e) { return e.type == EffectType::lutFilter; }))
        services.luts = &LUTService::shared();
    const Image drawn = EffectFilterMapper::applyEffects(list, Image::fromFrame(frame), compositionTime,
                                                         clipLocalTime, false, std::nullopt, rect, services);
    return ImageContext().render(drawn, rect, kFloatFrameFormat);
}

} // namespace cutova
