// The rules under the text inspectors, as tables: caption word upkeep, readouts, stored colours,
// the recent font list, family search and order, and preset search.
#include "design/ColorWell.h"
#include "design/IconRegistry.h"
#include "text/CaptionWordTiming.h"
#include "text/FontBrowserView.h"
#include "text/TextInspectorFormats.h"
#include "text/TextInspectorControls.h"
#include "text/TextPresetBrowserView.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

using namespace cutova;

namespace {

// Calls the functions behind the text inspectors directly, without a view, an engine or input
// events, and checks what they return or how they change an overlay. The caption functions edit
// the overlay they are given, so scenarios that start from the same caption work on copies. The
// recent font list instead passes through as a value, each result feeding the next call. Two
// groups lean on shared state: the font tests read the families installed on the machine, DejaVu
// Sans among them, and the preset tests read the shared registry.
TextOverlay overlayOf(const QString& text, double start, double duration) {
    return TextOverlay(text, start, duration);
}

TEST(CaptionWordTiming, EvenTimingsAndSeparators) {
    // Three words share 3 s, so each lasts 1 s and they start at 0, 1 and 2. The overlay's own
    // start, 10, must not appear in the results.
    const auto timings = evenWordTimings(QStringLiteral("Hello big world"), 10, 3);
    ASSERT_EQ(timings.size(), 3u);
    const char* words[] = {"Hello", "big", "world"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timings[i].word, QString::fromLatin1(words[i]));
        EXPECT_DOUBLE_EQ(timings[i].startTime, double(i)); // from the overlay's start
        EXPECT_DOUBLE_EQ(timings[i].duration, 1);
        EXPECT_EQ(timings[i].confidence, 1.0f);
    }
    struct Case {
        const char* text;
        qsizetype words;
    };
    // Only spaces part words here: a newline or a tab stays inside its word, so "one\ntwo" counts
    // as one. Runs of spaces and spaces at the ends yield no empty words.
    for (const Case& c :
         {Case{"", 0}, Case{"   ", 0}, Case{"one\ntwo", 1}, Case{"a\tb", 1}, Case{"  a   b  ", 2}})
        EXPECT_EQ(captionWords(QString::fromUtf8(c.text)).size(), c.words) << c.text;
    EXPECT_TRUE(evenWordTimings(QStringLiteral("  "), 0, 3).empty());
}

