/*
 * Checks how recognised words with start times and lengths become timed text captions, using
 * hand-written words instead of audio. The words are first split into lines, then each line
 * becomes one caption whose word timings count from that caption's own start. Captions can be
 * generated straight at a timeline offset, or generated at offset 0 and then placed on a clip,
 * which maps their times through the clip's speed. The tests follow that order, and the last one
 * holds both routes to the same result at speed 1.
 */
#include "analysis/CaptionGenerator.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

// With the default step and length each word ends 0.1 s before the next starts, so neither pauses
// nor punctuation close a line and only the word limit can.
std::vector<TranscriptionWord> evenWords(int count, double step = 0.4, double length = 0.3) {
    std::vector<TranscriptionWord> words;
    for (int i = 0; i < count; ++i)
        words.push_back({QStringLiteral("w%1").arg(i), i * step, length, 0.9f});
    return words;
}

// Reduces the grouping to word counts per line, so a case can state its expected split as a short
// list; which words land in a line is not compared.
std::vector<size_t> lineSizes(const std::vector<TranscriptionWord>& words, const CaptionGeneratorOptions& options) {
    std::vector<size_t> sizes;
    for (const auto& line : CaptionGenerator::groupWords(words, options))
        sizes.push_back(line.size());
    return sizes;
}

TEST(CaptionGrouping, LinesCloseAtLimitPausesAndPunctuation) {
    CaptionGeneratorOptions options;
    // 0.5 has an exact binary form, so the gap of exactly 0.5 s really equals the threshold and
    // tests that the comparison is strict.
    options.pauseThreshold = 0.5;
    struct Case {
        const char* name;
        std::vector<TranscriptionWord> words;
        int64_t maxWords;
        std::vector<size_t> sizes;
    };
    // Puts the mark on the second of four words. The limit of five is out of reach, so {2, 2} can
    // only come from the mark and {4} means it was ignored.
    auto punctuated = [](const QString& mark) {
        auto words = evenWords(4);
        words[1].word += mark;
        return words;
    };
    // The first word ends at 1.0 s, so `seconds` is the silence before the second; -0.5 starts it
    // at 0.5 s, while the first is still being spoken.
    auto gap = [](double seconds) {
        std::vector<TranscriptionWord> words = {{"a", 0, 1.0, 1}, {"b", 1.0 + seconds, 0.2, 1}};
        return words;
    };
    // A limit of zero must act like one, giving a word a line, and no words must give no lines
    // rather than one empty line.
    const std::vector<Case> cases = {
        {"twelve words, five a line", evenWords(12), 5, {5, 5, 2}},
        {"limit zero", evenWords(3), 0, {1, 1, 1}},
        {"limit one", evenWords(3), 1, {1, 1, 1}},
        {"comma closes", punctuated(","), 5, {2, 2}},
        {"full stop closes", punctuated("."), 5, {2, 2}},
        {"question closes", punctuated("?"), 5, {2, 2}},
        {"semicolon does not", punctuated(";"), 5, {4}},
        {"colon does not", punctuated(":"), 5, {4}},
        {"gap equal to the threshold stays", gap(0.5), 5, {2}},
        {"gap above the threshold splits", gap(0.5001), 5, {1, 1}},
        {"overlapping words stay", gap(-0.5), 5, {2}},
        {"none", {}, 5, {}},
    };
    for (const Case& c : cases) {
        // Only the word limit changes between cases; the pause threshold set above holds for all
        // of them.
        options.maxWordsPerLine = c.maxWords;
        EXPECT_EQ(lineSizes(c.words, options), c.sizes) << c.name;
    }
}

