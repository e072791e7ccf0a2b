// The built-in effect presets, in list order. Shake presets swing a shake kind's "amount" in
// small ranges around 0, outside its slider range; nothing clamps an animation to a slider.
#include "model/EffectPreset.h"

#include <numbers>

namespace cutova {
namespace {

using E = EffectType;
using W = Waveform;
using Params = std::map<QString, double>;

// One oscillator together with the key it drives. The rows below fill it by position, so the order
// of the fields is part of the table's format: {"intensity", W::random, 8, 1, 0, 0, 0.8} means
// frequency 8, amplitude 1, phase 0 and bounds 0 to 0.8. The last five fields are all doubles, so
// two swapped numbers still compile.
struct Swing {
    // Must be spelled exactly as one of the kind's parameter keys, since makeEffects files the
    // oscillator under this name without looking it up.
    const char* parameter;
    W waveform;
    double frequency;
    double amplitude;
    // An angle in radians: pi shifts the wave by half a cycle. It is 0 in every row except the
    // zoom layer of "shakeBounce".
    double phase;
    // The bounds are in the driven parameter's own units, so their size differs widely between
    // rows: "neutral" swings from 3000 to 9000 in "disco", while "amount" swings from -0.02 to
    // 0.02 in "shakeBasic". Every row keeps the lower bound first.
    double minValue;
    double maxValue;
};

// A layer without an oscillator: its effect gets an empty animation map and holds the given
// numbers until they are edited or animated.
PresetLayer still(E kind, Params parameters) { return PresetLayer(kind, std::move(parameters)); }

// A layer with one oscillating parameter. The number in `parameters` and the swing are kept side
// by side, not merged: the pixelate layer of "glitch" yields an effect whose "scale" is 8 and,
// under the same key, an animation between 1 and 15. Other parameters of the layer, such as the
// bloom "radius" of 20 in "neonGlow", stay constant.
PresetLayer animated(E kind, Params parameters, Swing s) {
    // The key is passed on even when it is "intensity", so the catalogue never leans on the
    // fallback in makeEffects. The braces fill ParameterAnimation by position and must follow its
    // order of fields.
    return PresetLayer(kind, std::move(parameters),
                       ParameterAnimation{s.waveform, s.frequency, s.amplitude, s.phase, s.minValue, s.maxValue},
                       QString::fromUtf8(s.parameter));
}

// Builds a parameter map from literal pairs. A key written twice keeps its first number, because
// emplace does not replace an existing entry. Keys left out are not filled in here; they receive
// the kind's defaults when the Effect is constructed.
Params p(std::initializer_list<std::pair<const char*, double>> entries) {
    Params out;
    for (const auto& [key, value] : entries) out.emplace(QString::fromUtf8(key), value);
    return out;
}

// One-parameter layers are the common case: "intensity", "amount", "scale" and so on.
Params p(const char* key, double value) { return p({{key, value}}); }

// Makes one row of the catalogue from plain literals. The id is written into every effect the
// preset produces and so ends up in saved projects; changing it would cut those effects off from
// their preset, whereas the name is only kept in the preset itself.
EffectPreset preset(const char* id, const char* name, EffectBrowserCategory category, const char* icon,
                    std::vector<PresetLayer> layers) {
    // The braces fill EffectPreset by position: id, name, category, icon name, layers.
    return EffectPreset{QString::fromUtf8(id), QString::fromUtf8(name), category, QString::fromUtf8(icon),
                        std::move(layers)};
}

} // namespace

// Builds the whole list anew on each call, which is why the registry keeps its own copy. Order
// matters twice: presets keep it within their category, and layers become effects in the order
// written. Ids must be unique, since the registry's lookup stops at the first match and a second
// preset with the same id could not be reached by it. Applying "filmNoir", for example, yields a
// noir, a contrast and a vignette effect, in that order, each with its own fresh id and "filmNoir"
// as its presetID.
std::vector<EffectPreset> builtInEffectPresets() {
    using C = EffectBrowserCategory;
    // Used only as the zoom phase of "shakeBounce". The half-cycle offset between its two hops
    // holds because both layers run at frequency 4; with different frequencies they would drift
    // apart.
    constexpr double pi = std::numbers::pi;
    return {
        preset("glitch", "Glitch", C::trending, "bolt.horizontal.fill",
               {animated(E::chromaticAberration, p("intensity", 0.7), {"intensity", W::random, 8, 1, 0, 0, 0.8}),
                animated(E::noise, p("intensity", 0.3), {"intensity", W::pulse, 4, 1, 0, 0, 0.5}),
                animated(E::pixelate, p("scale", 8), {"scale", W::pulse, 2, 0.8, 0, 1, 15})}),
        preset("vhs", "VHS", C::trending, "tv",
               {animated(E::noise, p("intensity", 0.15), {"intensity", W::random, 12, 0.6, 0, 0.05, 0.25}),
                animated(E::chromaticAberration, p("intensity", 0.3), {"intensity", W::sine, 0.5, 1, 0, 0.1, 0.4}),
                still(E::saturation, p("intensity", 1.3)), still(E::contrast, p("intensity", 1.2))}),
        preset("filmGrain", "Film Grain", C::trending, "film",
               {animated(E::noise, p("intensity", 0.12), {"intensity", W::random, 24, 0.5, 0, 0.05, 0.2}),
                still(E::vignette, p({{"intensity", 0.5}, {"radius", 1.2}}))}),
        preset("retroTV", "Retro TV", C::trending, "display",
               {still(E::pixelate, p("scale", 3)),
                animated(E::noise, p("intensity", 0.1), {"intensity", W::random, 15, 0.7, 0, 0, 0.2}),
                still(E::saturation, p("intensity", 0.7)), still(E::bloom, p({{"intensity", 0.3}, {"radius", 8}}))}),
        preset("dreamy", "Dreamy", C::cinematic, "cloud.fill",
               {animated(E::gaussianBlur, p("radius", 3), {"radius", W::sine, 0.3, 1, 0, 1, 5}),
                still(E::bloom, p({{"intensity", 0.8}, {"radius", 15}})), still(E::saturation, p("intensity", 0.8))}),
        preset("anamorphic", "Anamorphic", C::cinematic, "camera.filters",
               {still(E::bloom, p({{"intensity", 0.6}, {"radius", 20}})),
                still(E::chromaticAberration, p("intensity", 0.15)),
                still(E::vignette, p({{"intensity", 0.8}, {"radius", 1.5}})), still(E::contrast, p("intensity", 1.15))}),
        preset("tealOrange", "Teal & Orange", C::cinematic, "circle.lefthalf.filled",
               {still(E::temperature, p("neutral", 5200)), still(E::vibrance, p("amount", 0.4)),
                still(E::contrast, p("intensity", 1.2)), still(E::vignette, p({{"intensity", 0.4}, {"radius", 1.3}}))}),
        preset("filmNoir", "Film Noir", C::cinematic, "moon.fill",
               {still(E::noir, p("intensity", 1)), still(E::contrast, p("intensity", 1.5)),
                still(E::vignette, p({{"intensity", 1.2}, {"radius", 1}}))}),
        preset("neonGlow", "Neon Glow", C::party, "light.max",
               {animated(E::bloom, p({{"intensity", 1.2}, {"radius", 20}}), {"intensity", W::sine, 1.5, 1, 0, 0.6, 1.5}),
                still(E::saturation, p("intensity", 2)), still(E::vibrance, p("amount", 0.6))}),
        preset("strobe", "Strobe", C::party, "bolt.fill",
               {animated(E::exposure, p("ev", 0), {"ev", W::square, 4, 1, 0, -0.5, 1.5}),
                still(E::contrast, p("intensity", 1.3))}),
        preset("disco", "Disco", C::party, "sparkles",
               {animated(E::temperature, p("neutral", 6500), {"neutral", W::sine, 0.8, 1, 0, 3000, 9000}),
                animated(E::bloom, p({{"intensity", 0.7}, {"radius", 12}}), {"intensity", W::sine, 2, 1, 0, 0.3, 1}),
                still(E::saturation, p("intensity", 1.8))}),
        preset("rgbSplit", "RGB Split", C::party, "rays",
               {animated(E::chromaticAberration, p("intensity", 0.6), {"intensity", W::sine, 1, 1, 0, 0.2, 0.8}),
                still(E::contrast, p("intensity", 1.1))}),
        preset("oldFilm", "Old Film", C::retro, "film.stack",
               {still(E::sepia, p("intensity", 0.6)),
                animated(E::noise, p("intensity", 0.15), {"intensity", W::random, 18, 0.8, 0, 0.05, 0.25}),
                still(E::vignette, p({{"intensity", 1}, {"radius", 1}})), still(E::contrast, p("intensity", 1.3))}),
        preset("sepiaVignette", "Sepia Vignette", C::retro, "photo.artframe",
               {still(E::sepia, p("intensity", 0.8)), still(E::vignette, p({{"intensity", 1.2}, {"radius", 0.8}}))}),
        preset("eightBit", "8-Bit", C::retro, "square.grid.3x3.fill",
               {still(E::pixelate, p("scale", 12)), still(E::posterize, p("levels", 4)),
                still(E::saturation, p("intensity", 1.5))}),
        preset("halftonePop", "Halftone Pop", C::retro, "circle.grid.3x3",
               {still(E::halftone, p("width", 5)), still(E::saturation, p("intensity", 1.4)),
                still(E::contrast, p("intensity", 1.3))}),
        preset("kaleidoscopePreset", "Kaleidoscope", C::abstract, "star.fill",
               {animated(E::kaleidoscope, p({{"count", 6}, {"angle", 0}}), {"angle", W::sawtooth, 0.2, 1, 0, -180, 180}),
                still(E::saturation, p("intensity", 1.3))}),
        preset("edgeGlow", "Edge Glow", C::abstract, "wand.and.rays",
               {still(E::edgeDetection, p("intensity", 2)), still(E::colorInvert, p("intensity", 1)),
                animated(E::bloom, p({{"intensity", 1}, {"radius", 10}}), {"intensity", W::sine, 0.8, 1, 0, 0.5, 1.5})}),
        preset("thermalVision", "Thermal Vision", C::abstract, "flame.fill",
               {still(E::thermal, p("intensity", 1)), still(E::contrast, p("intensity", 1.2))}),
        preset("xRayPreset", "X-Ray", C::abstract, "xmark.circle",
               {still(E::xRay, p("intensity", 1)), still(E::sharpen, p("sharpness", 0.6))}),
        preset("shakeBasic", "Basic Shake", C::shake, "iphone.gen3.radiowaves.left.and.right",
               {animated(E::shakeX, p("amount", 1), {"amount", W::random, 12, 1, 0, -0.02, 0.02}),
                animated(E::shakeY, p("amount", 1), {"amount", W::random, 10, 1, 0, -0.015, 0.015})}),
        preset("shakeHorizontal", "Horizontal Shake", C::shake, "arrow.left.arrow.right",
               {animated(E::shakeX, p("amount", 1), {"amount", W::random, 15, 1, 0, -0.03, 0.03})}),
        preset("shakeVertical", "Vertical Shake", C::shake, "arrow.up.arrow.down",
               {animated(E::shakeY, p("amount", 1), {"amount", W::random, 15, 1, 0, -0.03, 0.03})}),
        preset("shakeZoom", "Zoom Shake", C::shake, "arrow.up.left.and.arrow.down.right",
               {animated(E::shakeZoom, p("amount", 1), {"amount", W::random, 8, 1, 0, -0.03, 0.06})}),
        preset("shakeRotational", "Rotational Shake", C::shake, "rotate.right",
               {animated(E::shakeRotation, p("amount", 1), {"amount", W::random, 10, 1, 0, -1.5, 1.5})}),
        preset("shakyCam", "Shaky Cam", C::shake, "video.fill",
               {animated(E::shakeX, p("amount", 1), {"amount", W::perlinNoise, 3, 1, 0, -0.01, 0.01}),
                animated(E::shakeY, p("amount", 1), {"amount", W::perlinNoise, 2.5, 1, 0, -0.008, 0.008}),
                animated(E::shakeRotation, p("amount", 1), {"amount", W::perlinNoise, 2, 1, 0, -0.5, 0.5})}),
        preset("shakeIntense", "Intense Shake", C::shake, "waveform.path.ecg",
               {animated(E::shakeX, p("amount", 1), {"amount", W::random, 20, 1, 0, -0.05, 0.05}),
                animated(E::shakeY, p("amount", 1), {"amount", W::random, 18, 1, 0, -0.04, 0.04}),
                animated(E::shakeZoom, p("amount", 1), {"amount", W::random, 10, 1, 0, -0.02, 0.04}),
                animated(E::shakeRotation, p("amount", 1), {"amount", W::random, 12, 1, 0, -2, 2})}),
        // The zoom hop runs half a cycle after the vertical hop.
        preset("shakeBounce", "Bounce Shake", C::shake, "figure.walk",
               {animated(E::shakeY, p("amount", 1), {"amount", W::bounce, 4, 1, 0, -0.025, 0}),
                animated(E::shakeZoom, p("amount", 1), {"amount", W::bounce, 4, 1, pi, 0, 0.02})}),
    };
}

} // namespace cutova