TEST(CaptionWordTiming, ResyncKeepsRespreadsOrClears) {
    TextOverlay caption = overlayOf(QStringLiteral("one two three"), 5, 6);
    // The times are relative to the overlay, which starts at 5 and lasts 6 s. The words cover 1 to
    // 5, the last one starting at 3 and lasting 2, so a respread over this span can be told from
    // one over the whole overlay.
    caption.wordTimings = std::vector<WordTiming>{
        WordTiming("one", 1, 1, 0.9f), WordTiming("two", 2, 1, 0.8f), WordTiming("three", 3, 2, 0.7f)};
    caption.captionHighlightStyle = CaptionHighlightStyle::karaoke;
    caption.captionHighlightColor = CaptionHighlightColor::cyan;

    // The same count keeps every timing, id and confidence.
    TextOverlay same = caption;
    // With equal counts the words are paired by position, not by spelling, so a complete
    // translation still keeps its timings.
    resyncWordTimings(same, QStringLiteral("uno dos tres"));
    ASSERT_EQ(same.wordTimings->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*same.wordTimings)[i].id, (*caption.wordTimings)[i].id);
        EXPECT_EQ((*same.wordTimings)[i].startTime, (*caption.wordTimings)[i].startTime);
        EXPECT_EQ((*same.wordTimings)[i].confidence, (*caption.wordTimings)[i].confidence);
    }
    EXPECT_EQ((*same.wordTimings)[2].word, "tres");

    // An added word spreads all four over the old span 1...5 with confidence 0.
    TextOverlay added = caption;
    // The old span runs from the first start, 1, to the last end, 3 + 2 = 5. Four words over those
    // 4 s get 1 s each and start at 1, 2, 3 and 4. The measured confidences no longer belong to
    // any word, so they are not carried over.
    resyncWordTimings(added, QStringLiteral("one two three four"));
    ASSERT_EQ(added.wordTimings->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ((*added.wordTimings)[i].startTime, 1 + double(i));
        EXPECT_DOUBLE_EQ((*added.wordTimings)[i].duration, 1);
        EXPECT_EQ((*added.wordTimings)[i].confidence, 0.0f);
    }
    EXPECT_EQ(averageConfidence(*added.wordTimings), 0);

    // No words: the timings go, style and colour stay; words coming back are spread anew.
    TextOverlay emptied = caption;
    resyncWordTimings(emptied, QString());
    EXPECT_FALSE(emptied.wordTimings.has_value());
    EXPECT_EQ(emptied.captionHighlightStyle, CaptionHighlightStyle::karaoke);
    EXPECT_EQ(emptied.captionHighlightColor, CaptionHighlightColor::cyan);
    // The karaoke style that survived the clearing is what makes timings come back. No old span is
    // left, so the two words share the overlay's full 6 s: 3 s each, the second starting at 3.
    // Confidence is 1 here, unlike the 0 of a respread.
    resyncWordTimings(emptied, QStringLiteral("back again"));
    ASSERT_EQ(emptied.wordTimings->size(), 2u);
    EXPECT_DOUBLE_EQ((*emptied.wordTimings)[1].startTime, 3);
    EXPECT_EQ((*emptied.wordTimings)[1].confidence, 1.0f);

    // Neither timings nor a style: only the text changes.
    TextOverlay plain = overlayOf(QStringLiteral("a"), 0, 3);
    resyncWordTimings(plain, QStringLiteral("a b"));
    EXPECT_EQ(plain.text, "a b");
    EXPECT_FALSE(plain.wordTimings.has_value());
}

TEST(CaptionWordTiming, HighlightChoiceClearAndStatistics) {
    TextOverlay plain = overlayOf(QStringLiteral("Hello big world"), 2, 3);
    TextOverlay none = plain;
    // Choosing none is stored as a value of its own, and it creates no word timings.
    chooseHighlightStyle(none, CaptionHighlightStyle::none);
    EXPECT_EQ(none.captionHighlightStyle, CaptionHighlightStyle::none);
    EXPECT_FALSE(none.wordTimings.has_value());
    chooseHighlightStyle(plain, CaptionHighlightStyle::karaoke);
    ASSERT_EQ(plain.wordTimings->size(), 3u);
    EXPECT_FALSE(showsWordStatistics(plain)); // confidence 1.0 throughout
    // A copy taken before the next call, so that switching from one style to another is shown to
    // reuse the timings, not build them again.
    const auto kept = *plain.wordTimings;
    chooseHighlightStyle(plain, CaptionHighlightStyle::bounce);
    EXPECT_EQ(*plain.wordTimings, kept);
    TextOverlay blank = overlayOf(QStringLiteral("  "), 0, 3);
    // Text without words leaves the timings unset, not set to an empty list.
    chooseHighlightStyle(blank, CaptionHighlightStyle::pop);
    EXPECT_FALSE(blank.wordTimings.has_value());
    clearWordTimings(plain);
    // All three optionals must be empty. A stored style of none would fail this, so clearing goes
    // further than choosing none.
    EXPECT_FALSE(plain.wordTimings || plain.captionHighlightStyle || plain.captionHighlightColor);

    // Twelve words averaging 0.853 (summed in single precision).
    std::vector<WordTiming> words;
    // Six words at 0.8 and six at 0.906 sum to 4.8 + 5.436 = 10.236, and 10.236 / 12 = 0.853. The
    // comparison below needs a tolerance because the inputs are floats.
    for (int i = 0; i < 12; ++i)
        words.emplace_back(QStringLiteral("w"), i, 1, i < 6 ? 0.8f : 0.906f);
    EXPECT_NEAR(averageConfidence(words), 0.853, 1e-5);
    EXPECT_EQ(formatConfidence(averageConfidence(words)), "85% avg confidence");
}

