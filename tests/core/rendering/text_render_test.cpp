// Text overlays: entrance and exit animation, keyframed properties and their bounds, fonts and
// sizes (pinned to DejaVu Sans), the static-image cache, and caption word highlighting.
#include "rendering/TextAnimationEvaluator.h"
#include "rendering/TextRenderService.h"

#include "image/ImageContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace cutova;

namespace {

// The shadow is off and the family fixed so that the ink measured in these tests is glyphs alone.
// With the default arguments the overlay runs from 10 to 14 on the timeline, so tests that pass 11
// look one second in.
TextOverlay overlay(QString text = QStringLiteral("Hello"), double start = 10, double duration = 4) {
    TextOverlay o(std::move(text), start, duration);
    o.fontFamily = QStringLiteral("DejaVu Sans");
    o.fontSize = 48;
    o.hasShadow = false;
    return o;
}

// The rendered frame (premultiplied float) of a text picture over (0, 0, w, h).
QImage rendered(const Image& image, int w, int h) {
    // The float format keeps faint alpha values, such as 0.03, from being rounded to steps of
    // 1/255, and the tests below read it as four floats per pixel.
    return ImageContext().render(image, {0, 0, double(w), double(h)},
                                 QImage::Format_RGBA32FPx4_Premultiplied);
}

// Rows and columns holding any pixel with alpha above one half: {left, top, right, bottom}, top
// rows first; {-1…} when none.
std::array<int, 4> inkBounds(const QImage& f) {
    // Rows are visited from the top, so the top edge is set once and the bottom edge is
    // overwritten by each later row with ink. The left edge needs its own check for -1, because a
    // plain minimum would keep the -1. Both ends are inclusive: a height is bottom - top + 1.
    std::array<int, 4> b{-1, -1, -1, -1};
    for (int y = 0; y < f.height(); ++y) {
        const float* p = reinterpret_cast<const float*>(f.constScanLine(y));
        for (int x = 0; x < f.width(); ++x) {
            if (p[4 * x + 3] <= 0.5f) continue;
            if (b[0] < 0 || x < b[0]) b[0] = x;
            if (b[1] < 0) b[1] = y;
            b[2] = std::max(b[2], x);
            b[3] = y;
        }
    }
    return b;
}

PropertyKeyframe key(double time, double value, EasingMode easing = EasingMode::linear) {
    return PropertyKeyframe(time, value, easing);
}

} // namespace

