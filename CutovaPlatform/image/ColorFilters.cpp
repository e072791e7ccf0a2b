// Per-pixel colour filters: colour controls, exposure, temperature and tint, vibrance,
// highlights and shadows, sepia, the seven photo looks, posterize, false colour, vignette and
// the random generator. Each works on straight colour and premultiplies again; each is the
// identity at its neutral inputs. The formulas are this layer's own: simple, cheap per pixel and
// bounded to 0…1. A non-finite input reads as its default.
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "image/PatternHash.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The colour formulas below are also built as eight-float vectors for the AVX2 path, where they
// are inlined; the warning about passing such vectors between functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

namespace {

double input(const Filter& f, const char* key, double fallback) {
    const double v = f.number(QString::fromLatin1(key)).value_or(fallback);
    return std::isfinite(v) ? v : fallback;
}

std::vector<double> vectorInput(const Filter& f, const char* key, std::vector<double> fallback) {
    std::vector<double> v = f.vector(QString::fromLatin1(key));
    if (v.size() < fallback.size()) return fallback;
    for (size_t i = 0; i < fallback.size(); ++i)
        if (!std::isfinite(v[i])) v[i] = fallback[i];
    return v;
}

using Recipe = std::function<std::optional<Image>(const Image&, const Filter&)>;

// Registers a one-image filter: no input image, no output.
void registerOneImage(FilterRegistry& registry, const char* name,
                      std::vector<std::pair<QString, FilterValue>> defaults, Recipe recipe) {
    defaults.insert(defaults.begin(), {FilterKey::image, {}});
    registry.registerFilter({QString::fromLatin1(name), std::move(defaults),
                             [recipe = std::move(recipe)](const Filter& f) -> std::optional<Image> {
                                 const auto image = f.image(FilterKey::image);
                                 if (!image) return std::nullopt;
                                 return recipe(*image, f);
                             }});
}

// The white of a black body at `kelvin` in sRGB, 0…1 (up to a common factor): the smooth fit to
// the Planckian locus this effect has always drawn with, whose two branches (logarithms of the
// temperature below 6600 K, powers above) used to meet with a step. They are blended, in
// logarithms of the channels, over kBlendFrom…kBlendTo with a weight smooth to every order, so
// the white changes smoothly everywhere and is the fit itself outside the blend: a project's
// white balance keeps its look at every temperature but those few, and 6500 K stays the fit's.
constexpr double kBlendFrom = 6500, kBlendTo = 7200;

std::array<double, 3> warmBranch(double hectokelvin) {
    const double t = hectokelvin;
    return {255.0, 99.4708025861 * std::log(t) - 161.1195681661,
            t <= 19 ? 0.0 : 138.5177312231 * std::log(t - 10) - 305.0447927307};
}

std::array<double, 3> coolBranch(double hectokelvin) {
    const double t = hectokelvin;
    return {329.698727446 * std::pow(t - 60, -0.1332047592), 288.1221695283 * std::pow(t - 60, -0.0755148492),
            255.0};
}

std::array<double, 3> blackBodyWhite(double kelvin) {
    kelvin = std::clamp(kelvin, 1000.0, 40000.0);
    std::array<double, 3> white;
    if (kelvin <= kBlendFrom) {
        white = warmBranch(kelvin / 100);
    } else if (kelvin >= kBlendTo) {
        white = coolBranch(kelvin / 100);
    } else {
        // w = e(s) / (e(s) + e(1 − s)), e(x) = exp(−1/x): 0 and 1 at the ends with every
        // derivative 0 there.
        const double s = (kelvin - kBlendFrom) / (kBlendTo - kBlendFrom);
        const double rise = std::exp(-1 / s), fall = std::exp(-1 / (1 - s));
        const double w = rise / (rise + fall);
        const auto warm = warmBranch(kelvin / 100), cool = coolBranch(kelvin / 100);
        for (size_t c = 0; c < 3; ++c)
            white[c] = std::exp((1 - w) * std::log(warm[c]) + w * std::log(cool[c]));
    }
    // Blue keeps the fit's floor of 1/255, which it reaches below 1900 K. Outside the blend no
    // channel passes 255; within it one may a little, which only the ratios see.
    for (double& v : white)
        v = std::max(v, 1.0) / 255.0;
    return white;
}

// Channel gains that carry the white of `neutral` (temperature, tint) to that of `target`: the
// picture is taken as lit by the neutral's light, so a neutral above the target (a bluer light)
// warms it, one below cools it, and a positive tint turns it towards magenta.
std::array<float, 3> whiteBalanceGains(const std::vector<double>& neutral,
                                       const std::vector<double>& target) {
    const auto from = blackBodyWhite(neutral[0]), to = blackBodyWhite(target[0]);
    double g[3];
    for (int c = 0; c < 3; ++c)
        g[c] = to[size_t(c)] / from[size_t(c)];
    g[1] *= std::exp2(-std::clamp(neutral[1] - target[1], -600.0, 600.0) / 300.0);
    // Keep the overall brightness: the gains' luma is 1.
    const double l = 0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2];
    return {float(g[0] / l), float(g[1] / l), float(g[2] / l)};
}

