/*
 * Turns an effect list into one image by threading a current picture through the enabled effects
 * in list order. Parameters are resolved for the frame first, then handed to the renderers by
 * reference in a context. Moving effects are not drawn when met: they gather in a run, which has
 * to be flushed before any other effect reads the picture and once more after the loop. A shape
 * mask keeps a snapshot of the picture, and the effects after it are blended over that snapshot
 * when the next mask or the end of the list is reached.
 */
#include "rendering/EffectFilterMapper.h"

#include "analysis/VideoStabilizationService.h"
#include "rendering/AnimationEvaluator.h"
#include "rendering/BackgroundRemovalService.h"
#include "rendering/EffectRenderers.h"
#include "rendering/LUTService.h"
#include "rendering/MaskGenerator.h"

#include <algorithm>
#include <cmath>

namespace cutova {

EffectServices& EffectServices::shared() {
    // Declared before the set that stores its address. Both are built once, on the first call, and
    // live until the process exits.
    static BackgroundRemovalService people(makeOpenCVPersonSegmenter());
    static EffectServices services{&LUTService::shared(), &VideoStabilizationService::shared(), &people};
    return services;
}

double EffectRenderContext::value(const char* name, double missing) const {
    const auto it = parameters.find(QString::fromLatin1(name));
    return it == parameters.end() ? missing : it->second;
}

double EffectRenderContext::bounded(const char* name, double missing, double lo, double hi) const {
    const double v = value(name, missing);
    // The limits apply to the fallback too, and infinity counts as absent rather than as the upper
    // limit: with missing 5 and range 0 to 10, a stored 50 gives 10 but infinity gives 5.
    return std::clamp(std::isfinite(v) ? v : missing, lo, hi);
}

bool EffectFilterMapper::isShakeType(EffectType type) {
    return type == EffectType::shakeX || type == EffectType::shakeY || type == EffectType::shakeZoom ||
           type == EffectType::shakeRotation;
}

// A type listed here goes through transformStep in applyEffects and never reaches renderEffect, so
// a new moving type has to be handled there as well.
bool EffectFilterMapper::movesPicture(EffectType type) {
    switch (type) {
    case EffectType::position:
    case EffectType::rotation:
    case EffectType::scale:
    case EffectType::shakeX:
    case EffectType::shakeY:
    case EffectType::shakeZoom:
    case EffectType::shakeRotation:
    case EffectType::stabilization:
        return true;
    default:
        return false;
    }
}

double EffectFilterMapper::keyframedValue(const std::vector<PropertyKeyframe>& keyframes, double t) {
    // Also guards the front() call below, which needs at least one element.
    if (keyframes.empty()) return 0;
    std::vector<PropertyKeyframe> sorted = keyframes;
    // Works on a copy because the caller's list is const and may be unsorted; keyframes sharing a
    // time keep their list order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PropertyKeyframe& a, const PropertyKeyframe& b) { return a.time < b.time; });
    return evaluateKeyframes(std::span<const PropertyKeyframe>(sorted), t, sorted.front().value);
}

EffectParameters EffectFilterMapper::resolvedParameters(const Effect& effect,
                                                        std::optional<double> compositionTime,
                                                        std::optional<double> clipLocalTime) {
    // Without a composition time the keyframes are ignored too, even if a clip-local time was
    // passed.
    if (!compositionTime) return effect.parameters;
    EffectParameters out = effect.parameters;
    if (clipLocalTime) {
        for (const auto& [name, list] : effect.keyframes)
            if (!list.empty()) out[name] = keyframedValue(list, *clipLocalTime);
    }
    const bool shake = isShakeType(effect.type);
    for (const auto& [name, animation] : effect.animations) {
        // Tested apart from the clip-local time: when that is absent, a keyframed parameter keeps
        // its stored value instead of taking the animation's.
        if (effect.hasKeyframes(name)) continue;
        const double a = AnimationEvaluator::evaluate(animation, *compositionTime);
        if (shake) {
            const auto it = out.find(name);
            // A stored amount of 20 with an oscillator at 0.5 gives 10; with nothing stored the
            // factor is 1, so the result is 0.5. This runs after the keyframe pass, so it scales
            // what is already in the map.
            out[name] = a * (it == out.end() ? 1.0 : it->second);
        } else {
            out[name] = a;
        }
    }
    return out;
}

std::unique_ptr<Filter> EffectFilterMapper::cachedFilter(const QString& name) {
    return FilterRegistry::shared().createFilter(name);
}

namespace {

// An open mask: the picture as it stood before the limited effects, and the mask that decides
// where their result replaces it.
struct MaskScope {
    Image snapshot;
    Image mask;
};

Image closeScope(const MaskScope& scope, const Image& current, const ImageRect& renderRect) {
    const auto blended =
        applyFilter(QStringLiteral("CIBlendWithMask"), {{FilterKey::image, current},
                                                        {FilterKey::backgroundImage, scope.snapshot},
                                                        {FilterKey::maskImage, scope.mask}});
    // If the blend yields no image, the effects' result is kept unmasked and uncropped.
    return blended ? blended->cropped(renderRect) : current;
}

// Whether an effect draws on the picture as an effect of its own: not a mask, not sound, and not
// one of the clip's transform kinds, which place the picture rather than change it.
bool isPictureEffect(EffectType type) {
    const EffectCategory c = category(type);
    return c != EffectCategory::mask && c != EffectCategory::audio && c != EffectCategory::transform;
}

// A shape mask limits the effects after it, up to the next mask, when there are any (enabled or
// not, so switching one off does not change what the mask means); a mask without such effects
// limits the clip's picture itself.
bool scopesEffects(const std::vector<Effect>& effects, size_t maskIndex) {
    // For the list mask A, position, mask B, sepia: A gives false, since position does not count
    // and B ends the search, while B gives true.
    for (size_t i = maskIndex + 1; i < effects.size(); ++i) {
        if (effects[i].type == EffectType::shapeMask) return false;
        if (isPictureEffect(effects[i].type)) return true;
    }
    return false;
}

bool isAudioOnly(EffectType type) {
    switch (type) {
    case EffectType::noiseReduction:
    case EffectType::equalizer:
    case EffectType::pitchShift:
    case EffectType::echo:
    case EffectType::reverb:
        return true;
    default:
        return false;
    }
}

} // namespace

bool EffectFilterMapper::keepsOpaqueCover(const Effect& effect) {
    if (isSkipped(effect)) return true;
    // The default is the cautious answer: a type wrongly listed as true would let layers that show
    // through be treated as hidden.
    switch (effect.type) {
    case EffectType::brightness:
    case EffectType::contrast:
    case EffectType::saturation:
    case EffectType::exposure:
    case EffectType::temperature:
    case EffectType::tint:
    case EffectType::vibrance:
    case EffectType::highlights:
    case EffectType::shadows:
    case EffectType::sepia:
    case EffectType::noir:
    case EffectType::chrome:
    case EffectType::fade:
    case EffectType::instant:
    case EffectType::mono:
    case EffectType::process:
    case EffectType::transfer:
    case EffectType::posterize:
    case EffectType::colorInvert:
    case EffectType::thermal:
    case EffectType::xRay:
    case EffectType::colorWheels:
    case EffectType::rgbCurves:
    case EffectType::hslCorrection:
    case EffectType::lutFilter: // every entry of a LUT is opaque
        return true;
    default:
        return false;
    }
}

bool EffectFilterMapper::isSkipped(const Effect& effect) {
    return !effect.isEnabled || isAudioOnly(effect.type);
}

Image EffectFilterMapper::applyEffects(const std::vector<Effect>& effects, const Image& image,
                                       std::optional<double> compositionTime,
                                       std::optional<double> clipLocalTime, bool isExportMode,
                                       const std::optional<QUrl>& assetURL, const ImageRect& renderRect,
                                       const EffectServices& services, double mediaStart) {
    if (effects.empty()) return image;
    Image current = image;
    // Shape masks do not nest, so at most one scope is open at a time.
    std::optional<MaskScope> scope;
    // Consecutive transform effects are drawn as one map, cropped once after the last of them.
    effect_renderers::TransformRun run;
    for (const Effect& effect : effects) {
        // Comes before the flush below, so a disabled or sound effect between two moves does not
        // split their run.
        if (isSkipped(effect)) continue;
        // The context holds references to this map and to the effect, so both must outlive every
        // use of it in this pass.
        const EffectParameters parameters = resolvedParameters(effect, compositionTime, clipLocalTime);
        const EffectRenderContext context{effect,       parameters, renderRect, clipLocalTime,
                                          isExportMode, assetURL,   services,   mediaStart};
        if (movesPicture(effect.type)) {
            // A move without a step is left out of the run and does not end it.
            if (const auto step = effect_renderers::transformStep(context)) run.add(*step, isShakeType(effect.type));
            continue;
        }
        current = run.drawn(current, renderRect);
        // Without the reset, the steps just drawn would be applied again at the next flush.
        run = {};
        if (effect.type == EffectType::shapeMask) {
            // The earlier mask is closed before the new snapshot is taken, so the snapshot
            // includes its finished result.
            if (scope) current = closeScope(*scope, current, renderRect);
            scope.reset();
            const Image mask = MaskGenerator::generateMask(parameters, renderRect);
            // The index comes from the element's address, which works only while the loop binds by
            // reference to the vector's own elements.
            if (scopesEffects(effects, size_t(&effect - effects.data())))
                scope = MaskScope{current, mask};
            else
                // Outside the mask the clip is transparent.
                current = closeScope(MaskScope{Image::empty(), mask}, current, renderRect);
            continue;
        }
        if (auto next = renderEffect(current, context)) current = std::move(*next);
    }
    // Draws moves at the end of the list. It precedes the closing blend, so moves after an open
    // mask shift the picture inside it while the mask and snapshot stay put.
    current = run.drawn(current, renderRect);
    if (scope) current = closeScope(*scope, current, renderRect);
    return current;
}

std::vector<std::optional<Affine2D>> EffectFilterMapper::transformSteps(
    const std::vector<Effect>& effects, std::optional<double> compositionTime, std::optional<double> clipLocalTime,
    const std::optional<QUrl>& assetURL, const ImageRect& renderRect, const EffectServices& services,
    double mediaStart) {
    // Starts with every entry empty, so results line up with the effects by index and passed-over
    // effects need no write.
    std::vector<std::optional<Affine2D>> steps(effects.size());
    for (size_t i = 0; i < effects.size(); ++i) {
        const Effect& effect = effects[i];
        if (!effect.isEnabled || !movesPicture(effect.type)) continue;
        const EffectParameters parameters = resolvedParameters(effect, compositionTime, clipLocalTime);
        const EffectRenderContext context{effect, parameters, renderRect, clipLocalTime,
                                          false,  assetURL,   services,   mediaStart};
        steps[i] = effect_renderers::transformStep(context);
    }
    return steps;
}

} // namespace cutova