TEST(TextAnimationEvaluator, EntranceAndExitFigures) {
    using A = TextAnimation;
    struct Case {
        const char* what;
        A entrance, exit;
        double entranceDuration, exitDuration, duration, t;
        AnimationState want;
    };
    // The eased progress is 1 - (1 - p)³, so halfway gives 0.875. Slides start 0.3 of the width
    // (576 of 1920) or 0.2 of the height (216 of 1080) away, and halfway 576 × 0.125 = 72 is left.
    // Typewriter shows the whole part of 0.875 × 10, which is 8. Where entrance and exit overlap,
    // p = 0.25 gives 1 - 0.75³ = 0.578125 for both opacity and scale, with no trace of the fade
    // out.
    const Case cases[] = {
        {"fade in at its start", A::fade, A::none, 1, 0.3, 4, 10, {0, 0, 0, 1, {}}},
        {"fade in halfway", A::fade, A::none, 1, 0.3, 4, 10.5, {0.875, 0, 0, 1, {}}},
        {"fade in over", A::fade, A::none, 1, 0.3, 4, 11, {}},
        {"fade out at its start", A::none, A::fade, 1, 1, 4, 13, {1, 0, 0, 1, {}}},
        {"fade out halfway", A::none, A::fade, 1, 1, 4, 13.5, {0.875, 0, 0, 1, {}}},
        {"fade out at the end", A::none, A::fade, 1, 1, 4, 14, {0, 0, 0, 1, {}}},
        {"slide left from", A::slideLeft, A::none, 1, 0.3, 4, 10, {1, -576, 0, 1, {}}},
        {"slide left halfway", A::slideLeft, A::none, 1, 0.3, 4, 10.5, {1, -72, 0, 1, {}}},
        {"slide up from below", A::slideUp, A::none, 1, 0.3, 4, 10, {1, 0, 216, 1, {}}},
        {"slide down out", A::none, A::slideDown, 1, 1, 4, 14, {1, 0, 216, 1, {}}},
        {"typewriter starts at one", A::typewriter, A::none, 1, 0.3, 4, 10, {1, 0, 0, 1, 1}},
        {"typewriter eight of ten", A::typewriter, A::none, 1, 0.3, 4, 10.5, {1, 0, 0, 1, 8}},
        {"typewriter over", A::typewriter, A::none, 1, 0.3, 4, 11, {}},
        {"typewriter exit is neutral", A::none, A::typewriter, 1, 1, 4, 13.5, {}},
        {"entrance wins over exit", A::scale, A::fade, 1, 0.5, 0.5, 10.25, {0.578125, 0, 0, 0.578125, {}}},
        {"no entrance when its duration is 0", A::fade, A::none, 0, 0.3, 4, 10, {}},
        {"a none entrance never hides an exit", A::none, A::fade, 1, 4, 4, 10, {1, 0, 0, 1, {}}},
    };
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("abcdefghij"), 10, c.duration);
        // Ten characters turn the eased progress directly into a count of letters for the
        // typewriter rows.
        o.entranceAnimation = c.entrance;
        o.exitAnimation = c.exit;
        o.entranceDuration = c.entranceDuration;
        o.exitDuration = c.exitDuration;
        // The slide rows depend on this frame size, as their offsets are fractions of its width
        // and height.
        const AnimationState s = TextAnimationEvaluator::evaluate(o, c.t, 1920, 1080);
        EXPECT_NEAR(s.opacity, c.want.opacity, 1e-12) << c.what;
        EXPECT_NEAR(s.offsetX, c.want.offsetX, 1e-9) << c.what;
        EXPECT_NEAR(s.offsetY, c.want.offsetY, 1e-9) << c.what;
        EXPECT_NEAR(s.scale, c.want.scale, 1e-12) << c.what;
        EXPECT_EQ(s.visibleCharacters, c.want.visibleCharacters) << c.what;
    }
    // The count has a floor of one even when there is no character to show, so code using it can't
    // take it as a valid length of the text.
    TextOverlay empty = overlay(QString(), 0, 4);
    empty.entranceAnimation = A::typewriter;
    EXPECT_EQ(TextAnimationEvaluator::evaluate(empty, 0.1, 1920, 1080).visibleCharacters, 1);
}

TEST(TextRenderService, KeyframedPropertiesAndTheirBounds) {
    TextOverlay o = overlay();
    // Key times count from the overlay's start, not from the timeline's zero: the key at 2 applies
    // at timeline time 12, as the loop below adds 10 to each local time.
    o.keyframes[QStringLiteral("opacity")] = {key(0, 0), key(2, 1)};
    struct Case {
        double lt, want;
    };
    // Outside the keys the nearest value holds: 0 at one second before the first key, 1 at three
    // seconds after the last.
    for (const Case& c : {Case{0, 0}, {1, 0.5}, {2, 1}, {5, 1}, {-1, 0}})
        EXPECT_DOUBLE_EQ(TextRenderService::resolvedProperties(o, 10 + c.lt).opacity, c.want) << c.lt;
    o.keyframes[QStringLiteral("opacity")] = {key(0, 0, EasingMode::easeIn), key(2, 1, EasingMode::easeOut),
                                              key(4, 0)};
    // The segment uses the easing of the key it starts from. Halfway, the first key's easeIn gives
    // 0.5³ = 0.125, while the second key's easeOut would have given 0.875.
    EXPECT_DOUBLE_EQ(TextRenderService::resolvedProperties(o, 11).opacity, 0.125);
    EXPECT_DOUBLE_EQ(TextRenderService::resolvedProperties(o, 12).opacity, 1); // exactly at the inner key
    o.keyframes[QStringLiteral("positionX")] = {key(3, 0.25)};
    EXPECT_DOUBLE_EQ(TextRenderService::resolvedProperties(o, 0).positionX, 0.25); // one key holds
    // Keyframes reach the overlay's render bounds; values that are not numbers fall back.
    o.keyframes[QStringLiteral("fontSize")] = {key(0, 1e6)};
    o.keyframes[QStringLiteral("scale")] = {key(0, 500)};
    o.keyframes[QStringLiteral("rotation")] = {key(0, std::nan(""))};
    o.keyframes[QStringLiteral("positionY")] = {key(0, INFINITY)};
    const ResolvedTextProperties p = TextRenderService::resolvedProperties(o, 10);
    EXPECT_EQ(p.fontSize, 1000);
    EXPECT_EQ(p.scale, 20);
    EXPECT_EQ(p.rotation, 0);
    EXPECT_EQ(p.positionY, 0.5);
    // A list under a key that is no property changes nothing here.
    TextOverlay plain = overlay();
    plain.keyframes[QStringLiteral("colour")] = {key(0, 3)};
    EXPECT_EQ(TextRenderService::resolvedProperties(plain, 10),
              TextRenderService::resolvedProperties(overlay(), 10));
}

