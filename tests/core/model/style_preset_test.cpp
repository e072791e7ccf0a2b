/*
 * Checks the text style presets and the caption style presets by reading them from their shared
 * lists and comparing ids, order and field values with literals. The central test applies presets
 * to one overlay in turn: it first compares the whole overlay with a hand-edited copy, then checks
 * that a later preset overwrites what an earlier one switched on. Two helpers support this, one
 * reducing a preset list to its ids and one turning an overlay's style back into a preset so that
 * both can be compared as whole records.
 */
#include "model/CaptionStylePreset.h"
#include "model/TextOverlay.h"
#include "model/TextStylePreset.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

#include <set>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Keeps the input order and any duplicates, so comparing the result with a literal list checks the
// order within a category as well as its membership.
std::vector<QString> idsOf(const std::vector<TextStylePreset>& presets) {
    std::vector<QString> ids;
    for (const auto& p : presets) ids.push_back(p.id);
    return ids;
}

// The style an overlay shows, read back into a preset record with `like`'s identity.
TextStylePreset styleOf(const TextOverlay& o, const TextStylePreset& like) {
    // The values are matched to the preset's members by position: three identity values first,
    // then the 24 style fields. Reordering members or adding one in the middle needs the same
    // change here, and two swapped neighbours of the same type would still compile.
    return TextStylePreset{like.id, like.name, like.category, o.fontFamily, o.fontSize, o.fontWeight, o.isItalic,
                           o.isUnderline, o.textTransform, o.letterSpacing, o.lineHeightMultiple, o.colorRed,
                           o.colorGreen, o.colorBlue, o.colorAlpha, o.backgroundColor, o.bgColorRed, o.bgColorGreen,
                           o.bgColorBlue, o.alignment, o.hasStroke, o.strokeColorRed, o.strokeColorGreen,
                           o.strokeColorBlue, o.strokeWidth, o.hasShadow, o.shadowRadius};
}

} // namespace

