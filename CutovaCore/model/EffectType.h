// The 56 effect kinds and their built-in catalogue: display names, categories, symbols,
// parameter defaults with slider ranges, and the voice presets. Only the kind's raw value is
// stored (as an effect's "type"). Fixed data; every function is pure and safe on any thread.
#pragma once

#include "foundation/Json.h"

#include <map>
#include <vector>

namespace cutova {

// Browsing groups of the effects panel; the raw value is the label. Never stored.
enum class EffectCategory { colorAdjustment, colorGrading, filter, transform, mask, audio };

CUTOVA_ENUM_RAW_VALUES(EffectCategory,
                       {EffectCategory::colorAdjustment, "Color"},
                       {EffectCategory::colorGrading, "Color Grading"},
                       {EffectCategory::filter, "Filters"},
                       {EffectCategory::transform, "Transform"},
                       {EffectCategory::mask, "Mask"},
                       {EffectCategory::audio, "Audio"})

enum class EffectType {
    brightness, contrast, saturation, exposure, temperature, tint, vibrance, highlights, shadows, sepia,
    noir, chrome, fade, instant, mono, process, transfer, vignette, bloom, sharpen, gaussianBlur, opacity,
    rotation, scale, position, chromaticAberration, pixelate, noise, halftone, edgeDetection, posterize,
    crystallize, motionBlur, zoomBlur, colorInvert, thermal, xRay, mirror, kaleidoscope, shakeX, shakeY,
    shakeZoom, shakeRotation, shapeMask, chromaKey, backgroundRemoval, stabilization, noiseReduction,
    equalizer, pitchShift, echo, reverb, colorWheels, rgbCurves, hslCorrection, lutFilter
};

// Raw values come from the catalogue table, so the names are written once.
std::span<const EnumEntry<EffectType>> enumEntries(EffectType);

// A slider's closed range, lower and upper bound included.
struct ParameterRange {
    double lower = 0;
    double upper = 0;

    bool contains(double v) const noexcept { return lower <= v && v <= upper; }
    bool operator==(const ParameterRange&) const = default;
};

QString displayName(EffectType kind);
EffectCategory category(EffectType kind);
QString iconName(EffectType kind);

// The kind's parameter keys with their default values; a new dictionary on every call.
std::map<QString, double> defaultParameters(EffectType kind);
// The kind's parameter keys with their slider ranges; a new dictionary on every call.
std::map<QString, ParameterRange> parameterRanges(EffectType kind);

// One of the clip inspector's "Voice Effects": an audio effect kind with set parameters.
struct VoicePreset {
    QString name;
    QString icon;
    EffectType type = EffectType::pitchShift;
    std::map<QString, double> parameters;

    bool operator==(const VoicePreset&) const = default;
};

// The six voice presets, built once on first use (thread-safe) and never changed.
const std::vector<VoicePreset>& voicePresets();

} // namespace cutova
