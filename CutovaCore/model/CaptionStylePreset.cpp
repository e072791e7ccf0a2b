// The five built-in caption styles. Stroke and background colours are set even where the stroke
// or background is off: they are what the generator receives.
#include "model/CaptionStylePreset.h"

namespace cutova {
namespace {

// Groups three components from 0 to 1 so that a table row can give a colour as one value; fromRow
// splits it into the separate option fields.
struct Rgb {
    double r, g, b;
};

// One style as the table writes it. Rows are filled by position, so the member order here is the
// column order. Swapping two neighbours of the same type, such as `name` and `description`, would
// still compile but exchange their values in every style.
struct Row {
    const char* id;
    const char* name;
    const char* description;
    const char* icon;
    std::int64_t maxWordsPerLine;
    double pauseThreshold;
    CaptionHighlightStyle highlightStyle;
    CaptionHighlightColor highlightColor;
    double positionY;
    const char* fontFamily;
    double fontSize;
    FontWeight fontWeight;
    bool hasStroke;
    Rgb stroke;
    double strokeWidth;
    TextBackgroundStyle background;
    Rgb backgroundColor;
    // A plain number, so each built-in style sets the width that the options otherwise leave
    // absent.
    double textBoxWidth;
    Rgb text;
};

// Starts from default options and overwrites them column by column. An option added later keeps
// its default in all the styles until it gets a column in Row and a line here.
CaptionStylePreset fromRow(const Row& row) {
    CaptionGeneratorOptions o;
    o.maxWordsPerLine = row.maxWordsPerLine;
    o.pauseThreshold = row.pauseThreshold;
    o.highlightStyle = row.highlightStyle;
    o.highlightColor = row.highlightColor;
    o.positionY = row.positionY;
    o.fontFamily = QString::fromUtf8(row.fontFamily);
    o.fontSize = row.fontSize;
    o.fontWeight = row.fontWeight;
    o.hasStroke = row.hasStroke;
    o.strokeColorRed = row.stroke.r;
    o.strokeColorGreen = row.stroke.g;
    o.strokeColorBlue = row.stroke.b;
    o.strokeWidth = row.strokeWidth;
    // The names cross here: the options' `backgroundColor` is the shape style, while the row's
    // `backgroundColor` is the colour and goes to the bgColor fields.
    o.backgroundColor = row.background;
    o.bgColorRed = row.backgroundColor.r;
    o.bgColorGreen = row.backgroundColor.g;
    o.bgColorBlue = row.backgroundColor.b;
    o.textBoxWidth = row.textBoxWidth;
    o.colorRed = row.text.r;
    o.colorGreen = row.text.g;
    o.colorBlue = row.text.b;
    return CaptionStylePreset{QString::fromUtf8(row.id), QString::fromUtf8(row.name),
                              QString::fromUtf8(row.description), QString::fromUtf8(row.icon), o};
}

std::vector<CaptionStylePreset> builtInCaptionStyles() {
    using H = CaptionHighlightStyle;
    using W = FontWeight;
    using B = TextBackgroundStyle;
    const CaptionHighlightColor white = CaptionHighlightColor::white;
    const CaptionHighlightColor cyan = CaptionHighlightColor::cyan;
    const CaptionHighlightColor yellow = CaptionHighlightColor::yellow;
    constexpr Rgb black{0, 0, 0};
    constexpr Rgb whiteText{1, 1, 1};
    // The order of the rows matters, because the named accessors at the end pick styles by index;
    // a new style belongs after the last one. Reading the second row: at most 4 words per line, a
    // new line after 0.4 s of silence, karaoke highlighting in cyan, placed at 0.5 of the height,
    // size 72 heavy with a stroke of 4, and a text box 0.8 of the frame wide.
    const Row rows[] = {
        {"youtube_cc", "YouTube CC", "White on semi-transparent black", "play.rectangle.fill", 7, 0.5, H::none,
         white, 0.88, "Helvetica Neue", 56, W::regular, false, black, 3.0, B::rounded, black, 0.85, whiteText},
        {"tiktok_trending", "TikTok", "Bold white with karaoke pop", "sparkles", 4, 0.4, H::karaoke, cyan, 0.5,
         "Futura", 72, W::heavy, true, black, 4.0, B::none, black, 0.8, whiteText},
        {"instagram_reels", "Instagram", "Clean minimal with highlight", "camera.fill", 5, 0.5, H::highlight, yellow,
         0.82, "Avenir Next", 60, W::semibold, true, black, 2.5, B::none, black, 0.85, whiteText},
        {"karaoke", "Karaoke", "Heavy uppercase with bounce", "music.mic", 4, 0.4, H::bounce, yellow, 0.8, "Futura",
         68, W::heavy, true, black, 3.5, B::none, black, 0.85, whiteText},
        {"minimal", "Minimal", "Avenir on dark background", "text.alignleft", 8, 0.6, H::underline, white, 0.9,
         "Avenir", 48, W::medium, false, black, 3.0, B::rounded, {0.1, 0.1, 0.1}, 0.9, whiteText},
    };
    std::vector<CaptionStylePreset> presets;
    for (const auto& row : rows) presets.push_back(fromRow(row));
    return presets;
}

} // namespace

// The list is built on the first call and kept for the rest of the program. It is const, so
// references to its elements stay valid, and a caller that wants to adjust a style has to copy it
// first.
const std::vector<CaptionStylePreset>& CaptionStylePreset::allPresets() {
    static const std::vector<CaptionStylePreset> presets = builtInCaptionStyles();
    return presets;
}

// Returns the element inside the shared list, not a copy; index 0 is the "youtube_cc" row.
const CaptionStylePreset& CaptionStylePreset::youtubeCC() { return allPresets()[0]; }
const CaptionStylePreset& CaptionStylePreset::tiktokTrending() { return allPresets()[1]; }
const CaptionStylePreset& CaptionStylePreset::instagramReels() { return allPresets()[2]; }
const CaptionStylePreset& CaptionStylePreset::karaoke() { return allPresets()[3]; }
// Index 4 is the last row. operator[] does not check its bounds, so removing or reordering rows
// means updating these accessors as well.
const CaptionStylePreset& CaptionStylePreset::minimal() { return allPresets()[4]; }

} // namespace cutova
