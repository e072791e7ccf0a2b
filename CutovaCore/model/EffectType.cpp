/*
 * Describes the effect kinds from two constant tables: one row per kind with its names, category
 * and icon, and one row per parameter with its default and range. The first table is indexed by
 * the kind's numeric value, so compile-time checks hold its rows to the enumeration's order; the
 * second is searched by kind. The curve parameters of rgbCurves are generated instead of listed.
 * Defaults and ranges both come from the same walk over the parameters, so the two maps for a kind
 * have the same keys.
 */
#include "model/EffectType.h"

#include <array>

namespace cutova {

namespace {

// The texts are string literals, so the table can be constexpr and costs nothing to build at run
// time. They are turned into QStrings as Latin-1 on request, so display names and icons must stay
// within that character set.
struct KindRow {
    EffectType kind;
    // The name that enumEntries pairs with the kind. It is kept apart from the label, as in "xRay"
    // against "X-Ray", so a label can be reworded without touching it.
    const char* raw;
    const char* displayName;
    EffectCategory category;
    const char* icon;
};

// The catalogue of kinds, in declaration order.
constexpr KindRow kKinds[] = {
    {EffectType::brightness, "brightness", "Brightness", EffectCategory::colorAdjustment, "sun.max"},
    {EffectType::contrast, "contrast", "Contrast", EffectCategory::colorAdjustment, "circle.lefthalf.filled"},
    {EffectType::saturation, "saturation", "Saturation", EffectCategory::colorAdjustment, "drop.fill"},
    {EffectType::exposure, "exposure", "Exposure", EffectCategory::colorAdjustment, "camera.aperture"},
    {EffectType::temperature, "temperature", "Temperature", EffectCategory::colorAdjustment, "thermometer.medium"},
    {EffectType::tint, "tint", "Tint", EffectCategory::colorAdjustment, "paintpalette"},
    {EffectType::vibrance, "vibrance", "Vibrance", EffectCategory::colorAdjustment, "sparkles"},
    {EffectType::highlights, "highlights", "Highlights", EffectCategory::colorAdjustment, "sun.and.horizon"},
    {EffectType::shadows, "shadows", "Shadows", EffectCategory::colorAdjustment, "shadow"},
    {EffectType::sepia, "sepia", "Sepia", EffectCategory::filter, "photo.artframe"},
    {EffectType::noir, "noir", "Noir", EffectCategory::filter, "moon.fill"},
    {EffectType::chrome, "chrome", "Chrome", EffectCategory::filter, "diamond"},
    {EffectType::fade, "fade", "Fade", EffectCategory::filter, "aqi.medium"},
    {EffectType::instant, "instant", "Instant", EffectCategory::filter, "camera"},
    {EffectType::mono, "mono", "Mono", EffectCategory::filter, "circle.fill"},
    {EffectType::process, "process", "Process", EffectCategory::filter, "wand.and.stars"},
    {EffectType::transfer, "transfer", "Transfer", EffectCategory::filter, "arrow.triangle.2.circlepath"},
    {EffectType::vignette, "vignette", "Vignette", EffectCategory::filter, "viewfinder"},
    {EffectType::bloom, "bloom", "Bloom", EffectCategory::filter, "light.max"},
    {EffectType::sharpen, "sharpen", "Sharpen", EffectCategory::filter, "triangle"},
    {EffectType::gaussianBlur, "gaussianBlur", "Gaussian Blur", EffectCategory::filter, "aqi.low"},
    {EffectType::opacity, "opacity", "Opacity", EffectCategory::transform, "square.stack.3d.up"},
    {EffectType::rotation, "rotation", "Rotation", EffectCategory::transform, "rotate.right"},
    {EffectType::scale, "scale", "Scale", EffectCategory::transform, "arrow.up.left.and.arrow.down.right"},
    {EffectType::position, "position", "Position", EffectCategory::transform, "arrow.up.and.down.and.arrow.left.and.right"},
    {EffectType::chromaticAberration, "chromaticAberration", "Chromatic Aberration", EffectCategory::filter, "rays"},
    {EffectType::pixelate, "pixelate", "Pixelate", EffectCategory::filter, "squareshape.split.3x3"},
    {EffectType::noise, "noise", "Noise", EffectCategory::filter, "waveform.path"},
    {EffectType::halftone, "halftone", "Halftone", EffectCategory::filter, "circle.grid.3x3"},
    {EffectType::edgeDetection, "edgeDetection", "Edge Detection", EffectCategory::filter, "square.dashed"},
    {EffectType::posterize, "posterize", "Posterize", EffectCategory::filter, "paintbrush.pointed"},
    {EffectType::crystallize, "crystallize", "Crystallize", EffectCategory::filter, "diamond.fill"},
    {EffectType::motionBlur, "motionBlur", "Motion Blur", EffectCategory::filter, "wind"},
    {EffectType::zoomBlur, "zoomBlur", "Zoom Blur", EffectCategory::filter, "scope"},
    {EffectType::colorInvert, "colorInvert", "Color Invert", EffectCategory::filter, "circle.righthalf.filled"},
    {EffectType::thermal, "thermal", "Thermal", EffectCategory::filter, "flame.fill"},
    {EffectType::xRay, "xRay", "X-Ray", EffectCategory::filter, "xmark.circle"},
    {EffectType::mirror, "mirror", "Mirror", EffectCategory::filter, "arrow.left.and.right"},
    {EffectType::kaleidoscope, "kaleidoscope", "Kaleidoscope", EffectCategory::filter, "star.fill"},
    {EffectType::shakeX, "shakeX", "Shake X", EffectCategory::filter, "arrow.left.arrow.right"},
    {EffectType::shakeY, "shakeY", "Shake Y", EffectCategory::filter, "arrow.up.arrow.down"},
    {EffectType::shakeZoom, "shakeZoom", "Shake Zoom", EffectCategory::filter, "arrow.up.left.and.arrow.down.right"},
    {EffectType::shakeRotation, "shakeRotation", "Shake Rotation", EffectCategory::filter, "rotate.right"},
    {EffectType::shapeMask, "shapeMask", "Shape Mask", EffectCategory::mask, "rectangle.dashed"},
    {EffectType::chromaKey, "chromaKey", "Chroma Key", EffectCategory::filter, "person.and.background.dotted"},
    {EffectType::backgroundRemoval, "backgroundRemoval", "Background Removal", EffectCategory::filter, "person.crop.rectangle"},
    {EffectType::stabilization, "stabilization", "Stabilization", EffectCategory::filter, "hand.raised.slash"},
    {EffectType::noiseReduction, "noiseReduction", "Noise Reduction", EffectCategory::audio, "waveform.path.ecg"},
    {EffectType::equalizer, "equalizer", "Equalizer", EffectCategory::audio, "slider.horizontal.3"},
    {EffectType::pitchShift, "pitchShift", "Pitch Shift", EffectCategory::audio, "waveform.path.badge.plus"},
    {EffectType::echo, "echo", "Echo", EffectCategory::audio, "wave.3.right"},
    {EffectType::reverb, "reverb", "Reverb", EffectCategory::audio, "waveform.badge.magnifyingglass"},
    {EffectType::colorWheels, "colorWheels", "Color Wheels", EffectCategory::colorGrading, "circle.grid.3x3.circle"},
    {EffectType::rgbCurves, "rgbCurves", "RGB Curves", EffectCategory::colorGrading, "point.topleft.down.to.point.bottomright.curvepath"},
    {EffectType::hslCorrection, "hslCorrection", "HSL Correction", EffectCategory::colorGrading, "paintpalette.fill"},
    {EffectType::lutFilter, "lutFilter", "LUT Filter", EffectCategory::filter, "cube.fill"},
};
// A new kind needs its enumerator, its row and this count changed together. The order check below
// walks only the rows that are present, so it would not notice a lost last row; this count does.
static_assert(std::size(kKinds) == 56);

// True when each row sits at the index equal to its kind's numeric value; contrast, in row 1, must
// have the value 1. Swapping two rows, or inserting a kind in the enumeration but at another place
// in the table, makes this false and stops the build.
constexpr bool kindsInDeclarationOrder() {
    for (size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(kindsInDeclarationOrder(), "rowOf indexes the table by the kind's position");

// One parameter of one kind. A kind with several parameters has several rows: vignette has
// "intensity", default 0 in -2...2, and "radius", default 1 in 0...2. The same key may recur under
// different kinds with different meanings and ranges, so a row is identified by kind and key
// together, and that pair must be unique.
struct ParameterRow {
    EffectType kind;
    const char* key;
    double defaultValue;
    // The bounds are handed out, not enforced: neither the Effect constructor nor the presets
    // clamp to them. The shake presets animate "amount" below 0 although its range here is 0...3.
    double lower;
    double upper;
};

// Parameters of every kind except rgbCurves, whose keys follow a rule (see curveParameters).
constexpr ParameterRow kParameters[] = {
    {EffectType::brightness, "intensity", 0, -1, 1},
    {EffectType::contrast, "intensity", 1, 0, 4},
    {EffectType::saturation, "intensity", 1, 0, 3},
    {EffectType::exposure, "ev", 0, -3, 3},
    {EffectType::temperature, "neutral", 6500, 2000, 10000},
    {EffectType::tint, "intensity", 0, -1, 1},
    {EffectType::vibrance, "amount", 0, -1, 1},
    {EffectType::highlights, "amount", 1, 0, 2},
    {EffectType::shadows, "amount", 0, -1, 1},
    {EffectType::sepia, "intensity", 1, 0, 1},
    {EffectType::noir, "intensity", 1, 0, 1},
    {EffectType::chrome, "intensity", 1, 0, 1},
    {EffectType::fade, "intensity", 1, 0, 1},
    {EffectType::instant, "intensity", 1, 0, 1},
    {EffectType::mono, "intensity", 1, 0, 1},
    {EffectType::process, "intensity", 1, 0, 1},
    {EffectType::transfer, "intensity", 1, 0, 1},
    {EffectType::vignette, "intensity", 0, -2, 2},
    {EffectType::vignette, "radius", 1, 0, 2},
    {EffectType::bloom, "intensity", 0.5, 0, 2},
    {EffectType::bloom, "radius", 10, 0, 50},
    {EffectType::sharpen, "sharpness", 0.4, 0, 2},
    {EffectType::gaussianBlur, "radius", 10, 0, 100},
    {EffectType::opacity, "value", 1, 0, 1},
    {EffectType::rotation, "degrees", 0, -360, 360},
    {EffectType::scale, "x", 1, 0.1, 5},
    {EffectType::scale, "y", 1, 0.1, 5},
    {EffectType::position, "translateX", 0, -1, 1},
    {EffectType::position, "translateY", 0, -1, 1},
    {EffectType::chromaticAberration, "intensity", 0.5, 0, 1},
    {EffectType::pixelate, "scale", 10, 1, 100},
    {EffectType::noise, "intensity", 0.3, 0, 1},
    {EffectType::halftone, "width", 6, 1, 20},
    {EffectType::edgeDetection, "intensity", 1, 0, 5},
    {EffectType::posterize, "levels", 6, 2, 30},
    {EffectType::crystallize, "radius", 15, 1, 100},
    {EffectType::motionBlur, "radius", 10, 0, 50},
    {EffectType::motionBlur, "angle", 0, -180, 180},
    {EffectType::zoomBlur, "amount", 20, 0, 100},
    {EffectType::colorInvert, "intensity", 1, 0, 1},
    {EffectType::thermal, "intensity", 1, 0, 1},
    {EffectType::xRay, "intensity", 1, 0, 1},
    {EffectType::mirror, "intensity", 1, 0, 1},
    {EffectType::kaleidoscope, "count", 6, 2, 16},
    {EffectType::kaleidoscope, "angle", 0, -180, 180},
    {EffectType::shakeX, "amount", 1, 0, 3},
    {EffectType::shakeY, "amount", 1, 0, 3},
    {EffectType::shakeZoom, "amount", 1, 0, 3},
    {EffectType::shakeRotation, "amount", 1, 0, 3},
    {EffectType::shapeMask, "maskShape", 0, 0, 1},
    {EffectType::shapeMask, "maskCenterX", 0.5, 0, 1},
    {EffectType::shapeMask, "maskCenterY", 0.5, 0, 1},
    {EffectType::shapeMask, "maskWidth", 0.4, 0.01, 1},
    {EffectType::shapeMask, "maskHeight", 0.3, 0.01, 1},
    {EffectType::shapeMask, "maskRotation", 0, -180, 180},
    {EffectType::shapeMask, "maskFeather", 20, 0, 100},
    {EffectType::shapeMask, "maskInvert", 0, 0, 1},
    {EffectType::shapeMask, "maskExpansion", 0, -0.5, 0.5},
    {EffectType::chromaKey, "hue", 0.33, 0, 1},
    {EffectType::chromaKey, "tolerance", 0.3, 0, 0.5},
    {EffectType::chromaKey, "softness", 0.08, 0, 0.3},
    {EffectType::backgroundRemoval, "mode", 0, 0, 1},
    {EffectType::backgroundRemoval, "feather", 3, 0, 10},
    {EffectType::backgroundRemoval, "blurRadius", 20, 5, 50},
    {EffectType::stabilization, "strength", 0.5, 0, 1},
    {EffectType::stabilization, "mode", 0, 0, 1},
    {EffectType::noiseReduction, "strength", 0.5, 0, 1},
    {EffectType::noiseReduction, "sensitivity", 0.5, 0, 1},
    {EffectType::equalizer, "lowGain", 0, -12, 12},
    {EffectType::equalizer, "midGain", 0, -12, 12},
    {EffectType::equalizer, "highGain", 0, -12, 12},
    {EffectType::equalizer, "midFreq", 1000, 500, 4000},
    {EffectType::pitchShift, "semitones", 0, -12, 12},
    {EffectType::echo, "delayTime", 0.3, 0.05, 1},
    {EffectType::echo, "feedback", 0.4, 0, 0.8},
    {EffectType::echo, "mix", 0.5, 0, 1},
    {EffectType::reverb, "roomSize", 0.5, 0, 1},
    {EffectType::reverb, "damping", 0.5, 0, 1},
    {EffectType::reverb, "mix", 0.3, 0, 1},
    {EffectType::colorWheels, "liftR", 0, -1, 1},
    {EffectType::colorWheels, "liftG", 0, -1, 1},
    {EffectType::colorWheels, "liftB", 0, -1, 1},
    {EffectType::colorWheels, "gammaR", 0, -1, 1},
    {EffectType::colorWheels, "gammaG", 0, -1, 1},
    {EffectType::colorWheels, "gammaB", 0, -1, 1},
    {EffectType::colorWheels, "gainR", 0, -1, 1},
    {EffectType::colorWheels, "gainG", 0, -1, 1},
    {EffectType::colorWheels, "gainB", 0, -1, 1},
    {EffectType::colorWheels, "liftMaster", 0, -1, 1},
    {EffectType::colorWheels, "gammaMaster", 0, -1, 1},
    {EffectType::colorWheels, "gainMaster", 0, -1, 1},
    {EffectType::colorWheels, "intensity", 1, 0, 1},
    {EffectType::hslCorrection, "targetHue", 0, 0, 1},
    {EffectType::hslCorrection, "hueRange", 0.1, 0.01, 0.5},
    {EffectType::hslCorrection, "hueSoftness", 0.05, 0, 0.2},
    {EffectType::hslCorrection, "satShift", 0, -1, 1},
    {EffectType::hslCorrection, "lumShift", 0, -1, 1},
    {EffectType::hslCorrection, "hueShift", 0, -0.5, 0.5},
    {EffectType::hslCorrection, "intensity", 1, 0, 1},
    {EffectType::lutFilter, "intensity", 1, 0, 1},
};

// The row of a kind, found directly by position without a search. The reference points into the
// constant table and stays valid for the whole run.
const KindRow& rowOf(EffectType kind) {
    const auto index = static_cast<size_t>(kind);
    // A value beyond the table, including a negative one that the cast turns into a huge index,
    // gets the brightness row instead of reading past the end.
    return index < std::size(kKinds) ? kKinds[index] : kKinds[0];
}

// rgbCurves: "intensity", then per channel M, R, G, B a point count (2...5) and five points
// whose coordinates range over 0...1. Points 0 and 1 default to (0, 0) and (1, 1), the
// identity line; points 2 to 4 default to (0, 0) and stay unused while the count is 2.
template <class Visit>
void curveParameters(Visit visit) {
    // The walk makes 45 visits in all: this one, then eleven for each of the four channels, a
    // count and five x/y pairs.
    visit(QStringLiteral("intensity"), 1.0, ParameterRange{0, 1});
    for (const char* channel : {"M", "R", "G", "B"}) {
        // The keys are built from the channel letter and the point number, for example
        // "curveM_count" and "curveR_3_x". Code that reads or writes curve points must form
        // exactly the same spelling.
        const QString prefix = QStringLiteral("curve") + QLatin1StringView(channel);
        visit(prefix + QStringLiteral("_count"), 2.0, ParameterRange{2, 5});
        // All five points are visited whatever the count is, so a new effect already holds every
        // point key and raising the count later finds its entries in place.
        for (int i = 0; i < 5; ++i) {
            // Only point 1 starts at the upper corner, so "curveG_1_x" and "curveG_1_y" default to
            // 1 and the other coordinates to 0.
            const double corner = i == 1 ? 1.0 : 0.0;
            const QString point = prefix + u'_' + QString::number(i);
            visit(point + QStringLiteral("_x"), corner, ParameterRange{0, 1});
            visit(point + QStringLiteral("_y"), corner, ParameterRange{0, 1});
        }
    }
}

// Calls `visit` with key, default and range for every parameter of the kind. Both public maps are
// filled through it, so a parameter added to the table appears in the defaults and in the ranges
// at once. A kind without any row gets no call, which leaves the caller's map empty.
template <class Visit>
void forEachParameter(EffectType kind, Visit visit) {
    // rgbCurves has no rows in the table, so without this branch the scan below would find nothing
    // for it.
    if (kind == EffectType::rgbCurves) {
        curveParameters(visit);
        return;
    }
    // The scan runs to the end of the table and does not stop after a match, so a kind's rows need
    // not stand next to each other; their grouping only helps the reader.
    for (const auto& row : kParameters)
        if (row.kind == kind)
            visit(QString::fromLatin1(row.key), row.defaultValue, ParameterRange{row.lower, row.upper});
}

} // namespace

// The argument only selects the overload for this enumeration; its value is not used. The entries
// come from the kind table, so raw names are written in one place only.
std::span<const EnumEntry<EffectType>> enumEntries(EffectType) {
    // Built on the first call, with initialization that is thread-safe in C++, and kept until the
    // program ends. The returned span only points at this array, so the array must remain static.
    static const auto table = [] {
        std::array<EnumEntry<EffectType>, std::size(kKinds)> entries{};
        for (size_t i = 0; i < std::size(kKinds); ++i) entries[i] = {kKinds[i].kind, kKinds[i].raw};
        return entries;
    }();
    return table;
}

// Like category and iconName below, this takes over rowOf's fallback: a value outside the table is
// labelled "Brightness".
QString displayName(EffectType kind) { return QString::fromLatin1(rowOf(kind).displayName); }

EffectCategory category(EffectType kind) { return rowOf(kind).category; }

QString iconName(EffectType kind) { return QString::fromLatin1(rowOf(kind).icon); }

// The base that the Effect constructor lays its given parameters over. Bloom yields "intensity"
// 0.5 and "radius" 10, so a new bloom effect given only a radius of 20 keeps the intensity of 0.5.
// Changing a default affects effects made from then on, not decoded ones, which keep the numbers
// they were stored with.
std::map<QString, double> defaultParameters(EffectType kind) {
    std::map<QString, double> out;
    forEachParameter(kind, [&](const QString& key, double value, ParameterRange) { out.emplace(key, value); });
    return out;
}

// Has the same keys as defaultParameters for the same kind, so each default can be paired with its
// range: the equalizer's "midFreq" starts at 1000 within 500...4000. The map is built anew on each
// call and belongs to the caller.
std::map<QString, ParameterRange> parameterRanges(EffectType kind) {
    std::map<QString, ParameterRange> out;
    forEachParameter(kind, [&](const QString& key, double, ParameterRange range) { out.emplace(key, range); });
    return out;
}

// Ready-made voice settings, each a single audio effect kind with its numbers. Every entry sets
// all parameters of its kind, even where the number equals the default, as the "midFreq" of 1000
// in "Radio" does; a later change of the defaults therefore leaves these voices alone. All numbers
// lie within the kind's ranges, with the gains of -12 exactly on the lower bound. The list is
// built on first use and shared by all callers.
const std::vector<VoicePreset>& voicePresets() {
    static const std::vector<VoicePreset> presets = {
        {QStringLiteral("Chipmunk"), QStringLiteral("hare"), EffectType::pitchShift, {{QStringLiteral("semitones"), 6}}},
        {QStringLiteral("Deep Voice"), QStringLiteral("person.wave.2"), EffectType::pitchShift,
         {{QStringLiteral("semitones"), -6}}},
        {QStringLiteral("Echo"), QStringLiteral("wave.3.right"), EffectType::echo,
         {{QStringLiteral("delayTime"), 0.35}, {QStringLiteral("feedback"), 0.5}, {QStringLiteral("mix"), 0.6}}},
        {QStringLiteral("Cathedral"), QStringLiteral("building.columns"), EffectType::reverb,
         {{QStringLiteral("roomSize"), 0.9}, {QStringLiteral("damping"), 0.3}, {QStringLiteral("mix"), 0.5}}},
        {QStringLiteral("Radio"), QStringLiteral("radio"), EffectType::equalizer,
         {{QStringLiteral("lowGain"), -12}, {QStringLiteral("midGain"), 6}, {QStringLiteral("highGain"), -6},
          {QStringLiteral("midFreq"), 1000}}},
        {QStringLiteral("Telephone"), QStringLiteral("phone"), EffectType::equalizer,
         {{QStringLiteral("lowGain"), -12}, {QStringLiteral("midGain"), 8}, {QStringLiteral("highGain"), -12},
          {QStringLiteral("midFreq"), 1800}}},
    };
    return presets;
}

} // namespace cutova
