// The renderers that move, fade, shake or steady a clip's picture or cut a person out of it:
// opacity, position, rotation, scale, the four shakes, stabilisation and background removal.
// Transforms turn and scale about the centre C of the render rectangle R; parts of R the moved
// picture leaves are transparent, except for the shakes, which show black there. Each transform
// is a map of the render plane; the chain composes consecutive ones into one TransformRun.
#include "rendering/BackgroundRemovalService.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/EffectRenderers.h"
#include "analysis/StabilizationData.h"

#include <cmath>
#include <numbers>

namespace cutova::effect_renderers {

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;

// The transform t about C: first −C, then `step`, then +C.
Affine2D aboutCentre(const ImageRect& R, const Affine2D& step) {
    return Affine2D::translation(-R.midX(), -R.midY())
        .concatenating(step)
        .concatenating(Affine2D::translation(R.midX(), R.midY()));
}

// One transform effect on its own: the picture inside R moved by its map, cropped to R (over
// black for a shake). A step that draws nothing leaves the image as it was.
std::optional<Image> single(const Image& image, const EffectRenderContext& context) {
    const auto step = transformStep(context);
    if (!step) return std::nullopt;
    TransformRun run;
    run.add(*step, EffectFilterMapper::isShakeType(context.effect.type));
    return run.drawn(image, context.renderRect);
}

} // namespace

std::optional<Image> opacity(const Image& image, const EffectRenderContext& context) {
    const double v = context.value("value", 1);
    return applyFilter(QStringLiteral("CIColorMatrix"),
                       {{FilterKey::image, image},
                        {QStringLiteral("inputRVector"), std::vector<double>{1, 0, 0, 0}},
                        {QStringLiteral("inputGVector"), std::vector<double>{0, 1, 0, 0}},
                        {QStringLiteral("inputBVector"), std::vector<double>{0, 0, 1, 0}},
                        {QStringLiteral("inputAVector"), std::vector<double>{0, 0, 0, v}},
                        {QStringLiteral("inputBiasVector"), std::vector<double>{0, 0, 0, 0}}});
}

namespace {

std::optional<Affine2D> positionStep(const EffectRenderContext& context) {
    const ImageRect& R = context.renderRect;
    return Affine2D::translation(context.value("translateX", 0) * R.width, -context.value("translateY", 0) * R.height);
}

std::optional<Affine2D> rotationStep(const EffectRenderContext& context) {
    // Positive degrees turn the picture clockwise on screen (y up).
    const double degrees = std::fmod(context.value("degrees", 0), 360.0);
    return aboutCentre(context.renderRect, Affine2D::rotation(-degrees * kRadiansPerDegree));
}

std::optional<Affine2D> scaleStep(const EffectRenderContext& context) {
    return aboutCentre(context.renderRect, Affine2D::scale(context.value("x", 1), context.value("y", 1)));
}

std::optional<Affine2D> shakeStep(const EffectRenderContext& context) {
    const ImageRect& R = context.renderRect;
    const double a = context.value("amount", 0.03);
    Affine2D step;
    switch (context.effect.type) {
    case EffectType::shakeX:
        step = Affine2D::translation(a * R.width, 0);
        break;
    case EffectType::shakeY:
        step = Affine2D::translation(0, a * R.height);
        break;
    case EffectType::shakeZoom:
        step = Affine2D::scale(1 + a, 1 + a);
        break;
    default:
        step = Affine2D::rotation(std::fmod(a, 360.0) * kRadiansPerDegree);
        break;
    }
    return aboutCentre(R, step);
}

std::optional<Affine2D> stabilizationStep(const EffectRenderContext& context) {
    const double mode = context.value("mode", 0);
    if (!std::isfinite(mode) || std::abs(mode) > 1e9) return std::nullopt;
    if (!context.assetURL || !context.services.stabilization) return std::nullopt;
    const double s = context.value("strength", 0.5);
    if (!std::isfinite(s) || s <= 0 || !context.clipLocalTime) return std::nullopt;
    // The kept motions smoothed over the span the strength asks for (seconds).
    const auto data = context.services.stabilization->dataAt(*context.assetURL, int(mode), s);
    if (!data) return std::nullopt;
    // The corrections are per frame of the whole file: a trimmed clip shows them from its media start.
    const double f = (context.mediaStart + *context.clipLocalTime) * data->frameRate;
    // A frame position that is not a number, or beyond any index, draws nothing.
    if (!std::isfinite(f) || !std::isfinite(s) || f < -1 || f > 1e12) return std::nullopt;
    const long long i = std::min<long long>((long long)std::trunc(f), (long long)data->frameCount - 1);
    const auto count = (long long)data->corrections.size();
    if (i < 0 || i >= count) return std::nullopt;
    FrameMotion c = data->corrections[size_t(i)];
    const long long j = std::min(i + 1, count - 1);
    if (j != i) {
        const FrameMotion& d = data->corrections[size_t(j)];
        const double w = f - double(i);
        c = {c.tx + w * (d.tx - c.tx), c.ty + w * (d.ty - c.ty), c.rotation + w * (d.rotation - c.rotation),
             c.scale + w * (d.scale - c.scale)};
    }
    // The correction is applied as StabilizationData.h states it (offsets y up, turns
    // counter-clockwise), scaled from the analysed frame to the size it is drawn at here (the
    // frame arrives fitted into R). The zoom and the crop's divisor keep a small positive floor:
    // at a cropFactor of 1 or k = 0 the picture would vanish or grow without bound, and past them
    // it would flip.
    constexpr double kFloor = 0.01;
    const ImageRect& R = context.renderRect;
    double drawn = 1;
    if (data->frameWidth > 0 && data->frameHeight > 0 && R.width > 0 && R.height > 0)
        drawn = std::min(R.width / data->frameWidth, R.height / data->frameHeight);
    // The strength chose how smooth the camera path is (the span the motions were smoothed over):
    // the correction onto that path is applied whole, as halving it would leave half the shake.
    // Strength 0 shows the frame as it was shot (returned above).
    const double w = 1.0;
    const double k = std::max(kFloor, w * (c.scale - 1) + 1);
    const double z = (1 / std::max(kFloor, 1 - w * data->cropFactor)) * k;
    return Affine2D::translation(w * c.tx * drawn, w * c.ty * drawn)
        .concatenating(aboutCentre(R, Affine2D::rotation(c.rotation * w).concatenating(Affine2D::scale(z, z))));
}

} // namespace

