// The arithmetic of clips on the lanes, with the worked figures of their look and their editors:
// drawn widths, the audio strip, volume texts, filmstrip tiles, beat ticks at speeds and on a ramp,
// the trim bounds (whose commit must land where the preview showed the edge, at any speed), and
// the keyframe editors' geometry, grouping and axis lock.
#include "core/timeline/TimelineTestSupport.h"

#include "timeline/lanes/ClipGeometry.h"

namespace cutova::testing {
namespace {

TEST(ClipGeometry, DrawnWidthFollowsATrimAndKeepsFourPixels) {
    const Clip clip = clipSpan(0, 2); // 200 px at zoom 1
    struct Case {
        std::optional<ClipTrimEdge> edge;
        double delta, zoom, display, drawn;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 0, 1, 200, 200},
                                           {ClipTrimEdge::leading, 50, 1, 150, 150},
                                           {ClipTrimEdge::leading, -30, 1, 230, 230},
                                           {ClipTrimEdge::trailing, 50, 1, 250, 250},
                                           {ClipTrimEdge::trailing, -198, 1, 2, 4},
                                           {std::nullopt, 0, 0.01, 20, 20}}) { // zoom counts as 0.1
        EXPECT_DOUBLE_EQ(displayWidth(clip, c.zoom, c.edge, c.delta), c.display);
        EXPECT_DOUBLE_EQ(drawnWidth(displayWidth(clip, c.zoom, c.edge, c.delta)), c.drawn);
    }
    EXPECT_DOUBLE_EQ(drawnWidth(displayWidth(clipSpan(0, 0.01), 1, std::nullopt, 0)), 4);
}

TEST(ClipGeometry, AudioStripHeightAndVolumeTexts) {
    for (auto [lane, strip] : std::vector<std::pair<double, double>>{{60, 18}, {30, 14}, {200, 40}, {100, 30}})
        EXPECT_DOUBLE_EQ(audioStripHeight(lane), strip) << lane;
    for (auto [volume, text] : std::vector<std::pair<double, const char*>>{
             {0, "-∞ dB"}, {0.0009, "-∞ dB"}, {0.5, "-6.0 dB"}, {1, "+0.0 dB"}, {2, "+6.0 dB"}})
        EXPECT_EQ(volumeText(volume), QString::fromUtf8(text)) << volume;
    EXPECT_EQ(speedText(1.5), QStringLiteral("1.50x"));
}