TEST(TextRenderService, FontsFollowTheRenderHeight) {
    // A capital H of DejaVu Sans 48 is 35 pixels tall at 1080; half at 540, twice at 2160.
    struct Case {
        int w, h;
        double capHeight;
    };
    // Sizes scale by height / 1080, so 35 pixels become 35 × 540 / 1080 = 17.5. Ink covers whole
    // pixel rows and can't be 17.5 tall, hence the tolerance of just over one pixel.
    for (const Case& c : {Case{960, 540, 17.5}, {1920, 1080, 35}, {3840, 2160, 70}}) {
        const auto image = TextRenderService::renderTextImage(overlay(QStringLiteral("H")), 11, c.w, c.h);
        ASSERT_TRUE(image) << c.h;
        const auto b = inkBounds(rendered(*image, c.w, c.h));
        EXPECT_NEAR(b[3] - b[1] + 1, c.capHeight, 1.01) << c.h;
        // Centred: the middle of the ink is the middle of the frame, within a pixel or two.
        EXPECT_NEAR((b[0] + b[2]) / 2.0, c.w / 2.0, 2 + c.h / 540.0) << c.h;
    }
    // The hit counter is shared by all callers, so only its change counts. One hit for two calls
    // means the first one missed, which needs a combination not resolved before: bold italic at
    // 31.5 is used nowhere else in these tests.
    const int64_t before = TextRenderService::fontCacheHits();
    const QFont a =
        TextRenderService::resolveFont(QStringLiteral("DejaVu Sans"), FontWeight::bold, true, 31.5);
    const QFont b =
        TextRenderService::resolveFont(QStringLiteral("DejaVu Sans"), FontWeight::bold, true, 31.5);
    EXPECT_EQ(TextRenderService::fontCacheHits(), before + 1);
    EXPECT_EQ(a, b);
    EXPECT_DOUBLE_EQ(a.pointSizeF(), 31.5);
    EXPECT_TRUE(a.italic());
    EXPECT_EQ(a.weight(), QFont::Bold);
    // A family that is not installed: the system font at the same size and weight.
    const QFont fallback =
        TextRenderService::resolveFont(QStringLiteral("No Such Family"), FontWeight::light, false, 20);
    EXPECT_DOUBLE_EQ(fallback.pointSizeF(), 20);
    EXPECT_EQ(fallback.weight(), QFont::Light);
}

TEST(TextRenderService, WhatYieldsNoPicture) {
    struct Case {
        const char* what;
        double opacity, scale, w, h;
        bool drawn;
    };
    // The first row is the baseline, and the others show which value stops the drawing. The cutoff
    // for opacity lies above zero, between 0.0005 and 0.002, so a nearly transparent overlay is
    // skipped as well.
    const Case cases[] = {
        {"visible", 1, 1, 320, 180, true},
        {"opacity 0.002", 0.002, 1, 320, 180, true},
        {"opacity 0.0005", 0.0005, 1, 320, 180, false},
        {"opacity 0", 0, 1, 320, 180, false},
        {"scale 0", 1, 0, 320, 180, false},
        {"width below a pixel", 1, 1, 0.9, 1080, false},
    };
    for (const Case& c : cases) {
        TextOverlay o = overlay();
        o.opacity = c.opacity;
        o.scale = c.scale;
        EXPECT_EQ(TextRenderService::renderTextImage(o, 11, c.w, c.h).has_value(), c.drawn) << c.what;
    }
    // Entirely outside the frame.
    TextOverlay away = overlay();
    // Positions are fractions of the frame, which puts the centre at 40 × 320 = 12800 pixels. Such
    // an overlay gives no picture at all, not an empty one.
    away.positionX = 40;
    EXPECT_FALSE(TextRenderService::renderTextImage(away, 11, 320, 180));
}