TEST(TextInspectorFormats, Readouts) {
    struct Case {
        QString (*format)(double);
        double value;
        const char* shown;
    };
    // The rows sit where a format could go wrong: 359.6 rounds up to 360° and does not wrap to 0°,
    // negative angles keep their sign, percentages take a fraction of 1, and 90 s stays in seconds
    // with no minutes.
    const Case cases[] = {
        {formatFontSize, 36.6, "37"}, {formatFontSize, 240, "240"}, {formatPercent, 0.5, "50%"},
        {formatPercent, 1, "100%"},   {formatPercent, 0, "0%"},     {formatTwoDecimals, 0.5, "0.50"},
        {formatScale, 1, "1.0x"},     {formatScale, 4, "4.0x"},     {formatDegrees, 359.6, "360°"},
        {formatDegrees, -90, "-90°"}, {formatOneDecimal, 2, "2.0"}, {formatSeconds, 12.34, "12.3s"},
        {formatSeconds, 0.5, "0.5s"}, {formatSeconds, 90, "90.0s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.format(c.value), QString::fromUtf8(c.shown)) << c.value;
}

TEST(StoredColor, ConvertedToSRGBWithAlpha) {
    struct Case {
        const char* name;
        QColor picked;
        std::array<double, 4> stored;
    };
    // Each row picks its colour through a different QColor model, yet the stored form is red,
    // green, blue and alpha from 0 to 1. In the last row 1.25 and -0.1 lie outside that range and
    // are clamped to 1 and 0.
    const Case cases[] = {
        {"sRGB with alpha", QColor::fromRgbF(1, 0, 0, 0.5f), {1, 0, 0, 0.5}},
        {"grey from HSV", QColor::fromHsvF(0, 0, 0.5f), {0.5, 0.5, 0.5, 1}},
        {"CMYK", QColor::fromCmykF(0, 1, 1, 0), {1, 0, 0, 1}},
        {"HSL", QColor::fromHslF(1.0f / 3, 1, 0.5f, 0.25f), {0, 1, 0, 0.25}},
        {"extended range", QColor::fromRgbF(1.25f, -0.1f, 0.5f), {1, 0, 0.5, 1}},
    };
    for (const Case& c : cases) {
        // The tolerance of 0.002 absorbs the rounding of QColor's components and is still finer
        // than one 8-bit step, about 0.004.
        const auto stored = storedColorComponents(c.picked);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(stored[i], c.stored[i], 0.002) << c.name << " component " << i;
    }
}

TEST(RecentFontFamilies, OrderLimitDuplicatesAndCorruptData) {
    QStringList recents;
    // Each family goes to the front, so nine additions with a limit of eight leave F9 down to F2.
    for (int i = 1; i <= 9; ++i)
        recents = withRecentFontFamily(recents, QStringLiteral("F%1").arg(i));
    ASSERT_EQ(recents.size(), 8);
    EXPECT_EQ(recents.front(), "F9");
    EXPECT_EQ(recents.back(), "F2"); // the ninth dropped the oldest
    EXPECT_EQ(withRecentFontFamily(recents, "F9"), recents);
    // A family already listed moves to the front and is not added twice: F5 now precedes F9.
    EXPECT_EQ(withRecentFontFamily(recents, "F5").mid(0, 2), (QStringList{"F5", "F9"}));
    // Exact names: a case variant is another family.
    EXPECT_EQ(withRecentFontFamily({"menlo"}, "Menlo"), (QStringList{"Menlo", "menlo"}));

    EXPECT_EQ(encodeRecentFontFamilies({"A b", "C"}), R"(["A b","C"])");
    EXPECT_EQ(decodeRecentFontFamilies(R"(["A b","C"])"), (QStringList{"A b", "C"}));
    // One bad entry rejects the whole list: ["a",3] reads as empty, not as "a". Valid JSON of
    // another shape, such as an object, is refused as well.
    for (const char* corrupt : {"", "not json", "{\"a\":1}", "[1,2]", "[\"a\",3]"})
        EXPECT_TRUE(decodeRecentFontFamilies(QString::fromUtf8(corrupt)).isEmpty()) << corrupt;
}

TEST(FontFamilies, CodePointOrderAndSearch) {
    const QStringList sorted = sortedFontFamilies({"avenir", "Zapfino", "Arial", "Ärger", "Menlo"});
    // Capitals come before small letters and accented letters follow both, so "avenir" sorts after
    // "Zapfino" and "Ärger" (U+00C4) comes last. No locale's collation is applied.
    EXPECT_EQ(sorted, (QStringList{"Arial", "Menlo", "Zapfino", "avenir", "Ärger"}));
    // The search ignores case, matches anywhere in the name and keeps the order of its input.
    EXPECT_EQ(filterFontFamilies(sorted, "EN"), (QStringList{"Menlo", "avenir"}));
    EXPECT_EQ(filterFontFamilies(sorted, ""), sorted);
    EXPECT_TRUE(filterFontFamilies(sorted, " ").isEmpty()); // blanks are a search
    const QStringList installed = installedFontFamilies();
    EXPECT_FALSE(installed.isEmpty());
    // The installed list arrives already in this order, so sorting it again changes nothing.
    EXPECT_EQ(sortedFontFamilies(installed), installed);
}

// A family shows its name in its own face only when that face can write it: an icon font (the
// icon registry's, always loaded) shows it in the system face.
TEST(FontFamilies, SymbolFacesShowTheirNamesReadably) {
    ASSERT_TRUE(IconRegistry::iconFont(12)); // loads the icon font
    QStringList symbolFamilies;
    // The families are read only after the icon font is loaded, or it would be absent from the
    // list. Either sign is enough, a Symbol writing system or "Icons" in the name.
    for (const QString& family : installedFontFamilies())
        if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol) || family.contains("Icons"))
            symbolFamilies << family;
    // Without this the loop below could pass by checking nothing.
    ASSERT_FALSE(symbolFamilies.isEmpty());
    for (const QString& family : symbolFamilies) {
        EXPECT_FALSE(writesItsOwnName(family)) << family.toStdString();
        EXPECT_NE(fontForFamily(family, 14).family(), family) << family.toStdString();
    }
    ASSERT_TRUE(isInstalledFamily("DejaVu Sans"));
    EXPECT_TRUE(writesItsOwnName("DejaVu Sans"));
    EXPECT_EQ(fontForFamily("DejaVu Sans", 14).family(), "DejaVu Sans");
    // The size is set in pixels, not points.
    EXPECT_EQ(fontForFamily("DejaVu Sans", 14).pixelSize(), 14);
}