TEST(CaptionGeneration, TimesOffsetsAndStyle) {
    CaptionGeneratorOptions options;
    options.maxWordsPerLine = 5;
    options.fontFamily = "Inter";
    options.fontSize = 42;
    options.positionY = 0.8;
    options.hasStroke = true;
    options.strokeWidth = 5;
    options.backgroundColor = TextBackgroundStyle::solid;
    options.bgColorRed = 0.2;
    options.highlightStyle = CaptionHighlightStyle::karaoke;
    options.highlightColor = {1, 0.8, 0, 1};
    options.colorGreen = 0.5;
    options.textBoxWidth = 0.7;

    // One short word: at least half a second, its timing from the caption's start.
    auto single = CaptionGenerator::generateCaptions({{{"Hi", 2.0, 0.1, 0.6f}}, "en-US", 2.1}, options, 10.0);
    ASSERT_EQ(single.size(), 1u);
    // The offset is added to the word's start: 10.0 + 2.0 = 12.0.
    EXPECT_DOUBLE_EQ(single[0].timelineStart, 12.0);
    EXPECT_DOUBLE_EQ(single[0].duration, 0.5);
    // The timings are optional, so this has to stop the test before they are dereferenced below.
    ASSERT_TRUE(single[0].wordTimings.has_value());
    ASSERT_EQ(single[0].wordTimings->size(), 1u);
    EXPECT_DOUBLE_EQ(single[0].wordTimings->at(0).startTime, 0.0);
    EXPECT_FLOAT_EQ(single[0].wordTimings->at(0).confidence, 0.6f);

    // A line from 1.0 s to 2.4 s lasts 1.7 s; its words are joined as recognised.
    TranscriptionResult line{{{"Hello,", 1.0, 0.4, 0.9f}, {"there", 1.5, 0.3, 0.8f}, {"friend", 2.0, 0.4, 0.7f}}, "en-US", 2.4};
    auto captions = CaptionGenerator::generateCaptions(line, options, 0);
    ASSERT_EQ(captions.size(), 2u); // the comma closes the first line
    EXPECT_EQ(captions[0].text, "Hello,");
    EXPECT_EQ(captions[1].text, "there friend");
    EXPECT_DOUBLE_EQ(captions[1].timelineStart, 1.5);
    // The line runs from 1.5 s to the end of "friend" at 2.4 s, which is 0.9 s, plus the 0.3 s a
    // caption lingers.
    EXPECT_NEAR(captions[1].duration, 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(captions[1].wordTimings->at(1).startTime, 0.5);

    options.maxWordsPerLine = 7;
    // Without the comma nothing closes the line early, so all three words share one caption.
    line.words[0].word = "Hello";
    captions = CaptionGenerator::generateCaptions(line, options, 0);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_NEAR(captions[0].duration, 1.7, 1e-12);
    const TextOverlay& c = captions[0];
    EXPECT_EQ(c.fontFamily, "Inter");
    EXPECT_DOUBLE_EQ(c.fontSize, 42);
    // The horizontal position, like the shadow and the centred alignment below, is not set in the
    // options above, so these checks pin the values a caption gets without being asked.
    EXPECT_DOUBLE_EQ(c.positionX, 0.5);
    EXPECT_DOUBLE_EQ(c.positionY, 0.8);
    EXPECT_TRUE(c.hasStroke);
    EXPECT_DOUBLE_EQ(c.strokeWidth, 5);
    EXPECT_EQ(c.backgroundColor, TextBackgroundStyle::solid);
    EXPECT_DOUBLE_EQ(c.bgColorRed, 0.2);
    EXPECT_DOUBLE_EQ(c.colorGreen, 0.5);
    EXPECT_EQ(c.textBoxWidth, std::optional<double>(0.7));
    EXPECT_EQ(c.captionHighlightStyle, CaptionHighlightStyle::karaoke);
    EXPECT_EQ(c.captionHighlightColor, (CaptionHighlightColor{1, 0.8, 0, 1}));
    EXPECT_TRUE(c.hasShadow);
    EXPECT_EQ(c.alignment, TextAlignment::center);
    EXPECT_FALSE(c.color.has_value());
    // Word timings of one caption must be distinguishable by id.
    EXPECT_NE(captions[0].wordTimings->at(0).id, captions[0].wordTimings->at(1).id);

    // An empty transcription gives no caption at all, even with a timeline offset.
    EXPECT_TRUE(CaptionGenerator::generateCaptions({{}, "en-US", 0}, options, 5).empty());
}

TEST(CaptionGeneration, PlacedOnAClipThroughItsSpeed) {
    // Words at media offsets 1.0-1.4 and 1.6-2.0 of a clip at 12 s on the timeline.
    const TranscriptionResult heard{{{"one", 1.0, 0.4, 0.9f}, {"two", 1.6, 0.4, 0.8f}}, "en-US", 3};
    CaptionGeneratorOptions options;
    options.maxWordsPerLine = 5;
    const auto atZero = CaptionGenerator::generateCaptions(heard, options, 0);
    ASSERT_EQ(atZero.size(), 1u);

    Clip clip;
    clip.timelineStart = 12;
    // Word times count from the clip's start, not from the start of its media, so this 30 must not
    // show in any result: the first word lands at 12 + 1.0 = 13 s.
    clip.mediaStart = 30;
    clip.mediaDuration = 10;
    // At speed 1 the same as generating at the clip's start.
    const auto plain = CaptionGenerator::placeOnClip(atZero, clip);
    const auto direct = CaptionGenerator::generateCaptions(heard, options, 12);
    EXPECT_DOUBLE_EQ(plain[0].timelineStart, direct[0].timelineStart);
    EXPECT_NEAR(plain[0].duration, direct[0].duration, 1e-9);
    EXPECT_NEAR(plain[0].wordTimings->at(1).startTime, direct[0].wordTimings->at(1).startTime, 1e-9);

    // At double speed every media second plays in half a second: the line starts at 12.5 s, its
    // second word 0.3 s later and lasts 0.2 s; the caption lingers 0.3 s after it.
    clip.speed = 2;
    // The same captions made at offset 0 are placed again, not the ones already placed, so the
    // speed is applied once.
    const auto fast = CaptionGenerator::placeOnClip(atZero, clip);
    EXPECT_NEAR(fast[0].timelineStart, 12.5, 1e-9);
    EXPECT_NEAR(fast[0].wordTimings->at(0).duration, 0.2, 1e-9);
    EXPECT_NEAR(fast[0].wordTimings->at(1).startTime, 0.3, 1e-9);
    EXPECT_NEAR(fast[0].wordTimings->at(1).duration, 0.2, 1e-9);
    // The linger is not scaled by speed: the words take 0.3 + 0.2 = 0.5 s and 0.3 s follows,
    // whereas halving the original 1.3 s would give 0.65.
    EXPECT_NEAR(fast[0].duration, 0.5 + 0.3, 1e-9);

    // A ramp: each word lands where its media time plays on the timeline.
    clip.speedKeyframes = {SpeedKeyframe(0, 0.5, EasingMode::linear), SpeedKeyframe(10, 3, EasingMode::linear)};
    const auto ramped = CaptionGenerator::placeOnClip(atZero, clip);
    // The expected time comes from the clip's own mapping, so this checks that placement agrees
    // with the clip, not that the ramp itself is right.
    EXPECT_NEAR(ramped[0].timelineStart, 12 + clip.timelineOffset(1.0), 1e-9);
    // A word's start is relative to its caption, so the caption's start is added back before
    // comparing with a timeline position.
    EXPECT_NEAR(ramped[0].timelineStart + ramped[0].wordTimings->at(1).startTime, 12 + clip.timelineOffset(1.6),
                1e-9);
}

} // namespace
} // namespace cutova