TEST(TextRenderService, LayoutFigures) {
    const int W = 640, H = 360;
    // When nothing is drawn this returns the same -1 bounds as a picture without ink, so a missing
    // picture shows up as a failed comparison instead of a read of an empty optional.
    const auto ink = [&](const TextOverlay& o, double t = 11) {
        const auto image = TextRenderService::renderTextImage(o, t, W, H);
        return image ? inkBounds(rendered(*image, W, H)) : std::array<int, 4>{-1, -1, -1, -1};
    };
    // positionY 0.1: the box centre 10 % of the height below the top.
    TextOverlay high = overlay(QStringLiteral("H"));
    high.positionY = 0.1;
    const auto hb = ink(high);
    EXPECT_NEAR((hb[1] + hb[3]) / 2.0, 0.1 * H, 3);
    // Typewriter: the box is sized for the characters shown, so two letters sit centred.
    TextOverlay typed = overlay(QStringLiteral("WWWWW"));
    typed.entranceAnimation = TextAnimation::typewriter;
    typed.entranceDuration = 1;
    // This solves 1 - (1 - p)³ = 0.5 for p, about 0.206 of the one-second entrance. Then 0.5 × 5 =
    // 2.5 letters are cut to 2.
    const auto two = ink(typed, 10 + (1 - std::cbrt(0.5))); // e = 0.5: two of five
    const auto all = ink(typed, 12);
    // The letters are all W, so each has the same advance and two of five take 2/5 of the full
    // width. Mixed letters would break this proportion.
    EXPECT_NEAR(two[2] - two[0], (all[2] - all[0]) * 2 / 5.0, 4);
    EXPECT_NEAR((two[0] + two[2]) / 2.0, W / 2.0, 3);
    // A box width of 0.25 wraps words onto several lines; rotation 90 stands a wide line up.
    TextOverlay wide = overlay(QStringLiteral("many small words"));
    const auto oneLine = ink(wide);
    // The box width is a fraction of the frame: 0.1 × 640 = 64 pixels, too narrow for the phrase
    // on one line. More than twice the single line's ink height shows that it wrapped.
    wide.textBoxWidth = 0.1;
    const auto wrapped = ink(wide);
    EXPECT_GT(wrapped[3] - wrapped[1], 2 * (oneLine[3] - oneLine[1])) << oneLine[1] << " " << oneLine[3];
    EXPECT_LT(wrapped[2] - wrapped[0], 0.1 * W + 1);
    TextOverlay turned = overlay(QStringLiteral("many small words"));
    turned.rotation = 90;
    const auto tb = ink(turned);
    EXPECT_GT(tb[3] - tb[1], tb[2] - tb[0]);
    // A quarter turn swaps the extents, so the height of the turned ink has to match the width of
    // the unturned line.
    EXPECT_NEAR(tb[3] - tb[1], oneLine[2] - oneLine[0], 3);
    // The background box fades with the animation only: half transparent at opacity 0.3.
    TextOverlay boxed = overlay(QStringLiteral("H"));
    boxed.backgroundColor = TextBackgroundStyle::solid;
    boxed.opacity = 0.3;
    const auto image = TextRenderService::renderTextImage(boxed, 11, W, H);
    ASSERT_TRUE(image);
    const QImage f = rendered(*image, W, H);
    // The box's alpha is about 0.5, right at the threshold of inkBounds, so it needs its own scan
    // at 0.2. Had the overlay's opacity reached the box too, its alpha would be 0.5 × 0.3 = 0.15
    // and this scan would miss it.
    const auto box = [&] {
        std::array<int, 4> b{W, H, -1, -1};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (reinterpret_cast<const float*>(f.constScanLine(y))[4 * x + 3] > 0.2f)
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        return b;
    }();
    // The sample is taken one pixel in from the corner, since the outermost pixels may be only
    // partly covered by the box.
    EXPECT_NEAR(reinterpret_cast<const float*>(f.constScanLine(box[1] + 1))[4 * (box[0] + 1) + 3], 0.5, 0.01);
    // 8 × s pixels of padding on each side of the text frame (s = 1/3 here).
    const auto glyph = ink(overlay(QStringLiteral("H")));
    // At 360 high the padding is 8 × 360 / 1080 = 2.67 pixels, less one for rounding to whole
    // pixels. Only a lower limit is possible: the H has some empty space of its own before its
    // ink.
    EXPECT_GT(glyph[0] - box[0], 8 / 3.0 - 1);
}

