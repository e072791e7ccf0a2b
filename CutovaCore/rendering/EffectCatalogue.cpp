// The effect catalogue: one row per effect type saying which renderer draws it and, for the
// single-filter table, which image filter with which inputs. Also the table renderer, the look
// effects built from several filters and the LUT effect.
#include "rendering/EffectFilterMapper.h"
#include "rendering/EffectRenderers.h"
#include "rendering/LUTService.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace cutova {

namespace {

using namespace effect_renderers;

constexpr double kInf = std::numeric_limits<double>::infinity();

// How an effect parameter becomes a filter input.
enum class Form {
    number,  // the value itself
    degrees, // degrees to radians
    neutral, // the vector (value, 0)
    tint,    // the vector (6500, value × 150)
};

// One filter input fed from one effect parameter. A null key marks an unused slot, which
// catalogueFilter skips.
struct TableInput {
    const char* key = nullptr;
    const char* parameter = nullptr;
    double missing = 0;
    Form form = Form::number;
    // Values that become sizes or counts are limited so that no project value asks for
    // unbounded work; the others pass unclamped.
    double lo = -kInf;
    // The infinite defaults let finite values through the clamp unchanged.
    double hi = kInf;
};

// The filter name and inputs are read only when render is the table renderer; the other renderers
// choose their own filters in code.
struct CatalogueRow {
    EffectType type;
    Renderer render; // null: nothing to draw (shape masks are the chain's, audio types none)
    const char* filter = nullptr;
    // Slots a row does not fill keep a null key.
    std::array<TableInput, 2> inputs{};
};

constexpr TableInput in(const char* key, const char* parameter, double missing, Form form = Form::number,
                        double lo = -kInf, double hi = kInf) {
    return {key, parameter, missing, form, lo, hi};
}

// Every type in declaration order, so the row of a type is found by its index.
const std::array<CatalogueRow, 56> kCatalogue = {{
    {EffectType::brightness, table, "CIColorControls", {in("inputBrightness", "intensity", 0)}},
    {EffectType::contrast, table, "CIColorControls", {in("inputContrast", "intensity", 1)}},
    {EffectType::saturation, table, "CIColorControls", {in("inputSaturation", "intensity", 1)}},
    {EffectType::exposure, table, "CIExposureAdjust", {in("inputEV", "ev", 0)}},
    {EffectType::temperature,
     table,
     "CITemperatureAndTint",
     {in("inputNeutral", "neutral", 6500, Form::neutral)}},
    {EffectType::tint, table, "CITemperatureAndTint", {in("inputNeutral", "intensity", 0, Form::tint)}},
    {EffectType::vibrance, table, "CIVibrance", {in("inputAmount", "amount", 0)}},
    {EffectType::highlights, table, "CIHighlightShadowAdjust", {in("inputHighlightAmount", "amount", 1)}},
    {EffectType::shadows, table, "CIHighlightShadowAdjust", {in("inputShadowAmount", "amount", 0)}},
    {EffectType::sepia, table, "CISepiaTone", {in("inputIntensity", "intensity", 1)}},
    {EffectType::noir, table, "CIPhotoEffectNoir", {}},
    {EffectType::chrome, table, "CIPhotoEffectChrome", {}},
    {EffectType::fade, table, "CIPhotoEffectFade", {}},
    {EffectType::instant, table, "CIPhotoEffectInstant", {}},
    {EffectType::mono, table, "CIPhotoEffectMono", {}},
    {EffectType::process, table, "CIPhotoEffectProcess", {}},
    {EffectType::transfer, table, "CIPhotoEffectTransfer", {}},
    {EffectType::vignette,
     table,
     "CIVignette",
     {in("inputIntensity", "intensity", 0), in("inputRadius", "radius", 1, Form::number, 0, 1000)}},
    {EffectType::bloom,
     table,
     "CIBloom",
     {in("inputIntensity", "intensity", 0.5), in("inputRadius", "radius", 10, Form::number, 0, 1000)}},
    {EffectType::sharpen, table, "CISharpenLuminance", {in("inputSharpness", "sharpness", 0.4)}},
    {EffectType::gaussianBlur,
     table,
     "CIGaussianBlur",
     {in("inputRadius", "radius", 10, Form::number, 0, 1000)}},
    {EffectType::opacity, opacity, nullptr, {}},
    {EffectType::rotation, rotation, nullptr, {}},
    {EffectType::scale, scale, nullptr, {}},
    {EffectType::position, position, nullptr, {}},
    {EffectType::chromaticAberration, chromaticAberration, nullptr, {}},
    {EffectType::pixelate, table, "CIPixellate", {in("inputScale", "scale", 10, Form::number, 1, 2000)}},
    {EffectType::noise, noise, nullptr, {}},
    {EffectType::halftone, table, "CICMYKHalftone", {in("inputWidth", "width", 6, Form::number, 1, 2000)}},
    {EffectType::edgeDetection, table, "CIEdges", {in("inputIntensity", "intensity", 1)}},
    {EffectType::posterize,
     table,
     "CIColorPosterize",
     {in("inputLevels", "levels", 6, Form::number, 2, 256)}},
    {EffectType::crystallize,
     table,
     "CICrystallize",
     {in("inputRadius", "radius", 15, Form::number, 1, 1000)}},
    {EffectType::motionBlur,
     table,
     "CIMotionBlur",
     {in("inputRadius", "radius", 10, Form::number, 0, 500), in("inputAngle", "angle", 0, Form::degrees)}},
    {EffectType::zoomBlur, table, "CIZoomBlur", {in("inputAmount", "amount", 20, Form::number, -1000, 1000)}},
    {EffectType::colorInvert, table, "CIColorInvert", {}},
    {EffectType::thermal, thermal, nullptr, {}},
    {EffectType::xRay, xRay, nullptr, {}},
    {EffectType::mirror, mirror, nullptr, {}},
    {EffectType::kaleidoscope, kaleidoscope, nullptr, {}},
    {EffectType::shakeX, shake, nullptr, {}},
    {EffectType::shakeY, shake, nullptr, {}},
    {EffectType::shakeZoom, shake, nullptr, {}},
    {EffectType::shakeRotation, shake, nullptr, {}},
    {EffectType::shapeMask, nullptr, nullptr, {}},
    {EffectType::chromaKey, colorTool, nullptr, {}},
    {EffectType::backgroundRemoval, backgroundRemoval, nullptr, {}},
    {EffectType::stabilization, stabilization, nullptr, {}},
    {EffectType::noiseReduction, nullptr, nullptr, {}},
    {EffectType::equalizer, nullptr, nullptr, {}},
    {EffectType::pitchShift, nullptr, nullptr, {}},
    {EffectType::echo, nullptr, nullptr, {}},
    {EffectType::reverb, nullptr, nullptr, {}},
    {EffectType::colorWheels, colorTool, nullptr, {}},
    {EffectType::rgbCurves, colorTool, nullptr, {}},
    {EffectType::hslCorrection, colorTool, nullptr, {}},
    {EffectType::lutFilter, lut, nullptr, {}},
}};

// The enum value is used directly as the index, without a bounds check. A new effect type
// therefore needs its row at the same position as its declaration, and the array size must grow
// with it, or later types would get their neighbour's renderer.
const CatalogueRow& row(EffectType type) {
    return kCatalogue[size_t(type)];
}

FilterValue inputValue(const TableInput& input, const EffectParameters& parameters) {
    const auto it = parameters.find(QString::fromLatin1(input.parameter));
    // An absent parameter and a stored NaN or infinity are treated alike, so no non-finite project
    // value reaches a filter.
    double v = it == parameters.end() || !std::isfinite(it->second) ? input.missing : it->second;
    // Limited before the conversion, so lo and hi are in the parameter's own unit. A Gaussian blur
    // radius of 5000 becomes 1000.
    v = std::clamp(v, input.lo, input.hi);
    switch (input.form) {
    case Form::degrees:
        // An angle of 90 becomes about 1.571.
        return v * std::numbers::pi / 180;
    case Form::neutral:
        return std::vector<double>{v, 0};
    case Form::tint:
        // A tint of 0.2 gives the vector (6500, 30).
        return std::vector<double>{6500, v * 150};
    case Form::number:
        break;
    }
    return v;
}

// Shared ending of the single-step looks: a filter that yields nothing gives no image, and the
// crop removes whatever the filter drew outside the frame.
std::optional<Image> filtered(const char* name, std::initializer_list<std::pair<QString, FilterValue>> inputs,
                              const ImageRect& renderRect) {
    const auto out = applyFilter(QString::fromLatin1(name), inputs);
    if (!out) return std::nullopt;
    return out->cropped(renderRect);
}

} // namespace

