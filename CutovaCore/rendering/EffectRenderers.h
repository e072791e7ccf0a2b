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

// The transform effects (position, rotation, scale, the shakes, stabilisation) move the picture
// by an affine map of the render plane. Consecutive ones are drawn as one: their maps composed and
// applied to the picture inside R, which is cropped to R once, after the last of them; so a picture
// moved and then scaled keeps what the move took outside R. One of them alone draws as its renderer.
// The effect's map at its resolved parameters, or none where it draws nothing (stabilisation
// without data) or a coefficient is not a number (the picture is left as it was).
std::optional<Affine2D> transformStep(const EffectRenderContext& context);

// Consecutive transform steps, composed in order.
class TransformRun {
  public:
    // Appends a step; `showsBlack` (a shake) lays black under R where the step left it, which
    // the steps after it move along with the picture.
    void add(const Affine2D& step, bool showsBlack);
    bool isEmpty() const { return empty_; }
    // `image` inside R moved by the composed map, over the shakes' black, cropped to R; `image`
    // itself when no step was added.
    Image drawn(const Image& image, const ImageRect& R) const;

  private:
    Affine2D map_;
    std::vector<Affine2D> backings_; // per shake, the steps after it
    bool empty_ = true;
};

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