TEST(TextRenderService, VisibilityStackingAndTheImageCache) {
    TextRenderService::clearCache();
    TextImageStore& cache = TextRenderService::imageCache();
    // The counters belong to a cache shared by the whole process, so the checks below use
    // differences from these starting values.
    const int64_t misses = cache.misses(), hits = cache.hits();
    TextOverlay o = overlay(QStringLiteral("Title"), 2, 3);
    struct Case {
        double t;
        bool drawn;
    };
    // The overlay covers 2 up to but not including 5. The two times inside give one miss and then
    // one hit, and the two outside must not reach the cache, or the counts below would be off.
    for (const Case& c : {Case{2, true}, {4.999, true}, {5, false}, {1.999, false}})
        EXPECT_EQ(TextRenderService::renderOverlays({o}, c.t, 320, 180).has_value(), c.drawn) << c.t;
    // Drawn once, then reused.
    EXPECT_EQ(cache.misses() - misses, 1);
    EXPECT_EQ(cache.hits() - hits, 1);
    // A new position is redrawn; a new start alone reuses the picture; a rebuild empties it.
    o.positionX = 0.3;
    TextRenderService::renderOverlays({o}, 3, 320, 180);
    EXPECT_EQ(cache.misses() - misses, 2);
    // Time 3 still lies inside the moved range of 2.5 to 5.5, so the overlay is drawn. The start
    // isn't part of what decides whether the stored picture still fits.
    o.timelineStart = 2.5;
    TextRenderService::renderOverlays({o}, 3, 320, 180);
    EXPECT_EQ(cache.hits() - hits, 2);
    // Emptying the cache leaves the counters running: the redraw that follows is the third miss
    // since the start of the test.
    static_cast<TextImageCache&>(cache).removeAllObjects();
    EXPECT_EQ(cache.count(), 0);
    TextRenderService::renderOverlays({o}, 3, 320, 180);
    EXPECT_EQ(cache.misses() - misses, 3);
    // Another render size replaces the entry.
    TextRenderService::renderOverlays({o}, 3, 640, 360);
    EXPECT_EQ(cache.misses() - misses, 4);
    EXPECT_EQ(cache.count(), 1);
    // Entrance and exit windows and captions are drawn afresh; hidden overlays never.
    TextOverlay animated = overlay(QStringLiteral("Fade"), 0, 3);
    animated.entranceAnimation = TextAnimation::fade;
    animated.entranceDuration = 0.5;
    animated.exitAnimation = TextAnimation::fade;
    animated.exitDuration = 0.5;
    const int64_t before = cache.misses() + cache.hits();
    // With half a second at each end, the windows are 0 to 0.5 and 2.5 to 3, and these four times
    // fall inside them. Storing such frames would be useless, as each moment has its own opacity.
    for (const double t : {0.1, 0.4, 2.6, 2.9})
        TextRenderService::renderOverlays({animated}, t, 320, 180);
    EXPECT_EQ(cache.misses() + cache.hits(), before);
    // At exactly 0.5 the entrance is over, so this frame counts as static and goes through the
    // cache for one lookup, hit or miss.
    TextRenderService::renderOverlays({animated}, 0.5, 320, 180);
    EXPECT_EQ(cache.misses() + cache.hits(), before + 1);
    TextOverlay hidden = o;
    hidden.isHidden = true;
    EXPECT_FALSE(TextRenderService::renderOverlays({hidden}, 3, 320, 180));
    TextOverlay faint = overlay(QStringLiteral("x"), 0, 3);
    faint.opacity = 0;
    // An overlay that yields no picture must leave no entry behind either, so the count stays as
    // it was.
    const int count = cache.count();
    EXPECT_FALSE(TextRenderService::renderOverlays({faint}, 1, 320, 180));
    EXPECT_EQ(cache.count(), count);
    // Later overlays lie on top.
    TextOverlay red = overlay(QStringLiteral("█"), 0, 3), green = red;
    // Green starts as a copy of red, id included. Fresh ids keep the two apart in the cache, where
    // a new picture for the same overlay replaces the old one.
    red.id = makeUuid();
    green.id = makeUuid();
    red.colorGreen = red.colorBlue = 0;
    green.colorRed = green.colorBlue = 0;
    const auto stacked = TextRenderService::renderOverlays({red, green}, 1, 320, 180);
    ASSERT_TRUE(stacked);
    const QImage f = rendered(*stacked, 320, 180);
    // Four floats per pixel lead to pixel (160, 90), the middle of the frame, where both blocks
    // overlap. Green high and red low there proves that the later overlay covers the earlier one.
    const float* centre = reinterpret_cast<const float*>(f.constScanLine(90)) + 4 * 160;
    EXPECT_GT(centre[1], 0.9f);
    EXPECT_LT(centre[0], 0.1f);
    TextRenderService::clearCache();
}