// Empty for types drawn by their own renderer or by none, since their rows have no filter name.
QString EffectFilterMapper::tableFilterName(EffectType type) {
    const CatalogueRow& r = row(type);
    return r.render == effect_renderers::table ? QString::fromLatin1(r.filter) : QString();
}

// Returns the filter with its parameters set but without an image; table adds that before asking
// for output. A disabled effect, a type with another renderer and an unavailable filter all give
// null.
std::unique_ptr<Filter> EffectFilterMapper::catalogueFilter(const Effect& effect,
                                                            const EffectParameters& parameters) {
    const CatalogueRow& r = row(effect.type);
    if (!effect.isEnabled || r.render != effect_renderers::table) return nullptr;
    // A fresh filter starts at its defaults, so nothing set by another use carries over.
    std::unique_ptr<Filter> filter = cachedFilter(QString::fromLatin1(r.filter));
    if (!filter) return nullptr;
    for (const TableInput& input : r.inputs)
        if (input.key) filter->setValue(QString::fromLatin1(input.key), inputValue(input, parameters));
    return filter;
}

// Looks up the type's row and hands over to its renderer. No image comes back for types without a
// renderer, nor when the renderer itself fails.
std::optional<Image> EffectFilterMapper::renderEffect(const Image& image,
                                                      const EffectRenderContext& context) {
    const CatalogueRow& r = row(context.effect.type);
    if (!r.render) return std::nullopt;
    return r.render(image, context);
}

