// The per-type renderers behind EffectFilterMapper's catalogue, grouped by file: the table and
// look effects (EffectCatalogue.cpp), the colour tools (ColorTools.cpp) and the transform,
// motion and keying effects (TransformEffects.cpp). Each returns the new image cropped to the
// render rectangle (opacity excepted), or none to leave the image unchanged. Internal to the
// rendering folder; stateless, any thread.
#pragma once

#include "rendering/EffectFilterMapper.h"

namespace cutova::effect_renderers {

using Renderer = std::optional<Image> (*)(const Image&, const EffectRenderContext&);

std::optional<Image> table(const Image& image, const EffectRenderContext& context);
std::optional<Image> chromaticAberration(const Image& image, const EffectRenderContext& context);
std::optional<Image> noise(const Image& image, const EffectRenderContext& context);
std::optional<Image> thermal(const Image& image, const EffectRenderContext& context);
std::optional<Image> xRay(const Image& image, const EffectRenderContext& context);
std::optional<Image> mirror(const Image& image, const EffectRenderContext& context);
std::optional<Image> kaleidoscope(const Image& image, const EffectRenderContext& context);
std::optional<Image> lut(const Image& image, const EffectRenderContext& context);

std::optional<Image> colorTool(const Image& image, const EffectRenderContext& context);

std::optional<Image> opacity(const Image& image, const EffectRenderContext& context);
std::optional<Image> position(const Image& image, const EffectRenderContext& context);
std::optional<Image> rotation(const Image& image, const EffectRenderContext& context);
std::optional<Image> scale(const Image& image, const EffectRenderContext& context);
std::optional<Image> shake(const Image& image, const EffectRenderContext& context);
std::optional<Image> stabilization(const Image& image, const EffectRenderContext& context);
std::optional<Image> backgroundRemoval(const Image& image, const EffectRenderContext& context);

// `intensity` of the way from `before` to `after` (a dissolve), cropped; `after` itself when
// the intensity is 1 or more or the dissolve is missing; none when the dissolve yields nothing.
std::optional<Image> mixByIntensity(const Image& before, const Image& after, double intensity,
                                    const ImageRect& renderRect);

} // namespace cutova::effect_renderers