TEST(TextRenderService, CaptionActiveWord) {
    std::vector<WordTiming> words{WordTiming(QStringLiteral("one"), 0, 0.4, 0.9f),
                                  WordTiming(QStringLiteral("two"), 0.5, 0.4, 0.9f)};
    struct Case {
        double t;
        int active;
    };
    // Word times count from the overlay's start. At 0.45 the first word has ended (0 + 0.4) but
    // stays active until the next one starts at 0.5. Before the first word the index is -1, and
    // the last word stays active without end.
    for (const Case& c : {Case{10.45, 0}, {10.5, 1}, {9.99, -1}, {20, 1}})
        EXPECT_EQ(TextRenderService::activeWordIndex(words, c.t - 10), c.active) << c.t;
}

TEST(TextRenderService, CaptionStyles) {
    TextOverlay o = overlay(QStringLiteral("unused"), 10, 4);
    // The words differ on purpose: the second has a low last value, 0.3, which gives it the unsure
    // colour, and the third has a duration of zero, which must not be divided by.
    o.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("one"), 0, 0.4, 0.9f),
                                            WordTiming(QStringLiteral("two"), 0.5, 0.4, 0.3f),
                                            WordTiming(QStringLiteral("three"), 1, 0, 0.9f)};
    const QColor white = QColor::fromRgbF(1, 1, 1, 1), unsure = QColor::fromRgbF(1, 0.6f, 0.2f, 1),
                 yellow = QColor::fromRgbF(1, 0.84f, 0, 1), clear = QColor::fromRgbF(0, 0, 0, 0);
    using S = CaptionHighlightStyle;
    struct Case {
        const char* what;
        std::optional<S> style;
        double lt;
        std::vector<CaptionWordStyle> want;
    };
    const double z = 48;
    // With z = 48, karaoke gives 55.2. Both moving bounce rows are 0.1 s into a word of 0.4 s, so
    // the size is 48 × (1 + 0.15 × sin(π/4)), about 53.1. Pop starts at 1.3 × 48 = 62.4 with alpha
    // 0 and is back to 48 within 0.03 s. The active colour replaces the unsure one, except in the
    // style none, where word two stays orange while active.
    const Case cases[] = {
        {"absent is none", std::nullopt, 0.6, {{white, z}, {unsure, z}, {white, z}}},
        {"highlight", S::highlight, 0.6, {{white, z}, {yellow, z}, {white, z}}},
        {"karaoke", S::karaoke, 0.1, {{yellow, 1.15 * z}, {unsure, z}, {white, z}}},
        {"underline", S::underline, 0.1, {{yellow, z, true}, {unsure, z}, {white, z}}},
        {"bounce at a quarter",
         S::bounce,
         0.1,
         {{yellow, z * (1 + 0.15 * std::sin(M_PI / 4))}, {unsure, z}, {white, z}}},
        {"bounce past its duration",
         S::bounce,
         0.6 - 0.5 + 0.5,
         {{white, z}, {yellow, z * (1 + 0.15 * std::sin(M_PI * 0.6 / 0.4 - M_PI * 0.5 / 0.4))}, {white, z}}},
        {"bounce of a zero duration", S::bounce, 1.2, {{white, z}, {unsure, z}, {yellow, z}}},
        {"pop before any word",
         S::pop,
         -0.1,
         {{clear, z, false, false}, {clear, z, false, false}, {clear, z, false, false}}},
        {"pop 0.03 s in", S::pop, 0.53, {{white, z}, {yellow, z}, {clear, z, false, false}}},
        {"pop at its start",
         S::pop,
         0.5,
         {{white, z}, {QColor::fromRgbF(1, 0.84f, 0, 0), 1.3 * z}, {clear, z, false, false}}},
    };
    for (const Case& c : cases) {
        o.captionHighlightStyle = c.style;
        const auto got = TextRenderService::captionWordStyles(o, c.lt, 1, z);
        // This has to stop the test on a mismatch, because the loop indexes both lists by the same
        // i. Words that pop has not reached yet are still listed, marked as not visible, so the
        // count stays three.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const QColor g = got[i].color, w = c.want[i].color;
            EXPECT_NEAR(g.redF(), w.redF(), 0.005) << c.what << " word " << i;
            EXPECT_NEAR(g.greenF(), w.greenF(), 0.005) << c.what << " word " << i;
            EXPECT_NEAR(g.blueF(), w.blueF(), 0.005) << c.what << " word " << i;
            EXPECT_NEAR(g.alphaF(), w.alphaF(), 0.005) << c.what << " word " << i;
            EXPECT_NEAR(got[i].fontSize, c.want[i].fontSize, 1e-9) << c.what << " word " << i;
            EXPECT_EQ(got[i].underline, c.want[i].underline) << c.what << " word " << i;
            EXPECT_EQ(got[i].visible, c.want[i].visible) << c.what << " word " << i;
        }
    }
    // Drawn: the karaoke word shows in the highlight colour; an empty list draws plain text.
    o.captionHighlightStyle = S::karaoke;
    // The time comes last here and is timeline time, unlike captionWordStyles, which takes seconds
    // from the overlay's start. 10.1 is 0.1 s in, during the first word.
    const auto image = TextRenderService::renderCaptionImage(o, 640, 360, 10.1);
    ASSERT_TRUE(image);
    const QImage f = rendered(*image, 640, 360);
    int yellowPixels = 0;
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x) {
            const float* p = reinterpret_cast<const float*>(f.constScanLine(y)) + 4 * x;
            // The green range of 0.75 to 0.9 holds the highlight's 0.84 and keeps out white (1)
            // and the unsure orange (0.6). The channels are premultiplied, so only nearly opaque
            // pixels can be compared with the plain colour.
            if (p[3] > 0.9f && p[0] > 0.9f && p[1] > 0.75f && p[1] < 0.9f && p[2] < 0.1f) ++yellowPixels;
        }
    EXPECT_GT(yellowPixels, 20);
    TextOverlay plain = overlay(QStringLiteral("plain"), 10, 4);
    // The list is present but empty, which differs from an absent one and must still give a
    // picture, drawn from the overlay's text.
    plain.wordTimings = std::vector<WordTiming>{};
    EXPECT_TRUE(TextRenderService::renderCaptionImage(plain, 640, 360, 11));
}