// The photo looks: fixed tone curves over 0…1, evaluated by their formulas (lines, this S-curve
// and powers) for each pixel rather than read from sampled tables.

// x + 2k·x(1 − x)(2x − 1): steeper mid-tones for k > 0, written as x((1 − 2k) + x(6k − 4k·x)).
template <ColorValue V> V sCurve(V x, float k) {
    return x * ((1 - 2 * k) + x * (6 * k - (4 * k) * x));
}

// A grey photo look: one tone curve of the luma for all three channels.
template <class Curve> void registerGreyLook(FilterRegistry& registry, const char* name, Curve curve) {
    registerOneImage(registry, name, {}, [curve](const Image& image, const Filter&) -> std::optional<Image> {
        return mapStraightColors(image,
                                 [curve](auto* c) { c[0] = c[1] = c[2] = curve(curveInput(luma(c))); });
    });
}

// A colour photo look: each channel's distance from the luma scaled by `saturation`, then the
// channel's own tone curve.
template <class Red, class Green, class Blue>
void registerColourLook(FilterRegistry& registry, const char* name, float saturation, Red red, Green green,
                        Blue blue) {
    registerOneImage(
        registry, name, {},
        [saturation, red, green, blue](const Image& image, const Filter&) -> std::optional<Image> {
            return mapStraightColors(image, [saturation, red, green, blue](auto* c) {
                const auto y = luma(c);
                c[0] = red(curveInput(y + saturation * (c[0] - y)));
                c[1] = green(curveInput(y + saturation * (c[1] - y)));
                c[2] = blue(curveInput(y + saturation * (c[2] - y)));
            });
        });
}

void registerPhotoLooks(FilterRegistry& registry) {
    static const UnitPower power090(0.9), power105(1.05), power110(1.1);
    // Strong contrast in grey, deep blacks.
    registerGreyLook(registry, "CIPhotoEffectNoir", [](auto x) { return sCurve(power110(x), 0.6f); });
    // Plain grey with a little lift.
    registerGreyLook(registry, "CIPhotoEffectMono", [](auto x) { return 0.02f + 0.96f * x; });
    // Saturated, punchy.
    registerColourLook(
        registry, "CIPhotoEffectChrome", 1.25f, [](auto x) { return sCurve(x, 0.3f); },
        [](auto x) { return sCurve(x, 0.25f); }, [](auto x) { return sCurve(x, 0.3f); });
    // Washed out: raised blacks, lowered whites, less colour.
    registerColourLook(
        registry, "CIPhotoEffectFade", 0.7f, [](auto x) { return 0.12f + 0.8f * x; },
        [](auto x) { return 0.1f + 0.8f * x; }, [](auto x) { return 0.1f + 0.76f * x; });
    // Warm print with faded shadows.
    registerColourLook(
        registry, "CIPhotoEffectInstant", 0.85f, [](auto x) { return 0.06f + 0.94f * power090(x); },
        [](auto x) { return 0.04f + 0.92f * x; }, [](auto x) { return 0.08f + 0.8f * x; });
    // Cool, slightly contrasty.
    registerColourLook(
        registry, "CIPhotoEffectProcess", 0.9f, [](auto x) { return sCurve(0.92f * power105(x), 0.2f); },
        [](auto x) { return sCurve(0.02f + 0.95f * x, 0.2f); },
        [](auto x) { return sCurve(0.08f + 0.9f * x, 0.2f); });
    // Warm vintage.
    registerColourLook(
        registry, "CIPhotoEffectTransfer", 0.9f, [](auto x) { return 0.05f + 0.95f * power090(x); },
        [](auto x) { return 0.03f + 0.9f * x; }, [](auto x) { return 0.05f + 0.75f * x; });
}

