// EffectFilterMapper: a clip's (or adjustment layer's) effect list turned into an image recipe
// for one frame. applyEffects walks the enabled effects in order, resolves each one's parameters
// at the frame's times (stored values, then keyframes at the clip-local time, then oscillators
// at the composition time), hands them to the effect type's renderer from the catalogue and
// applies shape masks: a mask followed by effects of its own (up to the next mask; transform
// kinds and sound do not count) limits those effects to it, as projects have always used masks;
// a mask without such effects limits the picture itself, transparent outside the mask (inside,
// inverted). Consecutive transform effects are drawn as one composed map and cropped once, after
// the last of them. It only builds a recipe: pixels are
// computed when the caller renders the result. Stateless apart from the colour-tool cube caches
// (locked, bounded); any number of render threads may call it at once.
//
// The frame renderers call it once per layer per frame:
//   Image out = EffectFilterMapper::applyEffects(clip.effects, frame, compositionTime,
//                                                clipLocalTime, isExport, assetURL, renderRect);
#pragma once

#include "image/Filter.h"
#include "image/Image.h"
#include "model/Effect.h"

#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class LUTService;
class StabilizationDataSource;
class BackgroundRemovalService;

// An effect's parameters at one frame; a missing name takes the renderer's own default.
using EffectParameters = std::map<QString, double>;

// The services the renderers reach. The shared set is what the application renders with; tests
// pass their own.
struct EffectServices {
    LUTService* luts = nullptr;                             // none: LUT effects draw nothing
    const StabilizationDataSource* stabilization = nullptr; // none: stabilisation draws nothing
    BackgroundRemovalService* backgroundRemoval = nullptr;  // none: background removal draws nothing

    // The process-wide set: the shared LUT library, the stabilisation analysis's store and
    // background removal over the OpenCV person segmenter.
    static EffectServices& shared();
};

// What a renderer sees of one effect at one frame.
struct EffectRenderContext {
    const Effect& effect;
    const EffectParameters& parameters;
    const ImageRect& renderRect;
    std::optional<double> clipLocalTime;
    bool isExportMode = false;
    const std::optional<QUrl>& assetURL;
    const EffectServices& services;
    // Where the clip's range starts in its media: with clipLocalTime (the media offset shown), the
    // media time of the frame, by which analyses of the whole file are looked up.
    double mediaStart = 0;

    // The parameter, or `missing` when it is absent.
    double value(const char* name, double missing) const;
    // As value(), and a non-finite value also reads as `missing`; then limited to [lo, hi]. For
    // values that become sizes, counts or indices, so no project value can ask for unbounded work.
    double bounded(const char* name, double missing, double lo, double hi) const;
};

struct EffectFilterMapper {
    // The effects applied in list order to `image`; see the header comment. An empty list, or one
    // whose effects are all disabled, returns `image` itself (uncropped). Never fails: a step
    // that cannot be done leaves the image as it was before that step.
    static Image applyEffects(const std::vector<Effect>& effects, const Image& image,
                              std::optional<double> compositionTime, std::optional<double> clipLocalTime,
                              bool isExportMode, const std::optional<QUrl>& assetURL,
                              const ImageRect& renderRect,
                              const EffectServices& services = EffectServices::shared(), double mediaStart = 0);

    // Per effect, the map (render plane, y up) by which an enabled transform effect (position,
    // rotation, scale, a shake, stabilisation) moves the picture at the given times; none for
    // every other effect and for a step that draws nothing. Consecutive transform effects are
    // drawn as these maps composed in list order, cropped to the render rectangle once after the
    // last of them; the preview's handles place the picture by the same maps.
    static std::vector<std::optional<Affine2D>> transformSteps(
        const std::vector<Effect>& effects, std::optional<double> compositionTime, std::optional<double> clipLocalTime,
        const std::optional<QUrl>& assetURL, const ImageRect& renderRect,
        const EffectServices& services = EffectServices::shared(), double mediaStart = 0);

    // Whether the effect, whatever its parameters and times, changes only the colours of a picture:
    // an opaque picture stays opaque over the same pixels (a disabled effect and a sound effect
    // draw nothing, which keeps it too). A layer of such effects over an opaque source that covers
    // the canvas hides every layer beneath it. Colour kinds not known to keep it count as not.
    static bool keepsOpaqueCover(const Effect& effect);

    // Stored parameters; with a composition time, keyframes at the clip-local time (when given)
    // and then animations at the composition time laid over them. Keyframes win over an
    // animation of the same parameter; a shake's animation scales the stored amount.
    static EffectParameters resolvedParameters(const Effect& effect, std::optional<double> compositionTime,
                                               std::optional<double> clipLocalTime);
    // The keyframed value at `t` (keyframes sorted stably by time first); 0 for an empty list,
    // the first keyframe's value for a NaN time.
    static double keyframedValue(const std::vector<PropertyKeyframe>& keyframes, double t);

    // A fresh filter of that name for one use (so no setting is shared between renders or
    // threads), or null when the image layer has no such filter.
    static std::unique_ptr<Filter> cachedFilter(const QString& name);
    // The single-filter table's filter for the effect with its inputs set from `parameters` and no
    // input image; null when the type has no table row, the effect is disabled or the filter is
    // missing.
    static std::unique_ptr<Filter> catalogueFilter(const Effect& effect, const EffectParameters& parameters);
    // The name of the table filter of a type, or empty.
    static QString tableFilterName(EffectType type);

    // The renderer of one effect (shape masks and audio types excepted, which draw nothing
    // here): the new image, or none to leave the image unchanged.
    static std::optional<Image> renderEffect(const Image& image, const EffectRenderContext& context);

    // Colour tools (cubes cached per distinct parameter set).
    static std::vector<float> curveTable(QChar channel, const EffectParameters& parameters);
    // One curve (points sorted by x) at input x: flat outside the end points, Catmull-Rom on y
    // between them (the end segments continued straight past the ends, so two points make a
    // straight line), a segment narrower than 0.0001 giving its left point's y, clamped to 0…1;
    // fewer than two points leave x as it is. The curve editor draws with it too.
    static float evaluateCurve(const std::vector<std::pair<float, float>>& points, float x);
    static std::vector<float> sampleCurve(const std::vector<std::pair<float, float>>& points, int n);
    struct HSL {
        float h, s, l;
    };
    struct RGB {
        float r, g, b;
    };
    static HSL rgbToHSL(float r, float g, float b);
    static RGB hslToRGB(float h, float s, float l);
    // The cube bytes of a colour tool's parameters (N³ RGBA floats, red fastest), from the cache
    // or computed outside its lock; null for a type that is no colour tool.
    static QByteArray colorToolCube(EffectType type, const EffectParameters& parameters,
                                    int* dimension = nullptr);
    // Bytes held by the four cube caches together, and emptying them (tests, memory warnings).
    static size_t cubeCacheBytes();
    static void clearCubeCaches();
    // Each cache keeps at most this many bytes, least recently used dropped first: an animated
    // colour tool makes a new cube per frame, which must not grow without end.
    static constexpr size_t kCubeCacheBudget = size_t(16) << 20;

    static bool isShakeType(EffectType type);
    // Position, rotation, scale, the shakes and stabilisation: the effects that move the picture.
    static bool movesPicture(EffectType type);
    // Whether the chain passes over the effect without drawing: disabled, or sound only.
    static bool isSkipped(const Effect& effect);
};

} // namespace cutova