TEST(ClipGeometry, FilmstripTiles) {
    auto indexes = [](const std::vector<FilmstripTile>& tiles) {
        std::vector<int> out;
        for (const FilmstripTile& t : tiles)
            out.push_back(t.index);
        return out;
    };
    struct Case {
        const char* name;
        Clip clip;
        int count;
        double tileWidth, width, clipX;
        std::vector<int> indexes;
        double lastX, lastWidth;
    };
    Clip ramp = clipSpan(0, 10);
    // Slow for its first 4 media seconds (0.5x: 8 timeline seconds), then at 2x.
    ramp.speedKeyframes = {SpeedKeyframe(0, 0.5, EasingMode::linear), SpeedKeyframe(4, 0.5, EasingMode::linear),
                           SpeedKeyframe(4.0001, 2, EasingMode::linear), SpeedKeyframe(10, 2, EasingMode::linear)};
    const Case cases[] = {
        {"one thumbnail per 2 s, a tile per second", clipSpan(0, 10), 5, 100, 1000, 0,
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, 900, 100},
        {"zoomed in twice as far: twice the tiles in the same place", clipSpan(0, 10), 5, 100, 2000, 0,
         {0, 0, 0, 1, 1, 1, 1, 2, 2, 2}, 900, 100},
        {"the last tile cut at the clip's end", clipSpan(0, 9.5), 5, 100, 950, 0,
         {0, 1, 1, 2, 2, 3, 3, 4, 4, 4}, 900, 50},
        {"speed 2: each second plays two", clipSpan(0, 5, 2), 5, 100, 500, 0, {0, 1, 2, 3, 4}, 400, 100},
        {"a long clip draws only the tiles within 200 px of the view", clipSpan(0, 100), 50, 100, 10000, -3000,
         {14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19}, 3900, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = filmstripTiles(c.clip, c.count, c.tileWidth, c.width, c.clipX, 0, 800);
        EXPECT_EQ(indexes(tiles), c.indexes);
        ASSERT_FALSE(tiles.empty());
        EXPECT_DOUBLE_EQ(tiles.back().x, c.lastX);
        EXPECT_DOUBLE_EQ(tiles.back().width, c.lastWidth);
    }
    // On the ramp (11 timeline seconds and a sliver), whose thumbnails are picked through its speed
    // curve at each eleventh of it, a tile per thumbnail shows each once, in order: none twice,
    // none skipped.
    const double rampWidth = ramp.timelineDuration() * 100;
    ASSERT_NEAR(rampWidth, 1100, 1);
    auto rampTiles = filmstripTiles(ramp, 11, 100, rampWidth, 0, 0, 1200);
    ASSERT_GE(rampTiles.size(), 11u);
    rampTiles.resize(11);
    EXPECT_EQ(indexes(rampTiles), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Nothing on a clip of 1 px, without thumbnails, or more than 200 px right of the view.
    EXPECT_TRUE(filmstripTiles(clipSpan(0, 10), 5, 100, 1, 0, 0, 800).empty());
    EXPECT_TRUE(filmstripTiles(clipSpan(0, 10), 0, 100, 1000, 0, 0, 800).empty());
    EXPECT_TRUE(filmstripTiles(clipSpan(0, 10), 5, 100, 1000, 1001, 0, 800).empty());
}

TEST(ClipGeometry, BeatTicksFollowTheSpeed) {
    auto xs = [](const Clip& clip, double width = 10000) {
        std::vector<double> out;
        for (const BeatTick& t : beatTicks(clip, 1, width))
            out.push_back(t.x);
        return out;
    };
    Clip clip = clipSpan(3, 7); // media 0 ... 4
    clip.mediaStart = 1;        // plays media 1 ... 5
    clip.beatMarkers = {BeatMarker(1, BeatStrength::strong), BeatMarker(2, BeatStrength::weak),
                        BeatMarker(3, BeatStrength::strong), BeatMarker(5, BeatStrength::weak),
                        BeatMarker(0.5, BeatStrength::strong)};
    EXPECT_EQ(xs(clip), (std::vector<double>{0, 100, 200})); // the out point and before the in point: none
    EXPECT_EQ(beatTicks(clip, 1, 1000)[1].strength, BeatStrength::weak);
    clip.speed = 2;
    EXPECT_EQ(xs(clip), (std::vector<double>{0, 50, 100}));
    EXPECT_EQ(xs(clip, 60), (std::vector<double>{0, 50})); // beyond the drawn width: dropped
    // A linear ramp from 1x at the in point to 2x four media seconds on: offset 4 ln(1 + m / 4).
    clip.speed = 1;
    clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(4, 2, EasingMode::linear)};
    const auto ramp = xs(clip);
    ASSERT_EQ(ramp.size(), 3u);
    EXPECT_NEAR(ramp[1], 100 * 4 * std::log(1.25), 1e-6);
    EXPECT_NEAR(ramp[2], 100 * 4 * std::log(1.5), 1e-6);
}

TEST(ClipGeometry, KeyframeEditorGeometry) {
    for (auto [v, y] : std::vector<std::pair<double, double>>{{2, 0}, {1, 20}, {0.5, 30}, {0, 40}}) {
        EXPECT_DOUBLE_EQ(volumeY(v, 40), y);
        EXPECT_DOUBLE_EQ(volumeAtY(y, 40), v);
    }
    for (auto [s, y] : std::vector<std::pair<double, double>>{{4, 0}, {2, 10}, {1, 20}, {0.5, 30}, {0.25, 40}, {8, 0}}) {
        EXPECT_NEAR(speedY(s, 40), y, 1e-9) << s;
        if (s <= 4) { EXPECT_NEAR(speedAtY(y, 40), s, 1e-9); }
    }
    EXPECT_NEAR(speedAtY(-10, 40), 8, 1e-9); // not limited by the overlay; the engine limits it
    for (auto [w, volume, speed] : std::vector<std::tuple<double, double, double>>{
             {80, 22.4, 16}, {128, 17.5, 12.5}, {160, 14, 10}, {320, 14, 10}, {0.5, 22.4, 16}}) {
        EXPECT_NEAR(volumeNodeHitRadius(w), volume, 1e-9) << w;
        EXPECT_NEAR(speedNodeHitRadius(w), speed, 1e-9) << w;
    }
    // An Ease In segment from 0.5x to 2x passes 0.6875x at half its duration.
    std::vector<SpeedKeyframe> keys{SpeedKeyframe(0, 0.5, EasingMode::easeIn), SpeedKeyframe(10, 2, EasingMode::linear)};
    const auto points = keyframeCurve(keys, 10, 160, [](const SpeedKeyframe& k) { return k.speed; },
                                      [](double s) { return speedY(s, 40); });
    ASSERT_EQ(points.size(), 17u);
    EXPECT_DOUBLE_EQ(points[8].first, 80);
    EXPECT_NEAR(points[8].second, speedY(0.6875, 40), 1e-9);
    EXPECT_NEAR(points[8].second / 40, 0.635, 0.001);
    EXPECT_DOUBLE_EQ(points.back().first, 160);
}

TEST(ClipGeometry, DiamondsGroupWithinAThirtiethAndAxisLock) {
    Clip clip = clipSpan(0, 10);
    Effect blur(EffectType::gaussianBlur);
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(0, 1, EasingMode::linear),
                                                PropertyKeyframe(0.03, 2, EasingMode::linear),
                                                PropertyKeyframe(0.06, 3, EasingMode::linear)};
    blur.keyframes[QStringLiteral("amount")] = {PropertyKeyframe(2.02, 1, EasingMode::linear)};
    blur.keyframes[QStringLiteral("radius")].push_back(PropertyKeyframe(2.0, 1, EasingMode::linear));
    clip.effects = {blur};
    const auto flat = flatKeyframes(clip);
    ASSERT_EQ(flat.size(), 5u);
    std::vector<double> shown;
    for (std::size_t i : diamondGroups(flat))
        shown.push_back(flat[i].keyframe.time);
    // "amount" (2.02) comes first in the map's order and stands for 2.0 too; 0.03 joins 0.
    EXPECT_EQ(shown, (std::vector<double>{2.02, 0, 0.06}));
    // The pick zone: 8 px either side of a keyframe, the nearest winning.
    EXPECT_EQ(propertyKeyframeAt(flat, 10, 4.0, 100), std::optional<std::size_t>(3)); // 0.06 s, 3.4 px away
    EXPECT_FALSE(propertyKeyframeAt(flat, 10, 30, 100).has_value());
    EXPECT_FALSE(propertyKeyframeAt(flat, 0, 0, 100).has_value());
    for (auto [dx, dy, axis] : std::vector<std::tuple<double, double, DragAxis>>{
             {10, 3, DragAxis::time}, {3, 10, DragAxis::value}, {5, -5, DragAxis::time}})
        EXPECT_EQ(lockedAxis(dx, dy), axis) << dx << " " << dy;
}