TEST(TextRenderService, LetterSpacingWidensTheLine) {
    // 20 at 1080 is 10 pixels at 540 after each of the 10 characters but the last one's gap.
    TextOverlay o = overlay(QStringLiteral("Spaced out"));
    // Right minus left is one less than the number of columns, which cancels out when two widths
    // are subtracted. Ten characters have nine inner gaps of 10 pixels, hence 90.
    const auto width = [](const TextOverlay& x) {
        const auto b = inkBounds(rendered(*TextRenderService::renderTextImage(x, 11, 960, 540), 960, 540));
        return b[2] - b[0];
    };
    const int plain = width(o);
    o.letterSpacing = 20;
    EXPECT_NEAR(width(o) - plain, 90, 3);
}

TEST(TextRenderService, DrawsFromSeveralThreadsAtOnce) {
    // Render threads draw overlays concurrently, sharing the font and image caches.
    TextOverlay still = overlay(QStringLiteral("Shared title"), 0, 10);
    TextOverlay caption = overlay(QStringLiteral("unused"), 0, 10);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("a"), 0, 0.5, 0.9f),
                                                  WordTiming(QStringLiteral("b"), 0.5, 0.5, 0.9f)};
    // Bounce changes the word's size with time, so the threads ask for different fonts at once,
    // while the still title has them compete for one cached picture.
    caption.captionHighlightStyle = CaptionHighlightStyle::bounce;
    std::atomic<int> drawn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // The times run from 0 to 2.3 in steps of 0.1 without overlap between threads, all
            // inside the overlays' ten seconds, so each of the 4 × 6 = 24 renders has to draw
            // something.
            for (int k = 0; k < 6; ++k)
                if (TextRenderService::renderOverlays({still, caption}, 0.1 * (i * 6 + k), 320, 180)) ++drawn;
        });
    // Joining first makes the count final and ends the use of the caches before they are cleared.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(drawn.load(), 24);
    TextRenderService::clearCache();
}

