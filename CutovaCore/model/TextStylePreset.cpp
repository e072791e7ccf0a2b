/*
 * Copies a preset's look onto an overlay and looks presets up by category or id. The registry
 * fills its list once in the constructor and offers no way to change it, so lookups are plain
 * scans in list order.
 */
#include "model/TextStylePreset.h"

#include "model/TextOverlay.h"

namespace cutova {

// Every style field is listed by hand, so one added to the preset must be added here too.
// Keyframes stay: an overlay with a non-empty fontSize list keeps following it despite the new
// stored size.
void TextStylePreset::apply(TextOverlay& overlay) const {
    overlay.fontFamily = fontFamily;
    overlay.fontSize = fontSize;
    overlay.fontWeight = fontWeight;
    overlay.isItalic = isItalic;
    overlay.isUnderline = isUnderline;
    overlay.textTransform = textTransform;
    overlay.letterSpacing = letterSpacing;
    overlay.lineHeightMultiple = lineHeightMultiple;
    overlay.colorRed = colorRed;
    overlay.colorGreen = colorGreen;
    overlay.colorBlue = colorBlue;
    overlay.colorAlpha = colorAlpha;
    overlay.backgroundColor = backgroundColor;
    overlay.bgColorRed = bgColorRed;
    overlay.bgColorGreen = bgColorGreen;
    overlay.bgColorBlue = bgColorBlue;
    overlay.alignment = alignment;
    overlay.hasStroke = hasStroke;
    overlay.strokeColorRed = strokeColorRed;
    overlay.strokeColorGreen = strokeColorGreen;
    overlay.strokeColorBlue = strokeColorBlue;
    overlay.strokeWidth = strokeWidth;
    overlay.hasShadow = hasShadow;
    overlay.shadowRadius = shadowRadius;
}

TextStylePresetRegistry::TextStylePresetRegistry() : presets_(builtInTextStylePresets()) {}

const TextStylePresetRegistry& TextStylePresetRegistry::shared() {
    static const TextStylePresetRegistry registry;
    return registry;
}

std::vector<TextStylePreset> TextStylePresetRegistry::presets(TextPresetCategory category) const {
    std::vector<TextStylePreset> matching;
    for (const auto& preset : presets_)
        if (preset.category == category) matching.push_back(preset);
    return matching;
}

const TextStylePreset* TextStylePresetRegistry::preset(const QString& id) const {
    // Must iterate by reference, since the address returned points into presets_. It lives as long
    // as this registry.
    for (const auto& preset : presets_)
        if (preset.id == id) return &preset;
    return nullptr;
}

} // namespace cutova