std::optional<Affine2D> transformStep(const EffectRenderContext& context) {
    std::optional<Affine2D> step;
    switch (context.effect.type) {
    case EffectType::position: step = positionStep(context); break;
    case EffectType::rotation: step = rotationStep(context); break;
    case EffectType::scale: step = scaleStep(context); break;
    case EffectType::shakeX:
    case EffectType::shakeY:
    case EffectType::shakeZoom:
    case EffectType::shakeRotation: step = shakeStep(context); break;
    case EffectType::stabilization: step = stabilizationStep(context); break;
    default: return std::nullopt;
    }
    // A map with a coefficient that is not a number leaves the picture as it was.
    if (step)
        for (double v : {step->a, step->b, step->c, step->d, step->tx, step->ty})
            if (!std::isfinite(v)) return std::nullopt;
    return step;
}

void TransformRun::add(const Affine2D& step, bool showsBlack) {
    for (Affine2D& backing : backings_) backing = backing.concatenating(step);
    map_ = map_.concatenating(step);
    if (showsBlack) backings_.push_back(Affine2D::identity());
    empty_ = false;
}

Image TransformRun::drawn(const Image& image, const ImageRect& R) const {
    if (empty_) return image;
    // A finite map that flattens the picture leaves nothing to show.
    Image out = map_.isInvertible() ? image.cropped(R).transformed(map_) : Image::empty();
    const Image black = Image::solid({0, 0, 0, 1}).cropped(R);
    for (const Affine2D& backing : backings_)
        if (backing.isInvertible()) out = out.compositedOver(black.transformed(backing));
    return out.cropped(R);
}

std::optional<Image> position(const Image& image, const EffectRenderContext& context) {
    return single(image, context);
}

std::optional<Image> rotation(const Image& image, const EffectRenderContext& context) {
    return single(image, context);
}

std::optional<Image> scale(const Image& image, const EffectRenderContext& context) {
    return single(image, context);
}

std::optional<Image> shake(const Image& image, const EffectRenderContext& context) {
    return single(image, context);
}

std::optional<Image> stabilization(const Image& image, const EffectRenderContext& context) {
    return single(image, context);
}

std::optional<Image> backgroundRemoval(const Image& image, const EffectRenderContext& context) {
    if (!context.services.backgroundRemoval) return std::nullopt;
    const ImageRect& R = context.renderRect;
    const Image S = image.cropped(R);
    const auto quality = context.isExportMode ? BackgroundRemovalService::Quality::exporting
                                              : BackgroundRemovalService::Quality::preview;
    const auto mask = context.services.backgroundRemoval->personMask(S, quality, context.value("feather", 3),
                                                                     context.assetURL);
    if (!mask) return std::nullopt;
    Image background = Image::empty();
    const auto mode = context.parameters.find(QStringLiteral("mode"));
    if (mode != context.parameters.end() && !(mode->second < 0.5)) {
        const double radius = context.bounded("blurRadius", 20, 0, 1000);
        const auto blurred = applyFilter(QStringLiteral("CIGaussianBlur"),
                                         {{FilterKey::image, S}, {FilterKey::radius, radius}});
        if (!blurred) return std::nullopt;
        background = blurred->cropped(R);
    }
    const auto out = applyFilter(
        QStringLiteral("CIBlendWithMask"),
        {{FilterKey::image, S}, {FilterKey::backgroundImage, background}, {FilterKey::maskImage, *mask}});
    if (!out) return std::nullopt;
    return out->cropped(R);
}

} // namespace cutova::effect_renderers