TEST(TextStylePresetRegistry, CountsAndCategoryOrder) {
    const auto& registry = TextStylePresetRegistry::shared();
    EXPECT_EQ(&registry, &TextStylePresetRegistry::shared());
    // The total ties in with the four category lists below: 4 + 3 + 3 + 4 = 14, so a preset
    // missing from those lists would break the sum.
    ASSERT_EQ(registry.presets().size(), 14u);

    const auto categories = allCases<TextPresetCategory>();
    // Must be fatal on failure, because the loop below indexes the four-entry label array by
    // category position.
    ASSERT_EQ(categories.size(), 4u);
    const char* labels[] = {"Titles", "Lower Thirds", "Captions", "Social"};
    for (std::size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(rawValue(categories[i].value), labels[i]);

    EXPECT_EQ(idsOf(registry.presets(TextPresetCategory::titles)),
              keyList({"boldTitle", "cinematic", "minimal", "impactTitle"}));
    EXPECT_EQ(idsOf(registry.presets(TextPresetCategory::lowerThirds)), keyList({"newsStyle", "nameTag", "colorBar"}));
    EXPECT_EQ(idsOf(registry.presets(TextPresetCategory::captions)), keyList({"subtitle", "quote", "cleanCaption"}));
    EXPECT_EQ(idsOf(registry.presets(TextPresetCategory::social)),
              keyList({"instagram", "tiktok", "youtube", "neon"}));
    EXPECT_EQ(registry.preset("impactTitle")->name, "Impact");
    // Lookup goes by id, not by display name: "impactTitle" is found, its name "Impact" is not,
    // and a miss gives a null pointer.
    EXPECT_EQ(registry.preset("Impact"), nullptr);
    for (const auto& p : registry.presets()) {
        EXPECT_FALSE(p.isUnderline);
        EXPECT_EQ(p.textTransform, TextTransform::none);
        EXPECT_EQ(p.letterSpacing, 0);
        EXPECT_EQ(p.lineHeightMultiple, 1);
    }
}

TEST(TextStylePreset, ApplySetsTheStyleFieldsOnly) {
    const auto& registry = TextStylePresetRegistry::shared();
    // The overlay gets unusual values in fields that are not style, such as position, opacity and
    // keyframes. If apply reset one of them, the whole-object comparison would show it.
    TextOverlay o(QStringLiteral("Breaking"), 4, 6);
    o.positionX = 0.2;
    o.opacity = 0.5;
    o.entranceAnimation = TextAnimation::slideUp;
    o.shadowOffsetX = 3;
    o.keyframes["fontSize"] = {PropertyKeyframe(0, 90, EasingMode::linear)};
    o.color = TimelineColor::red;
    // The copy must be taken before apply runs. It also carries over the overlay's id, so the two
    // can compare equal.
    TextOverlay expected = o;

    registry.preset("newsStyle")->apply(o);
    // Exactly the style fields change.
    expected.fontFamily = "Helvetica Neue";
    expected.fontSize = 36;
    expected.fontWeight = FontWeight::bold;
    expected.backgroundColor = TextBackgroundStyle::solid;
    expected.alignment = TextAlignment::left;
    expected.hasShadow = false;
    expected.shadowRadius = 0;
    expected.strokeWidth = 2;
    EXPECT_EQ(o, expected);

    registry.preset("neon")->apply(o);
    EXPECT_EQ(std::tie(o.colorRed, o.colorGreen, o.colorBlue, o.colorAlpha), std::make_tuple(0.0, 1.0, 0.8, 1.0));
    EXPECT_TRUE(o.hasStroke);
    EXPECT_EQ(std::tie(o.strokeColorRed, o.strokeColorGreen, o.strokeColorBlue, o.strokeWidth),
              std::make_tuple(0.0, 0.8, 0.6, 2.0));
    EXPECT_TRUE(o.hasShadow);
    EXPECT_EQ(o.shadowRadius, 10);

    // Text alpha and overlay opacity are separate values: the preset sets alpha to 0.95 while the
    // opacity of 0.5 set at the start survives three presets.
    registry.preset("quote")->apply(o);
    EXPECT_TRUE(o.isItalic);
    EXPECT_EQ(o.colorAlpha, 0.95);
    EXPECT_EQ(o.opacity, 0.5);
    EXPECT_FALSE(o.hasStroke); // the second preset's style replaces the first entirely
    EXPECT_EQ(o.alignment, TextAlignment::center);
    EXPECT_EQ(o.backgroundColor, TextBackgroundStyle::none);

    // Every preset copies all 24 style fields, switched-off ones included.
    for (const auto& p : registry.presets()) {
        TextOverlay target(QStringLiteral("x"), 0, 1);
        // The target starts with the opposite shadow flag and an odd stroke width, so a preset
        // that skipped a field because its stroke or shadow is off would leave a visible
        // difference.
        target.hasShadow = !p.hasShadow;
        target.strokeWidth = 99;
        p.apply(target);
        EXPECT_EQ(styleOf(target, p), p) << p.id.toStdString();
    }
}

TEST(CaptionStylePreset, Catalogue) {
    const auto& presets = CaptionStylePreset::allPresets();
    ASSERT_EQ(presets.size(), 5u);
    const char* ids[] = {"youtube_cc", "tiktok_trending", "instagram_reels", "karaoke", "minimal"};
    std::set<QString> seen;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].id, ids[i]);
        // The second member of the insert result is false for an id already in the set, which
        // makes a duplicate fail here.
        EXPECT_TRUE(seen.insert(presets[i].id).second);
    }
    // Comparing addresses shows that the named accessors return references into the shared list
    // rather than separate copies.
    EXPECT_EQ(&CaptionStylePreset::youtubeCC(), &presets[0]);
    EXPECT_EQ(&CaptionStylePreset::minimal(), &presets[4]);

    // The karaoke preset bounces; the karaoke style belongs to the TikTok preset.
    EXPECT_EQ(CaptionStylePreset::karaoke().options.highlightStyle, CaptionHighlightStyle::bounce);
    EXPECT_EQ(CaptionStylePreset::tiktokTrending().options.highlightStyle, CaptionHighlightStyle::karaoke);
    EXPECT_EQ(CaptionStylePreset::tiktokTrending().options.highlightColor, CaptionHighlightColor::cyan);
    EXPECT_EQ(CaptionStylePreset::instagramReels().options.highlightColor, CaptionHighlightColor::yellow);

    const auto& minimal = CaptionStylePreset::minimal().options;
    EXPECT_EQ(minimal.maxWordsPerLine, 8);
    EXPECT_EQ(minimal.pauseThreshold, 0.6);
    EXPECT_EQ(minimal.fontFamily, "Avenir");
    EXPECT_EQ(minimal.fontWeight, FontWeight::medium);
    EXPECT_EQ(minimal.textBoxWidth, 0.9);
    // "minimal" is the only preset on a background that is not black.
    for (const auto& p : presets) {
        const bool black = p.options.bgColorRed == 0 && p.options.bgColorGreen == 0 && p.options.bgColorBlue == 0;
        EXPECT_EQ(black, p.id != "minimal") << p.id.toStdString();
    }
    const auto& yt = CaptionStylePreset::youtubeCC();
    EXPECT_EQ(yt.name, "YouTube CC");
    EXPECT_EQ(yt.description, "White on semi-transparent black");
    EXPECT_EQ(yt.icon, "play.rectangle.fill");
    // The stroke width is kept at 3 although the stroke is switched off, so the width alone does
    // not tell whether a stroke is wanted.
    EXPECT_EQ(yt.options.strokeWidth, 3.0);
    EXPECT_FALSE(yt.options.hasStroke);
    EXPECT_EQ(yt.options.backgroundColor, TextBackgroundStyle::rounded);
    EXPECT_EQ(yt.options.positionY, 0.88);
}
