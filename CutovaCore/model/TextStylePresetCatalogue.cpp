// The built-in text style presets, in list order. None underlines, transforms case, spaces
// letters or changes the line height.
#include "model/TextStylePreset.h"

namespace cutova {
namespace {

// Only the text colour carries an alpha; the preset has no alpha field for background or stroke.
struct Rgba {
    double r, g, b, a;
};
struct Rgb {
    double r, g, b;
};
// The colour is stored even when the style is `none`, and applying the preset copies it to the
// overlay.
struct Background {
    TextBackgroundStyle style;
    Rgb color;
};
struct Stroke {
    bool on;
    Rgb color;
    double width;
};
struct Shadow {
    bool on;
    double radius;
};

// Flattens the grouped arguments into the preset's flat fields. The groups are filled by position
// in the table, so their member order matters: in {true, {0, 0, 0}, 4} the stroke is on, black and
// 4 wide, while {true, 4} is a shadow that is on with radius 4.
TextStylePreset style(const char* id, const char* name, TextPresetCategory category, const char* font, double size,
                      FontWeight weight, bool italic, Rgba text, Background background, TextAlignment alignment,
                      Stroke stroke, Shadow shadow) {
    TextStylePreset p;
    p.id = QString::fromUtf8(id);
    p.name = QString::fromUtf8(name);
    p.category = category;
    p.fontFamily = QString::fromUtf8(font);
    p.fontSize = size;
    p.fontWeight = weight;
    p.isItalic = italic;
    // These four fields are the same for each preset built here. One that needs another value must
    // get a new parameter or be changed after this call returns.
    p.isUnderline = false;
    p.textTransform = TextTransform::none;
    p.letterSpacing = 0;
    p.lineHeightMultiple = 1;
    p.colorRed = text.r;
    p.colorGreen = text.g;
    p.colorBlue = text.b;
    p.colorAlpha = text.a;
    p.backgroundColor = background.style;
    p.bgColorRed = background.color.r;
    p.bgColorGreen = background.color.g;
    p.bgColorBlue = background.color.b;
    p.alignment = alignment;
    p.hasStroke = stroke.on;
    p.strokeColorRed = stroke.color.r;
    p.strokeColorGreen = stroke.color.g;
    p.strokeColorBlue = stroke.color.b;
    p.strokeWidth = stroke.width;
    p.hasShadow = shadow.on;
    p.shadowRadius = shadow.radius;
    return p;
}

} // namespace

// Builds a new list on each call: four titles, three lower thirds, three captions and four social
// looks. Ids must stay unique, because the registry's lookup stops at the first match and a later
// duplicate could not be reached by id. The order here is also the order within each category.
std::vector<TextStylePreset> builtInTextStylePresets() {
    using C = TextPresetCategory;
    using W = FontWeight;
    using B = TextBackgroundStyle;
    using A = TextAlignment;
    constexpr Rgba white{1, 1, 1, 1};
    constexpr Background noBackground{B::none, {0, 0, 0}};
    // Width 2 is the initial value of a new overlay's stroke, and applying a preset copies it, so
    // a stroke switched on afterwards starts at 2.
    constexpr Stroke noStroke{false, {0, 0, 0}, 2};
    // Applying this overwrites the overlay's radius with 0, where a new overlay starts at 4.
    constexpr Shadow noShadow{false, 0};
    // Lower thirds align left and the rest are centred, but no preset moves the text box. Reading
    // "neon": size 50, bold, not italic, opaque text (0, 1, 0.8), no background, centred, a stroke
    // of width 2 in (0, 0.8, 0.6), and a shadow of radius 10.
    return {
        style("boldTitle", "Bold Title", C::titles, "Helvetica Neue", 80, W::bold, false, white, noBackground,
              A::center, noStroke, {true, 6}),
        style("cinematic", "Cinematic", C::titles, "Georgia", 72, W::thin, false, white, noBackground, A::center,
              noStroke, {true, 4}),
        style("minimal", "Minimal", C::titles, "Helvetica Neue", 48, W::light, false, {1, 1, 1, 0.9}, noBackground,
              A::center, noStroke, noShadow),
        style("impactTitle", "Impact", C::titles, "Impact", 90, W::bold, false, {1, 1, 0, 1}, noBackground,
              A::center, {true, {0, 0, 0}, 4}, {true, 4}),
        style("newsStyle", "News Style", C::lowerThirds, "Helvetica Neue", 36, W::bold, false, white,
              {B::solid, {0, 0, 0}}, A::left, noStroke, noShadow),
        style("nameTag", "Name Tag", C::lowerThirds, "Helvetica Neue", 32, W::medium, false, white,
              {B::rounded, {0.15, 0.15, 0.15}}, A::left, noStroke, noShadow),
        style("colorBar", "Color Bar", C::lowerThirds, "Helvetica Neue", 34, W::semibold, false, white,
              {B::rounded, {0.2, 0.4, 0.9}}, A::left, noStroke, noShadow),
        style("subtitle", "Subtitle", C::captions, "Helvetica Neue", 32, W::regular, false, white,
              {B::rounded, {0, 0, 0}}, A::center, noStroke, noShadow),
        style("quote", "Quote", C::captions, "Georgia", 36, W::regular, true, {1, 1, 1, 0.95}, noBackground,
              A::center, noStroke, {true, 4}),
        style("cleanCaption", "Clean Caption", C::captions, "Avenir", 30, W::medium, false, white,
              {B::solid, {0, 0, 0}}, A::center, noStroke, noShadow),
        style("instagram", "Instagram", C::social, "Helvetica Neue", 48, W::bold, false, white, noBackground,
              A::center, noStroke, {true, 8}),
        style("tiktok", "TikTok", C::social, "Helvetica Neue", 52, W::black, false, white, noBackground, A::center,
              {true, {0, 0, 0}, 3}, noShadow),
        style("youtube", "YouTube", C::social, "Futura", 56, W::bold, false, white, {B::rounded, {0.8, 0.1, 0.1}},
              A::center, noStroke, noShadow),
        style("neon", "Neon", C::social, "Futura", 50, W::bold, false, {0, 1, 0.8, 1}, noBackground, A::center,
              {true, {0, 0.8, 0.6}, 2}, {true, 10}),
    };
}

} // namespace cutova