TEST(TextPresets, SearchWithinTheCategory) {
    for (const auto& entry : allCases<TextPresetCategory>()) {
        const auto all = filterTextPresets(entry.value, QString());
        // An empty search returns the whole category in the registry's order.
        EXPECT_EQ(all, TextStylePresetRegistry::shared().presets(entry.value));
        for (const TextStylePreset& preset : all) {
            // Any letter case of a part of the name finds it, in its own category only.
            const QString part = preset.name.mid(1, 3).toUpper();
            // The part starts at the name's second character, so a search that matched only
            // beginnings would fail here.
            const auto found = filterTextPresets(entry.value, part);
            // Only membership is checked, since other presets in the category may contain the same
            // letters.
            EXPECT_NE(std::find(found.begin(), found.end(), preset), found.end())
                << preset.name.toStdString();
            for (const auto& other : allCases<TextPresetCategory>()) {
                if (other.value == entry.value) continue;
                // The full name may still match some other preset there, so the result need not be
                // empty; it just must not hold this one.
                const auto elsewhere = filterTextPresets(other.value, preset.name);
                EXPECT_EQ(std::find(elsewhere.begin(), elsewhere.end(), preset), elsewhere.end());
            }
        }
    }
    EXPECT_TRUE(filterTextPresets(TextPresetCategory::titles, QStringLiteral("no such preset")).empty());
}

} // namespace