// A clip of media 2 ... 6 (of a 10-s file) at timeline 3 on a track with a clip ending at 2.5 and
// (when `neighbour`) one starting at 7.5.
struct TrimCase {
    const char* name;
    ClipTrimEdge edge;
    double travel;
    std::vector<double> expected; // at speed 1, 2, 0.5 and on the ramp (nan: not checked)
    bool magnet = false;
    bool image = false;
    double start = 3;
};

TEST_F(EngineTest, TrimBoundsAndCommitAgreeAtEverySpeed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<TrimCase> cases{
        {"media start", ClipTrimEdge::leading, -1000, {-50, -50, -50, -50}},
        {"media start, magnet", ClipTrimEdge::leading, -1000, {-200, -100, -300, nan}, true},
        {"media end", ClipTrimEdge::trailing, 1000, {50, 200, -350, nan}}, // neighbour at 7.5; at 0.5x it overlaps: bounds cross
        {"media end, magnet", ClipTrimEdge::trailing, 1000, {400, 200, 800, nan}, true},
        {"0.1 s floor, leading", ClipTrimEdge::leading, 1000, {390, 195, 780, nan}},
        {"0.1 s floor, trailing", ClipTrimEdge::trailing, -1000, {-390, -195, -780, nan}},
        {"start 0", ClipTrimEdge::leading, -100, {0, 0, 0, 0}, true, false, 0},
        {"image leading", ClipTrimEdge::leading, -1000, {-300, -300, -300, -300}, true, true},
        {"image trailing", ClipTrimEdge::trailing, 1000, {1000, 1000, 1000, 1000}, true, true},
        {"inside", ClipTrimEdge::leading, 37, {37, 37, 37, 37}},
        {"inside, trailing", ClipTrimEdge::trailing, -61, {-61, -61, nan, -61}}, // 0.5x: overlaps its neighbour
    };
    for (const TrimCase& c : cases)
        for (int variant = 0; variant < 4; ++variant) {
            SCOPED_TRACE(std::string(c.name) + " variant " + std::to_string(variant));
            Clip clip(media(c.image ? MediaType::image : MediaType::video, 10), c.start);
            clip.mediaStart = c.image ? 0 : 2;
            clip.mediaDuration = 4;
            if (variant == 1) clip.speed = 2;
            if (variant == 2) clip.speed = 0.5;
            if (variant == 3)
                clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::easeIn), SpeedKeyframe(4, 2, EasingMode::linear)};
            std::vector<Clip> clips{clipSpan(0, 2.5), clip};
            if (!c.magnet) clips.push_back(clipSpan(7.5, 9));
            open(projectWith({trackOf("V2", TrackType::video, {clipSpan(20, 21)}), trackOf("V1", TrackType::video, clips)}));
            app().isMagnetEnabled = c.magnet;
            const Clip& placed = current().timeline.videoTracks[1].clips[1];
            const TrimLimits limits = engine().trimLimits(placed.id);
            const TrimBounds bounds = trimBounds(placed, c.edge, 1, limits.before, limits.after, c.magnet);
            const double d = clampTrim(c.travel, bounds);
            if (!std::isnan(c.expected[std::size_t(variant)])) { EXPECT_NEAR(d, c.expected[std::size_t(variant)], 1e-6); }
            // What the lane shows while dragging is what the commit leaves.
            const double shownEdge = (c.edge == ClipTrimEdge::leading ? placed.timelineStart : placed.timelineEnd()) * 100 + d;
            const double otherEdge = (c.edge == ClipTrimEdge::leading ? placed.timelineEnd() : placed.timelineStart) * 100;
            const Uuid id = placed.id;
            engine().trimClip(id, c.edge == ClipTrimEdge::leading ? TimelineViewModel::TrimEdge::leading
                                                                 : TimelineViewModel::TrimEdge::trailing,
                              d, 1);
            const Clip& trimmed = currentClip(id);
            const double committedEdge = (c.edge == ClipTrimEdge::leading ? trimmed.timelineStart : trimmed.timelineEnd()) * 100;
            const double keptEdge = (c.edge == ClipTrimEdge::leading ? trimmed.timelineEnd() : trimmed.timelineStart) * 100;
            EXPECT_NEAR(committedEdge, shownEdge, 1.0);
            EXPECT_NEAR(keptEdge, otherEdge, 1.0);
        }
}

TEST(ClipGeometry, TrimPreviewFrameGoesThroughTheSpeed) {
    Clip clip = clipSpan(3, 5, 2); // media 0 ... 4 at 2x
    clip.mediaStart = 1;
    EXPECT_DOUBLE_EQ(trimPreviewMediaTime(clip, ClipTrimEdge::leading, 50, 1), 1 + 1.0);   // 0.5 s -> 1 media s
    EXPECT_DOUBLE_EQ(trimPreviewMediaTime(clip, ClipTrimEdge::trailing, -50, 1), 1 + 3.0); // out point 5, back 1
}

} // namespace
} // namespace cutova::testing
