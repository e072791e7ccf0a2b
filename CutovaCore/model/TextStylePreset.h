// The built-in text looks (font, case styling, colours, background, alignment, stroke, shadow)
// that can be copied onto a text overlay in one step. Fixed data, never stored. The registry is
// built once on first use (thread-safe) and only read afterwards.
#pragma once

#include "model/TextOverlayEnums.h"

#include <QString>

#include <vector>

namespace cutova {

struct TextOverlay;

// The text preset browser's categories; the raw value is the label.
enum class TextPresetCategory { titles, lowerThirds, captions, social };

CUTOVA_ENUM_RAW_VALUES(TextPresetCategory, {TextPresetCategory::titles, "Titles"},
                       {TextPresetCategory::lowerThirds, "Lower Thirds"},
                       {TextPresetCategory::captions, "Captions"}, {TextPresetCategory::social, "Social"})

struct TextStylePreset {
    QString id; // stable, lower camel case; project templates refer to presets by it
    QString name;
    TextPresetCategory category = TextPresetCategory::titles;
    // The style fields, with the meaning of the TextOverlay fields of the same names.
    QString fontFamily;
    double fontSize = 64;
    FontWeight fontWeight = FontWeight::regular;
    bool isItalic = false;
    bool isUnderline = false;
    TextTransform textTransform = TextTransform::none;
    double letterSpacing = 0;
    double lineHeightMultiple = 1;
    double colorRed = 1;
    double colorGreen = 1;
    double colorBlue = 1;
    double colorAlpha = 1;
    TextBackgroundStyle backgroundColor = TextBackgroundStyle::none;
    double bgColorRed = 0;
    double bgColorGreen = 0;
    double bgColorBlue = 0;
    TextAlignment alignment = TextAlignment::center;
    bool hasStroke = false;
    double strokeColorRed = 0;
    double strokeColorGreen = 0;
    double strokeColorBlue = 0;
    double strokeWidth = 2;
    bool hasShadow = false;
    double shadowRadius = 0;

    // Copies the 24 style fields onto the overlay, switched-off values included; everything else
    // of the overlay (text, timing, position, opacity, shadow offsets, animations, keyframes, ...)
    // stays. Undo and refresh belong to the caller.
    void apply(TextOverlay& overlay) const;

    bool operator==(const TextStylePreset&) const = default;
};

// The built-in presets in list order: the registry's contents.
std::vector<TextStylePreset> builtInTextStylePresets();

class TextStylePresetRegistry {
public:
    // Builds the built-in list; the shared instance is the one the editor uses.
    TextStylePresetRegistry();
    static const TextStylePresetRegistry& shared();

    const std::vector<TextStylePreset>& presets() const { return presets_; }
    // The presets of one category in list order.
    std::vector<TextStylePreset> presets(TextPresetCategory category) const;
    // The first preset with this id, or null.
    const TextStylePreset* preset(const QString& id) const;

private:
    std::vector<TextStylePreset> presets_;
};

} // namespace cutova