// A fixed pattern of random colours over the whole plane, the same on every render.
class RandomNode final : public ImageNode {
  public:
    RandomNode() : ImageNode(ImageRect::infinite()) {}
    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const int y = region.top() - 1 - r;
                float* d = o(r);
                for (int i = 0; i < region.width; ++i, d += 4) {
                    const uint32_t h = patternHash(region.x + i, y, 0x51ed27u);
                    d[0] = float(h & 0xff) / 255.0f;
                    d[1] = float((h >> 8) & 0xff) / 255.0f;
                    d[2] = float((h >> 16) & 0xff) / 255.0f;
                    d[3] = 1.0f;
                }
            }
        });
    }
};

} // namespace

void registerColorFilters(FilterRegistry& registry) {
    registerOneImage(registry, "CIColorControls",
                     {{QStringLiteral("inputSaturation"), 1.0},
                      {QStringLiteral("inputBrightness"), 0.0},
                      {QStringLiteral("inputContrast"), 1.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float s = float(input(f, "inputSaturation", 1));
                         const float b = float(input(f, "inputBrightness", 0));
                         const float k = float(input(f, "inputContrast", 1));
                         if (s == 1 && b == 0 && k == 1) return image;
                         return mapStraightColors(image, [s, b, k](auto* c) {
                             const auto l = luma(c);
                             for (int i = 0; i < 3; ++i)
                                 c[i] = ((l + s * (c[i] - l)) + b - 0.5f) * k + 0.5f;
                         });
                     });

    registerOneImage(registry, "CIExposureAdjust", {{QStringLiteral("inputEV"), 0.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const double ev = std::clamp(input(f, "inputEV", 0), -64.0, 64.0);
                         if (ev == 0) return image;
                         const float g = float(std::exp2(ev));
                         return mapStraightColors(image, [g](auto* c) {
                             for (int i = 0; i < 3; ++i)
                                 c[i] *= g;
                         });
                     });

    registerOneImage(registry, "CITemperatureAndTint",
                     {{QStringLiteral("inputNeutral"), std::vector<double>{6500, 0}},
                      {QStringLiteral("inputTargetNeutral"), std::vector<double>{6500, 0}}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const auto n = vectorInput(f, "inputNeutral", {6500, 0});
                         const auto t = vectorInput(f, "inputTargetNeutral", {6500, 0});
                         if (n[0] == t[0] && n[1] == t[1]) return image;
                         const auto g = whiteBalanceGains(n, t);
                         return mapStraightColors(image, [g](auto* c) {
                             for (int i = 0; i < 3; ++i)
                                 c[i] *= g[size_t(i)];
                         });
                     });

    registerOneImage(registry, "CIVibrance", {{QStringLiteral("inputAmount"), 0.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float a = float(std::clamp(input(f, "inputAmount", 0), -8.0, 8.0));
                         if (a == 0) return image;
                         // Dull colours gain more than vivid ones.
                         return mapStraightColors(image, [a](auto* c) {
                             const auto mx = maxOf(maxOf(c[0], c[1]), c[2]);
                             const auto mn = minOf(minOf(c[0], c[1]), c[2]);
                             const auto k = 1.0f + a * (1.0f - (mx - mn));
                             const auto l = luma(c);
                             for (int i = 0; i < 3; ++i)
                                 c[i] = l + k * (c[i] - l);
                         });
                     });

    registerOneImage(registry, "CIHighlightShadowAdjust",
                     {{QStringLiteral("inputHighlightAmount"), 1.0},
                      {QStringLiteral("inputShadowAmount"), 0.0},
                      {FilterKey::radius, 0.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float h = float(std::clamp(input(f, "inputHighlightAmount", 1), -8.0, 8.0));
                         const float s = float(std::clamp(input(f, "inputShadowAmount", 0), -8.0, 8.0));
                         if (h == 1 && s == 0) return image;
                         // Shadows lift the darker tones, highlights below 1 pull the brighter
                         // ones down; the hue is kept by scaling all channels alike.
                         return mapStraightColors(image, [h, s](auto* c) {
                             using V = std::remove_cvref_t<decltype(*c)>;
                             const V l = luma(c);
                             const V m =
                                 l + s * 1.5f * l * (1.0f - l) * (1.0f - l) - (1.0f - h) * 0.5f * l * l * l;
                             // Near black, where scaling would blow up, the change is added.
                             const auto lit = l > 1e-4f;
                             const V k = maxOf(lanes<V>(0.0f), m) / (lit ? l : lanes<V>(1.0f));
                             for (int i = 0; i < 3; ++i)
                                 c[i] = lit ? c[i] * k : c[i] + (m - l);
                         });
                     });

    registerOneImage(registry, "CISepiaTone", {{QStringLiteral("inputIntensity"), 1.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float k = float(std::clamp(input(f, "inputIntensity", 1), -8.0, 8.0));
                         if (k == 0) return image;
                         return mapStraightColors(image, [k](auto* c) {
                             const auto r = 0.393f * c[0] + 0.769f * c[1] + 0.189f * c[2];
                             const auto g = 0.349f * c[0] + 0.686f * c[1] + 0.168f * c[2];
                             const auto b = 0.272f * c[0] + 0.534f * c[1] + 0.131f * c[2];
                             c[0] += k * (r - c[0]);
                             c[1] += k * (g - c[1]);
                             c[2] += k * (b - c[2]);
                         });
                     });

    registerPhotoLooks(registry);

    registerOneImage(registry, "CIColorPosterize", {{QStringLiteral("inputLevels"), 6.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float n =
                             float(std::clamp(std::round(input(f, "inputLevels", 6)), 2.0, 256.0)) - 1;
                         return mapStraightColors(image, [n](auto* c) {
                             for (int i = 0; i < 3; ++i)
                                 c[i] = roundNonNegative(clamp01(c[i]) * n) / n;
                         });
                     });

    registerOneImage(registry, "CIFalseColor",
                     {{QStringLiteral("inputColor0"), ColorRGBA{0.3, 0, 0, 1}},
                      {QStringLiteral("inputColor1"), ColorRGBA{1, 0.9, 0.8, 1}}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const auto* c0 = std::get_if<ColorRGBA>(&f.value(QStringLiteral("inputColor0")));
                         const auto* c1 = std::get_if<ColorRGBA>(&f.value(QStringLiteral("inputColor1")));
                         if (!c0 || !c1) return std::nullopt;
                         const float a[3] = {float(c0->red), float(c0->green), float(c0->blue)};
                         const float b[3] = {float(c1->red), float(c1->green), float(c1->blue)};
                         return mapStraightColors(image, [a0 = a[0], a1 = a[1], a2 = a[2], b0 = b[0],
                                                          b1 = b[1], b2 = b[2]](auto* c) {
                             const auto y = clamp01(luma(c));
                             c[0] = a0 + y * (b0 - a0);
                             c[1] = a1 + y * (b1 - a1);
                             c[2] = a2 + y * (b2 - a2);
                         });
                     });

    registerOneImage(registry, "CIVignette",
                     {{QStringLiteral("inputIntensity"), 0.0}, {FilterKey::radius, 1.0}},
                     [](const Image& image, const Filter& f) -> std::optional<Image> {
                         const float k = float(std::clamp(input(f, "inputIntensity", 0), -8.0, 8.0));
                         const double radius = std::clamp(input(f, "inputRadius", 1), 1e-3, 1e3);
                         const ImageRect e = image.extent();
                         if (k == 0 || e.isInfinite()) return image;
                         // Darkening grows with the square of the distance from the centre,
                         // reaching the intensity at `radius` half-diagonals.
                         const double cx = e.midX(), cy = e.midY();
                         const double scale = 1.0 / (radius * 0.5 * std::hypot(e.width, e.height));
                         return mapPixelsAt(image, [k, cx, cy, scale](float* p, int n, int x, int y) {
                             const double dy2 = std::pow((y + 0.5 - cy) * scale, 2);
                             for (int i = 0; i < n; ++i, p += 4) {
                                 const double dx = (x + i + 0.5 - cx) * scale;
                                 const float v = float(std::min(1.0, dx * dx + dy2));
                                 const float g = std::max(0.0f, 1 - k * v);
                                 for (int c = 0; c < 3; ++c)
                                     p[c] = std::min(p[3], p[c] * g);
                             }
                         });
                     });

    registry.registerFilter(
        {QStringLiteral("CIRandomGenerator"), {}, [](const Filter&) -> std::optional<Image> {
             static const Image pattern(std::make_shared<RandomNode>());
             return pattern;
         }});
}

} // namespace cutova