namespace effect_renderers {

// Blends the untouched picture with the finished effect: an intensity of 0.25 shows a quarter of
// the effect over three quarters of the original. colorTool and lut both end here.
std::optional<Image> mixByIntensity(const Image& before, const Image& after, double intensity,
                                    const ImageRect& renderRect) {
    // Written as a negation so that NaN, like 1 and above, gives the full effect and skips the
    // extra filter pass.
    if (!(intensity < 1)) return after.cropped(renderRect);
    std::unique_ptr<Filter> dissolve =
        FilterRegistry::shared().createFilter(QStringLiteral("CIDissolveTransition"));
    // Without the dissolve filter the effect is shown at full strength rather than dropped.
    if (!dissolve) return after.cropped(renderRect);
    dissolve->setValue(FilterKey::image, before);
    dissolve->setValue(FilterKey::targetImage, after);
    // The dissolve shows the first image at time 0 and the target at time 1, so before and after
    // must not be swapped.
    dissolve->setValue(FilterKey::time, intensity);
    const auto out = dissolve->outputImage();
    if (!out) return std::nullopt;
    return out->cropped(renderRect);
}

// Draws the types whose whole look is one filter described by their catalogue row. The image is
// the last input set, after the row's parameters.
std::optional<Image> table(const Image& image, const EffectRenderContext& context) {
    std::unique_ptr<Filter> filter = EffectFilterMapper::catalogueFilter(context.effect, context.parameters);
    if (!filter) return std::nullopt;
    filter->setValue(FilterKey::image, image);
    const auto out = filter->outputImage();
    if (!out) return std::nullopt;
    return out->cropped(context.renderRect);
}

std::optional<Image> chromaticAberration(const Image& image, const EffectRenderContext& context) {
    const ImageRect& R = context.renderRect;
    // A shift longer than the larger side already moves a channel out of the picture, so more
    // would change nothing. The floor of 1 keeps the limit positive for an empty rectangle.
    const double limit = std::max({R.width, R.height, 1.0});
    // An intensity of 0.5 shifts the channels by 5; a negative one swaps the directions of red and
    // blue.
    const double d = std::clamp(context.bounded("intensity", 0.5, -kInf, kInf) * 10, -limit, limit);
    // The three channel images moved and added in one pass: red d to the right and blue d to
    // the left, each with its alpha, over green.
    return filtered("CutovaChannelShift",
                    {{FilterKey::image, image.cropped(R)},
                     {QStringLiteral("inputRedShift"), d},
                     {QStringLiteral("inputBlueShift"), -d}},
                    R);
}

// Lays a grey random pattern over the picture, with the intensity as the pattern's opacity.
std::optional<Image> noise(const Image& image, const EffectRenderContext& context) {
    const double o = context.value("intensity", 0.3);
    const auto pattern = applyFilter(QStringLiteral("CIRandomGenerator"), {});
    if (!pattern) return std::nullopt;
    // The generator's output has no bounds, so it is cropped before use. The three colour rows are
    // identical, which makes the channels equal and the noise grey, while the alpha row scales the
    // pattern's alpha by the intensity.
    const auto grey = applyFilter(QStringLiteral("CIColorMatrix"),
                                  {{FilterKey::image, pattern->cropped(context.renderRect)},
                                   {QStringLiteral("inputRVector"), std::vector<double>{0.33, 0.33, 0.33, 0}},
                                   {QStringLiteral("inputGVector"), std::vector<double>{0.33, 0.33, 0.33, 0}},
                                   {QStringLiteral("inputBVector"), std::vector<double>{0.33, 0.33, 0.33, 0}},
                                   {QStringLiteral("inputAVector"), std::vector<double>{0, 0, 0, o}},
                                   {QStringLiteral("inputBiasVector"), std::vector<double>{0, 0, 0, 0}}});
    if (!grey) return std::nullopt;
    // The picture is cropped first and the pattern goes on top; in the opposite order the noise
    // would be hidden beneath an opaque picture.
    return grey->compositedOver(image.cropped(context.renderRect)).cropped(context.renderRect);
}

// Replaces colours by a ramp over brightness, from dark blue in the shadows to yellow-orange in
// the highlights.
std::optional<Image> thermal(const Image& image, const EffectRenderContext& context) {
    return filtered("CIFalseColor",
                    {{FilterKey::image, image},
                     {QStringLiteral("inputColor0"), ColorRGBA{0, 0, 0.5, 1}},
                     {QStringLiteral("inputColor1"), ColorRGBA{1, 0.8, 0, 1}}},
                    context.renderRect);
}

// Colour is removed before the inversion, so the result is a grey negative instead of one in
// complementary colours.
std::optional<Image> xRay(const Image& image, const EffectRenderContext& context) {
    const auto mono = applyFilter(QStringLiteral("CIPhotoEffectMono"), {{FilterKey::image, image}});
    if (!mono) return std::nullopt;
    return filtered("CIColorInvert", {{FilterKey::image, *mono}}, context.renderRect);
}

// Averages the picture with its left-right flip, which makes the result symmetric about the
// vertical centre line.
std::optional<Image> mirror(const Image& image, const EffectRenderContext& context) {
    const ImageRect& R = context.renderRect;
    const Image S = image.cropped(R);
    // The scale sends x to -x and the translation brings it back into view as width - x: in a
    // frame 1920 wide starting at 0, x = 100 lands at 1820. The scale has to come first.
    const Image flipped =
        S.transformed(Affine2D::scale(-1, 1).concatenating(Affine2D::translation(R.width, 0)));
    // Time 0.5 gives both images equal weight; any other value would favour one side and break the
    // symmetry.
    return filtered("CIDissolveTransition",
                    {{FilterKey::image, S}, {FilterKey::targetImage, flipped}, {FilterKey::time, 0.5}}, R);
}

// The pattern turns about the centre of the render rectangle. The count is limited and then
// floored, so 6.8 gives 6 segments, and the angle is converted from degrees to radians.
std::optional<Image> kaleidoscope(const Image& image, const EffectRenderContext& context) {
    const ImageRect& R = context.renderRect;
    return filtered("CIKaleidoscope",
                    {{FilterKey::image, image.cropped(R)},
                     {QStringLiteral("inputCount"), std::floor(context.bounded("count", 6, 1, 64))},
                     {QStringLiteral("inputCenter"), std::vector<double>{R.midX(), R.midY()}},
                     {QStringLiteral("inputAngle"), context.value("angle", 0) * std::numbers::pi / 180}},
                    R);
}

std::optional<Image> lut(const Image& image, const EffectRenderContext& context) {
    // Without a file name on the effect or a LUT service in the context there is nothing to load,
    // so no image is returned.
    if (!context.effect.lutFileName || !context.services.luts) return std::nullopt;
    std::unique_ptr<Filter> filter = context.services.luts->loadLUT(*context.effect.lutFileName);
    if (!filter) return std::nullopt;
    // The loaded filter already carries its table, so the picture is the one input still to be
    // set.
    filter->setValue(FilterKey::image, image);
    const auto out = filter->outputImage();
    if (!out) return std::nullopt;
    return mixByIntensity(image, *out, context.value("intensity", 1), context.renderRect);
}

} // namespace effect_renderers

} // namespace cutova