TEST(TextRenderService, TheShadowFadesWithTheText) {
    // A 1080p title with its shadow 150 pixels below the glyphs, so the shadow stands alone: at
    // the text's full alpha the shadow is black at 0.6, and at an opacity of 0.05 (a fade's first
    // frames) at most 0.05 of that, never a dark word under text that is not there yet.
    TextOverlay o = overlay(QStringLiteral("Shadow"), 0, 10);
    o.fontSize = 120;
    o.hasShadow = true;
    o.shadowRadius = 2;
    o.shadowOffsetX = 0;
    o.shadowOffsetY = 150;
    // Returns the highest alpha in the rows from up to but not including to. The maximum is used
    // because the blur thins the edges of the strokes, and only their core reaches the full
    // strength.
    const auto strongestShadow = [&](const TextOverlay& x, int from, int to) {
        const QImage f = rendered(*TextRenderService::renderTextImage(x, 1, 1920, 1080), 1920, 1080);
        float most = 0;
        for (int y = from; y < to; ++y) {
            const float* p = reinterpret_cast<const float*>(f.constScanLine(y));
            for (int x = 0; x < f.width(); ++x)
                most = std::max(most, p[4 * x + 3]);
        }
        return most;
    };
    // The glyphs are measured without a shadow, since with one the lowest ink row would belong to
    // the shadow.
    TextOverlay plain = o;
    plain.hasShadow = false;
    const auto ink = inkBounds(rendered(*TextRenderService::renderTextImage(plain, 1, 1920, 1080), 1920, 1080));
    ASSERT_GE(ink[3], 0);
    // The band starts 10 rows below the last glyph row, clear of the text, and is cut at 1080 so
    // that no row outside the picture is read.
    const int from = ink[3] + 10, to = std::min(1080, ink[3] + 200);
    EXPECT_NEAR(strongestShadow(o, from, to), 0.6, 0.02);
    // The upper limit for 0.05 is 0.6 × 0.05 = 0.03, and the lower one is 0.027. The lower one
    // matters too: opacity applied twice would give 0.15 instead of 0.3 at 0.5, and a missing
    // shadow would give 0.
    for (const double faint : {0.05, 0.5}) {
        TextOverlay f = o;
        f.opacity = faint;
        EXPECT_LE(strongestShadow(f, from, to), 0.6 * faint + 1e-6) << faint;
        EXPECT_GT(strongestShadow(f, from, to), 0.6 * faint * 0.9) << faint;
    }
}
