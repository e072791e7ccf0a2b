// How builds draw their frames: the compositor's instruction layout, the drawing choice, the
// filter handler on small pictures, render sizes and frame durations, and the export build
// exporting a real project through the export driver.
#include "composition/CompositionExportBuilder.h"
#include "composition/CompositionService.h"
#include "composition/CompositorInstructions.h"
#include "composition/FilterVideoComposition.h"

#include "CompositionTestSupport.h"

#include "image/FitImage.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>

namespace cutova {
namespace {

using test::at600;
using test::clipOf;
using test::range600;

// Builds a normal-blend segment over ticks [start, end), a tick being 1/600 s. range600 takes a
// start and a length, hence end - start. No transform or opaque source size is supplied, so a test
// about pass-through or hidden layers must set both on the entry afterwards.
ClipSegmentEntry segment(int64_t start, int64_t end, int32_t trackID, int64_t order = 0) {
    return {range600(start, end - start), trackID, BlendMode::normal, order, std::nullopt};
}

// The entry holds its length twice, as a range in ticks and as a duration in seconds, and the two
// must agree: ticks 900 to 1500 give a 600-tick range and a duration of 1.0.
TransitionTimeRangeEntry transition(int64_t start, int64_t end, int32_t a, int32_t b) {
    TransitionTimeRangeEntry entry;
    entry.timeRange = range600(start, end - start);
    entry.trackAID = a;
    entry.trackBID = b;
    entry.duration = double(end - start) / 600;
    return entry;
}

// Casting to a reference makes an instruction of another type throw std::bad_cast instead of
// giving a null to check. The result refers into the object p holds, so the instruction list must
// outlive it.
const TransitionCompositionInstruction& cast(const VideoCompositionInstructionPtr& p) {
    return dynamic_cast<const TransitionCompositionInstruction&>(*p);
}

// Keeps the order of layerInfos, which is the drawing order, bottom first. Compare it apart from
// requiredSourceTrackIDs, since the two hold the same tracks but can order them differently.
std::vector<int32_t> layerTracks(const TransitionCompositionInstruction& i) {
    std::vector<int32_t> ids;
    for (const LayerInfo& layer : i.layerInfos)
        ids.push_back(layer.trackID);
    return ids;
}

// Lays out with empty shared lists on an opaque black 1920×1080 canvas, so that segments,
// transitions and the duration alone shape the result. The last argument is the export flag, which
// the tests read back as isExportMode.
std::vector<VideoCompositionInstructionPtr> layout(const MediaTime& duration,
                                                   const VideoTrackBuildResult& video) {
    auto lists = std::make_shared<const InstructionSharedLists>();
    return layoutInstructions(duration, video, lists, QSizeF(1920, 1080), ColorValue{0, 0, 0, 1}, true);
}

// Checks where the time is cut and what each piece draws. The pieces must cover the whole duration
// without holes, so a stretch with no segment still gets an instruction, with an empty track list.
TEST(InstructionLayout, RangesLayersAndTransitions) {
    struct Range {
        int64_t start, end;
        std::vector<int32_t> trackIDs; // the required tracks and the layers, drawing order
        bool transition;
    };
    struct Case {
        const char* name;
        std::vector<ClipSegmentEntry> segments;
        std::vector<TransitionTimeRangeEntry> transitions;
        MediaTime duration;
        std::vector<Range> expected;
    };
    // Cuts fall at the rounded edges of segments and transitions. Segments [0, 1500) and [900,
    // 3600) overlap during the transition, giving cuts at 900 and 1500 and so three ranges. In the
    // middle-tick case 12014/6000 s is tick 1201.4 and the end is tick 1203.6; a probe at the
    // range's own start, 1201, would come before the segment and find nothing. In the one-tick
    // case the segment runs from tick 1.4 to 2.4, which rounds to [1, 2), and the probe at 1
    // misses it.
    const std::vector<Case> cases = {
        {"back to back",
         {segment(0, 2400, 1), segment(2400, 6000, 1)},
         {},
         at600(6000),
         {{0, 2400, {1}, false}, {2400, 6000, {1}, false}}},
        {"a gap",
         {segment(0, 1200, 1), segment(1800, 3000, 1)},
         {},
         at600(3000),
         {{0, 1200, {1}, false}, {1200, 1800, {}, false}, {1800, 3000, {1}, false}}},
        {"a transition between two tracks",
         {segment(0, 1500, 1), segment(900, 3600, 2)},
         {transition(900, 1500, 1, 2)},
         at600(3600),
         {{0, 900, {1}, false}, {900, 1500, {1, 2}, true}, {1500, 3600, {2}, false}}},
        // Edges that round onto 1201 and 1204: the range is probed at 1202, inside the segment.
        {"probe in the middle tick",
         {segment(0, 1201, 1),
          segment(1204, 1800, 1),
          {TimeRange{MediaTime(12014, 6000), MediaTime(22, 6000)}, 2, BlendMode::normal, 1, std::nullopt}},
         {},
         at600(1800),
         {{0, 1201, {1}, false}, {1201, 1204, {2}, false}, {1204, 1800, {1}, false}}},
        // A one-tick range is probed at its start: a segment from 1.4 ticks is not in [1, 2).
        {"one-tick range probed at its start",
         {segment(0, 1, 1),
          {TimeRange{MediaTime(14, 6000), MediaTime(10, 6000)}, 2, BlendMode::normal, 0, std::nullopt}},
         {},
         at600(2),
         {{0, 1, {1}, false}, {1, 2, {}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTrackBuildResult video;
        video.clipSegments = c.segments;
        video.transitionEntries = c.transitions;
        const auto instructions = layout(c.duration, video);
        VideoComposition composition;
        composition.instructions = instructions;
        // The composition's own validation runs as well as the comparison below, since it judges
        // the instructions against the full duration.
        EXPECT_TRUE(composition.validate(c.duration).ok());
        // Must stop the case on a mismatch, because the loop indexes expected with positions taken
        // from instructions.
        ASSERT_EQ(instructions.size(), c.expected.size());
        for (size_t k = 0; k < instructions.size(); ++k) {
            const auto& i = cast(instructions[k]);
            const Range& r = c.expected[k];
            EXPECT_EQ(i.timeRange, range600(r.start, r.end - r.start)) << k;
            EXPECT_EQ(i.requiredSourceTrackIDs, r.trackIDs) << k;
            EXPECT_EQ(layerTracks(i), r.trackIDs) << k;
            // A transition belongs to the range it covers and to no neighbour: with ticks 900 to
            // 1500, the ranges ending at 900 and starting at 1500 carry none.
            EXPECT_EQ(i.transitionEntries.size(), r.transition ? 1u : 0u) << k;
            EXPECT_TRUE(i.isExportMode);
            // Zero stands for no pass-through track. These segments have no opaque source size, so
            // none of them may skip drawing, even where one is alone.
            EXPECT_EQ(i.passthroughTrackID, 0);
        }
    }
}

// Two orders are told apart here. Required tracks keep the order in which segments first name
// them, 7 then 3, while layers are sorted by the segments' order value, 3 then 7. The second
// segment on track 7 adds to neither list.
TEST(InstructionLayout, LayersByOrderAndOneCopyOfTheBuildLists) {
    VideoTrackBuildResult video;
    video.clipSegments = {segment(0, 600, 7, 1), segment(0, 600, 3, 0), segment(0, 600, 7, 1)};
    // The test later compares the addresses of textOverlays in both instructions. Equal addresses
    // show that they refer to one shared object; equal contents would also be true of separate
    // copies.
    auto lists = std::make_shared<InstructionSharedLists>();
    lists->textOverlays.resize(3);
    // The still covers ticks 300 to 400 on track 9, which has no segment. It must neither split
    // [0, 600) nor bring track 9 into the required tracks.
    lists->imageClipEntries.push_back({range600(300, 100), QUrl::fromLocalFile("/x.png"), 9});
    // The duration of 1200 runs past the last segment, so a second instruction covers [600, 1200)
    // with nothing to draw, and it too must hold the shared lists.
    const auto instructions = layoutInstructions(at600(1200), video, lists, QSizeF(10, 10), {}, false);
    ASSERT_EQ(instructions.size(), 2u);
    const auto& first = cast(instructions[0]);
    EXPECT_EQ(layerTracks(first), (std::vector<int32_t>{3, 7})); // order 0 first, one layer per track
    EXPECT_EQ(first.requiredSourceTrackIDs, (std::vector<int32_t>{7, 3}));
    // A still inside a range adds no boundary, and every instruction carries the same lists.
    EXPECT_EQ(&first.textOverlays, &cast(instructions[1]).textOverlays);
    EXPECT_EQ(first.imageClipEntries.size(), 1u);
    EXPECT_EQ(cast(instructions[1]).requiredSourceTrackIDs, std::vector<int32_t>{});
}

// Pass-through means a range can show one track's pictures unchanged, so whatever would alter a
// pixel has to turn it off. Each expectation lists the chosen track for the ranges [0, 600), [600,
// 1200) and [1200, 1800), with 0 where the compositor must draw.
TEST(InstructionLayout, AnOpaqueFullSizeSegmentAlonePassesThrough) {
    // Segments on track 1 [0, 2 s) and track 2 [1, 3 s); 1920×1080 opaque upright sources.
    const auto make = [](QTransform turn, QSizeF size, BlendMode mode) {
        VideoTrackBuildResult video;
        // Both segments have order 0, yet the middle range expects track 2 on top, so the result
        // for equal orders is pinned down here as well.
        video.clipSegments = {segment(0, 1200, 1), segment(600, 1800, 2)};
        for (ClipSegmentEntry& s : video.clipSegments) {
            s.transform = turn;
            s.opaqueSourceSize = size;
            s.blendMode = mode;
        }
        return video;
    };
    // Copies the lists into a new shared object for each layout, so that none, effect and text can
    // be used again unchanged by several expectations.
    const auto passThrough = [](const VideoTrackBuildResult& video, const InstructionSharedLists& lists) {
        std::vector<int32_t> ids;
        for (const auto& i :
             layoutInstructions(at600(1800), video, std::make_shared<InstructionSharedLists>(lists),
                                QSizeF(1920, 1080), {}, true))
            ids.push_back(i->passthroughTrackID);
        return ids;
    };
    const QSizeF hd(1920, 1080);
    InstructionSharedLists none, effect, text;
    // The effect lasts only from tick 1500 to 1600 but costs the whole range [1200, 1800) its
    // pass-through: the choice is made once per instruction, and an effect adds no cut of its own.
    // The two earlier ranges keep theirs.
    effect.effectEntries.push_back({range600(1500, 100), {Effect(EffectType::sepia)}});
    // One overlay in the lists is enough to turn pass-through off in all three ranges, unlike an
    // effect, which counts where its time falls.
    text.textOverlays.resize(1);
    using V = std::vector<int32_t>;
    // Where both show, track 2 covers track 1, which is left out: track 2 is then alone.
    EXPECT_EQ(passThrough(make({}, hd, BlendMode::normal), none), (V{1, 2, 2}));
    EXPECT_EQ(passThrough(make({}, hd, BlendMode::normal), effect), (V{1, 2, 0}));
    EXPECT_EQ(passThrough(make({}, hd, BlendMode::normal), text), (V{0, 0, 0}));
    // The matrix maps (x, y) to (1080 - y, x), a quarter turn. A 1920×1080 picture becomes
    // 1080×1920, which neither fills the canvas nor matches the stored pixels.
    EXPECT_EQ(passThrough(make(QTransform(0, 1, -1, 0, 1080, 0), hd, BlendMode::normal), none), (V{0, 0, 0}));
    // A 1280×720 source does not fill the canvas as it is, so its pictures cannot stand in for
    // finished frames.
    EXPECT_EQ(passThrough(make({}, QSizeF(1280, 720), BlendMode::normal), none), (V{0, 0, 0}));
    EXPECT_EQ(passThrough(make({}, QSizeF(), BlendMode::normal), none), (V{0, 0, 0})); // may be transparent
    // The blend mode counts even in the first and last ranges, where the segment is alone: it then
    // blends with the canvas, so the frame still has to be drawn.
    EXPECT_EQ(passThrough(make({}, hd, BlendMode::multiply), none), (V{0, 0, 0}));
}

// A layer may be dropped only if a layer above it certainly covers the whole canvas with opaque
// pixels. Each case spoils or keeps that certainty for track 3 and checks two separate results:
// which tracks are still drawn, and whether the top one may also pass through untouched.
TEST(InstructionLayout, LayersBeneathAnOpaqueFullSizeLayerAreLeftOut) {
    // Tracks 1, 2 and 3 (orders 0, 1, 2) all over [0, 1 s); track 3 alone over [1, 2 s). Each
    // source is opaque, upright and 1920×1080 unless a case changes the top one (track 3).
    struct Case {
        const char* name;
        // Alters the standard three-track build or its lists before the layout runs, so that a
        // case states just its difference from that build.
        std::function<void(VideoTrackBuildResult&, InstructionSharedLists&)> change;
        std::vector<int32_t> drawn; // required tracks and layers over [0, 1 s), drawing order
        int32_t passThrough;        // over [0, 1 s)
    };
    // Returns a reference into the vector, to the segment on track 3. Adding a segment may move
    // the storage, so the reference must be used at once and not kept across a push_back.
    const auto top = [](VideoTrackBuildResult& v) -> ClipSegmentEntry& { return v.clipSegments[2]; };
    const auto effectOnTop = [](EffectType type) {
        // Takes type by value because the returned function runs after effectOnTop has returned.
        return [type](VideoTrackBuildResult&, InstructionSharedLists& lists) {
            TimeRangeEffectEntry entry;
            entry.timeRange = range600(0, 600);
            entry.effects = {Effect(type)};
            // Ties the effect to the top layer. With the track named, the layout can judge that
            // layer's cover by effect type: brightness leaves its shape and opacity alone, while
            // scale or opacity may let track 2 show.
            entry.trackID = 3;
            lists.effectEntries.push_back(entry);
        };
    };
    // Where track 3 fails to cover the canvas the result is {2, 3} and not {1, 2, 3}: track 2 is
    // itself opaque and full size, so it still hides track 1. The list is {3} with pass-through 0
    // where the top layer hides the others but its pixels must still be changed or drawn over.
    const std::vector<Case> cases = {
        {"an opaque full-size top layer", [](auto&, auto&) {}, {3}, 3},
        {"a colour effect on it", effectOnTop(EffectType::brightness), {3}, 0},
        {"an effect that moves it", effectOnTop(EffectType::scale), {2, 3}, 0},
        {"an effect that can make it transparent", effectOnTop(EffectType::opacity), {2, 3}, 0},
        {"an effect on a hidden layer", [](auto&, InstructionSharedLists& lists) {
             // This effect sits on a layer that track 3 hides. Since that layer is not drawn at
             // all, its effect must not cost track 3 its pass-through.
             lists.effectEntries.push_back({range600(0, 600), {Effect(EffectType::scale)}, 0, 1, {}, 1});
         }, {3}, 3},
        {"text over it", [](auto&, InstructionSharedLists& lists) { lists.textOverlays.resize(1); }, {3}, 0},
        {"a top layer that may be transparent",
         [&](VideoTrackBuildResult& v, auto&) { top(v).opaqueSourceSize = QSizeF(); }, {2, 3}, 0},
        {"a smaller top layer", [&](VideoTrackBuildResult& v, auto&) { top(v).opaqueSourceSize = QSizeF(1280, 720); },
         {2, 3}, 0},
        // Scaled down to the canvas as it is decoded; drawn alone, but not passed through.
        {"a larger top layer of the canvas's shape",
         [&](VideoTrackBuildResult& v, auto&) { top(v).opaqueSourceSize = QSizeF(3840, 2160); }, {3}, 0},
        {"a larger top layer of another shape",
         [&](VideoTrackBuildResult& v, auto&) { top(v).opaqueSourceSize = QSizeF(1920, 1200); }, {2, 3}, 0},
        {"a larger top layer under an adjustment layer that rescales", [&](VideoTrackBuildResult& v,
                                                                             InstructionSharedLists& lists) {
             top(v).opaqueSourceSize = QSizeF(3840, 2160);
             // The source size alone would give {3}, as in the case of the same size above. The
             // scale in the adjustment layer is what makes the layout keep track 2.
             lists.adjustmentEntries.push_back({range600(0, 600), {Effect(EffectType::scale)}, 0});
         }, {2, 3}, 0},
        {"a turned top layer", [&](VideoTrackBuildResult& v, auto&) { top(v).transform = QTransform(0, 1, -1, 0, 1080, 0); },
         {2, 3}, 0},
        {"a top layer that blends", [&](VideoTrackBuildResult& v, auto&) { top(v).blendMode = BlendMode::screen; },
         {2, 3}, 0},
        {"a still on the top track", [](auto&, InstructionSharedLists& lists) {
             // With a still on track 3, the segment's opaque size no longer says what that track
             // shows, so it cannot be relied on to hide track 2.
             lists.imageClipEntries.push_back({range600(0, 600), QUrl::fromLocalFile("/x.png"), 3});
         }, {2, 3}, 0},
        {"a transition", [](VideoTrackBuildResult& v, auto&) {
             // Tracks 2 and 3 mix over the whole range, so neither can be counted as cover.
             // Nothing is left out, not even track 1, which an opaque track 2 would otherwise
             // hide.
             TransitionTimeRangeEntry entry;
             entry.timeRange = range600(0, 600);
             entry.trackAID = 2;
             entry.trackBID = 3;
             entry.duration = 1;
             v.transitionEntries.push_back(entry);
         }, {1, 2, 3}, 0},
        {"more layers than the compositor draws", [](VideoTrackBuildResult& v, auto&) {
             // Adds tracks 4 to 6 with orders 3 to 5, six layers in all. Track 6 is opaque and
             // full size and could hide the other five, but in this case the layout must keep the
             // full list.
             for (int32_t id = 4; id <= 6; ++id) {
                 v.clipSegments.push_back(segment(0, 600, id, id - 1));
                 // The new entry is reached through back() after each push_back, because the
                 // vector may have moved its storage.
                 v.clipSegments.back().transform = QTransform();
                 v.clipSegments.back().opaqueSourceSize = QSizeF(1920, 1080);
             }
         }, {1, 2, 3, 4, 5, 6}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTrackBuildResult video;
        // Track 3 lasts to tick 1200 and the others end at 600, so there is a cut at 600 and the
        // first instruction covers exactly the stretch the cases describe.
        video.clipSegments = {segment(0, 600, 1, 0), segment(0, 600, 2, 1), segment(0, 1200, 3, 2)};
        for (ClipSegmentEntry& s : video.clipSegments) {
            s.transform = QTransform();
            s.opaqueSourceSize = QSizeF(1920, 1080);
        }
        auto lists = std::make_shared<InstructionSharedLists>();
        // Has to come before the layout, which reads both the segments and the lists.
        c.change(video, *lists);
        const auto instructions = layoutInstructions(at600(1200), video, lists, QSizeF(1920, 1080), {}, false);
        ASSERT_GE(instructions.size(), 2u);
        const auto& first = cast(instructions[0]);
        EXPECT_EQ(first.requiredSourceTrackIDs, c.drawn);
        EXPECT_EQ(layerTracks(first), c.drawn);
        EXPECT_EQ(first.passthroughTrackID, c.passThrough);
    }
}

// When all edges round to tick 0 there is no range of positive length to lay out, yet a
// composition with a duration still needs an instruction. One fallback then covers everything and
// carries all tracks, layers and transitions.
TEST(InstructionLayout, EverythingAtZeroGivesOneFallbackInstruction) {
    VideoTrackBuildResult video;
    // 1/2000 s is 0.3 of a 1/600 s tick.
    const MediaTime tiny(1, 2000); // a third of a tick: rounds to 0
    video.clipSegments = {{TimeRange{MediaTime::zero(), tiny}, 4, BlendMode::normal, 1, std::nullopt},
                          {TimeRange{MediaTime::zero(), tiny}, 2, BlendMode::normal, 0, std::nullopt}};
    video.allVideoTrackIDs = {4, 2};
    // A transition of zero length would match no range by time; the fallback must carry it all the
    // same.
    video.transitionEntries = {transition(0, 0, 4, 2)};
    const auto instructions = layout(tiny, video);
    ASSERT_EQ(instructions.size(), 1u);
    const auto& only = cast(instructions[0]);
    // The range keeps the exact 1/2000 s and not the rounded 0, which is what lets the validation
    // against the same duration succeed below.
    EXPECT_EQ(only.timeRange, (TimeRange{MediaTime::zero(), tiny}));
    // As in the ordinary layout, the required tracks come in their listed order, 4 then 2, and the
    // layers by order value, 2 then 4.
    EXPECT_EQ(only.requiredSourceTrackIDs, (std::vector<int32_t>{4, 2}));
    EXPECT_EQ(layerTracks(only), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(only.transitionEntries.size(), 1u);
    VideoComposition composition;
    composition.instructions = instructions;
    EXPECT_TRUE(composition.validate(tiny).ok());
}

// Preview and export choose separately how frames are drawn: not at all, by the filter handler,
// which works on one source picture, or by the custom compositor, which can combine tracks. The
// table holds the combinations where the two choices agree and where they differ.
TEST(FrameDrawingChoice, PreviewAndExport) {
    const QTransform turned(0, 1, -1, 0, 180, 0);
    InstructionSharedLists none, text;
    text.textOverlays.resize(1);
    // Each build is filled with just what should decide its case. twoTracks has track IDs but no
    // segments, and withTransition has a transition entry and no tracks, so each of those alone
    // must lead to the compositor.
    VideoTrackBuildResult one, three, twoTracks, mixed, withTransition;
    one.allVideoTrackIDs = three.allVideoTrackIDs = mixed.allVideoTrackIDs = {1};
    one.clipSegments = {segment(0, 600, 1)};
    three.clipSegments = {segment(0, 600, 1), segment(600, 1200, 1), segment(1200, 1800, 1)};
    twoTracks.allVideoTrackIDs = {1, 2};
    withTransition.transitionEntries = {transition(0, 300, 1, 2)};
    // Both segments are on track 1 but have different transforms. Export uses the filter handler
    // for several clips on one track, but not when they are turned differently, so this case needs
    // the compositor in both builds.
    mixed.clipSegments = {segment(0, 600, 1), segment(600, 1200, 1)};
    mixed.clipSegments[0].transform = QTransform();
    mixed.clipSegments[1].transform = turned;
    using D = FrameDrawing;
    struct Case {
        const char* name;
        // The cases refer to the builds and lists above without copying them, so those must be
        // complete before they are used and must live as long as the table.
        const VideoTrackBuildResult& video;
        const InstructionSharedLists& lists;
        // Whether project settings are present, and whether an output size is asked for. The
        // second reaches the export choice alone, which is why a single clip with a size is drawn
        // for export and left alone in preview.
        bool settings, size;
        D preview, exported;
    };
    const Case cases[] = {
        {"one clip with settings", one, none, true, false, D::filterHandler, D::filterHandler},
        {"one clip, nothing else", one, none, false, false, D::none, D::none},
        {"one clip, text", one, text, false, false, D::filterHandler, D::filterHandler},
        {"one clip, output size", one, none, false, true, D::none, D::filterHandler},
        {"three clips on one track", three, none, false, true, D::customCompositor, D::filterHandler},
        {"two composition tracks", twoTracks, none, true, true, D::customCompositor, D::customCompositor},
        {"a transition", withTransition, none, true, true, D::customCompositor, D::customCompositor},
        {"clips turned differently", mixed, none, true, true, D::customCompositor, D::customCompositor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(previewFrameDrawing(c.video, c.lists, c.settings), c.preview);
        EXPECT_EQ(exportFrameDrawing(c.video, c.lists, c.settings, c.size), c.exported);
    }
}

// The duration must be an exact fraction, not a rounded decimal. 29.97 becomes 1001/30000 s, a
// true rate of 30000/1001, and 12.5 becomes 2/25 s, or 0.08 s. A missing, zero, negative,
// non-finite or very low rate such as 0.5 falls back to 1/30 s.
TEST(ExportFrameDuration, WholeNtscOddAndUnusableRates) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> rate;
        MediaTime expected;
    } cases[] = {
        {30, MediaTime(1, 30)},          {25, MediaTime(1, 25)},           {60, MediaTime(1, 60)},
        {29.97, MediaTime(1001, 30000)}, {23.976, MediaTime(1001, 24000)}, {59.94, MediaTime(1001, 60000)},
        {12.5, MediaTime(2, 25)},        {std::nullopt, MediaTime(1, 30)}, {0.5, MediaTime(1, 30)},
        {0, MediaTime(1, 30)},           {-24, MediaTime(1, 30)},          {nan, MediaTime(1, 30)},
        {inf, MediaTime(1, 30)},
    };
    for (const auto& c : cases) {
        const MediaTime d = exportFrameDuration(c.rate);
        // The message shows -1 for a missing rate, a value none of the cases uses.
        EXPECT_EQ(d, c.expected) << c.rate.value_or(-1);
        EXPECT_TRUE(d.isNumeric() && MediaTime::zero() < d);
    }
}

// --- the filter handler -------------------------------------------------------------------------

QImage solidFrame(QSize size, QColor color) {
    QImage frame(size, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(color);
    return frame;
}

// The colour at a pixel of a handler's frame, as 8-bit RGBA.
QColor at(const QImage& frame, int x, int y) {
    // Converting first takes out premultiplied alpha and rounds to 8 bits. QColor compares
    // components at a finer precision than that, so an unrounded value could fail an exact
    // comparison with a colour given as whole numbers.
    return frame.convertToFormat(QImage::Format_RGBA8888).pixelColor(x, y);
}

// The handler answers by filling in the request it is given, and must have finished by the time
// the call returns, since the result is read straight away. Without a time the frame is asked for
// at 1 s, tick 600, which the ranges in the tests below are built around.
QImage runHandler(const VideoFilterHandler& handler, QSizeF size, QImage source, double seconds = 1) {
    VideoFilterRequest request{size, MediaTime::fromSeconds(seconds), std::move(source)};
    handler(request);
    EXPECT_TRUE(request.finished);
    return request.result;
}

// The first still whose range holds the time is chosen before it is known whether it can be
// loaded. If it cannot, the source shows; later stills are not tried.
TEST(FilterFrameHandler, StillsSourceCanvasAndDegenerateSizes) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.png");
    // Opening a FIFO for reading normally blocks until something writes to it, and nothing does
    // here. A handler that tried to decode it would hang the test.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QUrl png = QUrl::fromLocalFile(test::stillPng()); // 64×48, left red, right blue
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("gone.png"));
    const TimeRange whole = range600(0, 6000);
    const QColor green(0, 255, 0);
    // Both pictures are narrower than the 64×32 canvas: bars of canvas colour left and right
    // (the source covers x 16…48, the still 10.7…53.3, red up to 32).
    const QImage source = solidFrame({32, 32}, green);
    struct Case {
        const char* name;
        std::vector<ImageClipEntry> stills;
        QColor left, middle; // at x = 14 and x = 40 of a 64×32 frame, y = 16
    };
    // Grey is the canvas colour given to the handler below: 0.14 × 255 is 35.7, which rounds to
    // 36.
    const QColor red(255, 0, 0), blue(0, 0, 255), grey(36, 36, 36);
    // The two probes tell the pictures apart. At x = 14 the still already shows red while the
    // narrower source leaves canvas grey; at x = 40 the still is blue and the source green. The
    // still that starts at tick 1200 is outside the time because frames are asked for at tick 600.
    const Case cases[] = {
        {"no still: the source on the canvas", {}, grey, green},
        {"the first still holding the time", {{whole, png, 1}, {whole, missing, 1}}, red, blue},
        {"a missing first still shows the source, not the second",
         {{whole, missing, 1}, {whole, png, 1}},
         grey,
         green},
        {"a still outside the time", {{range600(1200, 600), png, 1}}, grey, green},
        {"a remote still", {{whole, QUrl("http://127.0.0.1:9/x.png"), 1}}, grey, green},
        {"a FIFO still", {{whole, QUrl::fromLocalFile(fifo), 1}}, grey, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lists = std::make_shared<InstructionSharedLists>();
        lists->imageClipEntries = c.stills;
        // Made once per case and used for both passes, so that the second frame meets whatever the
        // first one left cached. A still that failed to load must give the same picture again.
        const auto handler = filterFrameHandler(lists, false, ColorValue{0.14, 0.14, 0.14, 1});
        for (int pass = 0; pass < 2; ++pass) { // the second frame comes from the decoded-still cache
            const QImage frame = runHandler(handler, QSizeF(64, 32), source);
            ASSERT_EQ(frame.size(), QSize(64, 32));
            EXPECT_EQ(at(frame, 14, 16), c.left);
            EXPECT_EQ(at(frame, 40, 16), c.middle);
        }
    }
    // The canvas is white here, so the black pixel expected below cannot be canvas colour: a zero
    // or NaN size must give a black frame that is not null. The null lists check that the handler
    // works with nothing to draw.
    const auto handler = filterFrameHandler(nullptr, true, ColorValue{1, 1, 1, 1});
    for (const QSizeF size : {QSizeF(0, 1080), QSizeF(1920, 0), QSizeF(std::nan(""), 10)}) {
        const QImage frame = runHandler(handler, size, source);
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(at(frame, 0, 0), QColor(0, 0, 0));
    }
}

// A source of exactly the render size can be laid on the canvas without being fitted. This
// compares that result with the general steps of fitting, cropping and compositing, carried out
// here by hand.
TEST(FilterFrameHandler, AFullSizeSourceIsLaidOnTheCanvasAsTheGeneralPathWould) {
    // A float source of the render size with a transparent left half, a half-transparent band
    // and an opaque rest, over a half-transparent canvas.
    QImage source(64, 32, kFloatFrameFormat);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Columns 0 to 15 have alpha 0, 16 to 31 have 0.5 and 32 to 63 have 1, so the frame
            // has to show the canvas alone, a mixture and the source alone.
            const float a = x < 16 ? 0.0f : x < 32 ? 0.5f : 1.0f;
            // Blue grows with y, so a frame that was flipped or shifted by rows would not match.
            source.setPixelColor(x, y, QColor::fromRgbF(0.8f * a, 0.3f * a, float(y) / 32 * a, a));
        }
    const ColorValue canvas{0.2, 0.4, 0.6, 0.5};
    // The rectangle to crop and render to, equal to both the source and the frame size, so fitting
    // should leave the picture where it is.
    const ImageRect R{0, 0, 64, 32};
    // The canvas solid is cropped to the same rectangle and lies beneath. Its alpha of 0.5 has to
    // survive into the result, which is why alpha is compared below along with the colours.
    const QImage expected = ImageContext().render(
        fitImage(Image::fromFrame(source), R)
            .cropped(R)
            .compositedOver(Image::solid({canvas.red, canvas.green, canvas.blue, canvas.alpha}).cropped(R)),
        R, kFloatFrameFormat);
    const auto handler = filterFrameHandler(nullptr, true, canvas);
    const QImage frame = runHandler(handler, QSizeF(64, 32), source);
    ASSERT_EQ(frame.size(), expected.size());
    // An opaque source is the frame as it is.
    QImage opaque(64, 32, kFloatFrameFormat);
    opaque.fill(QColor(10, 200, 30));
    // Copies of a QImage share their pixels until one is written to. An equal constBits pointer
    // therefore shows that the handler returned the same buffer, with no copy or conversion in
    // between.
    const QImage same = runHandler(handler, QSizeF(64, 32), opaque);
    EXPECT_EQ(same.constBits(), opaque.constBits());
    // Steps of 3 columns and 5 rows still reach all three alpha bands: x = 0 to 15, 18 to 30 and
    // 33 to 63.
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 64; x += 3) {
            const QColor a = frame.pixelColor(x, y), b = expected.pixelColor(x, y);
            EXPECT_NEAR(a.redF(), b.redF(), 1e-4) << x << "," << y;
            EXPECT_NEAR(a.blueF(), b.blueF(), 1e-4) << x << "," << y;
            EXPECT_NEAR(a.alphaF(), b.alphaF(), 1e-4) << x << "," << y;
        }
}

TEST(FilterFrameHandler, ClipAndAdjustmentEffectsApplyInTheirRangesAndTextDrawsOver) {
    // A mid-grey source on a 64×32 canvas; colour inversion is its own inverse, so a clip effect
    // and an adjustment layer over the same time give the source back.
    const QImage source = solidFrame({64, 32}, QColor(200, 60, 20));
    // Makes an inversion over the given range. The handler is passed just a size, a time and a
    // picture, so whether the entry applies here turns on its range.
    const auto invert = [](TimeRange range) {
        TimeRangeEffectEntry e;
        e.timeRange = range;
        e.effects = {Effect(EffectType::colorInvert)};
        e.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
        return e;
    };
    // Each channel is 255 minus the source's: 200, 60 and 20 become 55, 195 and 235.
    const QColor inverted(55, 195, 235);
    struct Case {
        const char* name;
        std::vector<TimeRangeEffectEntry> effects;
        std::vector<AdjustmentLayerEntry> adjustments;
        QColor expected;
    };
    // Frames are taken at tick 600, inside [0, 1200) and before [1200, 1800). The last case would
    // show the inverted colour if either the clip effect or the adjustment layer were skipped, and
    // the source colour if both run.
    const Case cases[] = {
        {"a clip effect holding the time", {invert(range600(0, 1200))}, {}, inverted},
        {"a clip effect elsewhere", {invert(range600(1200, 600))}, {}, QColor(200, 60, 20)},
        {"an adjustment layer holding the time",
         {},
         {{range600(0, 1200), {Effect(EffectType::colorInvert)}, 0}},
         inverted},
        {"both: the adjustment layer inverts the clip's result back",
         {invert(range600(0, 1200))},
         {{range600(0, 1200), {Effect(EffectType::colorInvert)}, 0}},
         QColor(200, 60, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lists = std::make_shared<InstructionSharedLists>();
        lists->effectEntries = c.effects;
        lists->adjustmentEntries = c.adjustments;
        const QImage frame =
            runHandler(filterFrameHandler(lists, false, ColorValue{0, 0, 0, 1}), QSizeF(64, 32), source);
        const QColor got = at(frame, 32, 16);
        // Allows one step of 8-bit rounding per channel.
        EXPECT_NEAR(got.red(), c.expected.red(), 1);
        EXPECT_NEAR(got.green(), c.expected.green(), 1);
        EXPECT_NEAR(got.blue(), c.expected.blue(), 1);
    }

    // A white title over a black source changes pixels only while it is shown.
    auto lists = std::make_shared<InstructionSharedLists>();
    // Shown from 0 to 1 s, so the frames asked for below at 0.5 s and 1.5 s fall inside and
    // outside its time.
    TextOverlay title(QStringLiteral("HH"), 0, 1);
    title.fontFamily = QStringLiteral("DejaVu Sans");
    title.fontSize = 200;
    lists->textOverlays = {title};
    const auto handler = filterFrameHandler(lists, false, ColorValue{0, 0, 0, 1});
    const QImage black = solidFrame({320, 180}, QColor(0, 0, 0));
    // Counts pixels brighter than mid-grey. The source and canvas are black, so whatever is
    // counted comes from the title; faint edge pixels stay under the limit.
    const auto litPixels = [](const QImage& frame) {
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        int lit = 0;
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x)
                lit += qGray(rgba.pixel(x, y)) > 128;
        return lit;
    };
    // A loose lower limit, so that the test does not depend on the exact shape of the glyphs.
    EXPECT_GT(litPixels(runHandler(handler, QSizeF(320, 180), black, 0.5)), 50);
    EXPECT_EQ(litPixels(runHandler(handler, QSizeF(320, 180), black, 1.5)), 0);
}

TEST(FilterVideoComposition, RenderSizeFrameDurationAndOneInstruction) {
    Composition composition;
    CompositionTrack* track = composition.addTrack(TrackMediaType::video);
    // An empty range gives the track a length of 3 s without a media file. That is enough here,
    // because the composition is validated but no frame is drawn.
    track->insertEmptyTimeRange(range600(0, 1800));
    const auto made =
        makeFilterVideoComposition(composition, nullptr, MediaTime(1001, 30000), true, {}, QSizeF(640, 360));
    EXPECT_EQ(made->renderSize, QSizeF(640, 360));
    EXPECT_EQ(made->frameDuration, MediaTime(1001, 30000));
    EXPECT_TRUE(made->filterHandler != nullptr);
    EXPECT_TRUE(made->validate(composition.duration()).ok());
}

// The handler keeps an opaque source as it is only where nothing is drawn on it: the media layer
// then encodes those frames from the decoded pictures, and draws every other frame.
TEST(FilterVideoComposition, KeepsTheSourceOnlyWhereNothingIsDrawn) {
    // The answer is given per time, so that untouched frames can be kept even when other parts of
    // the same export are drawn.
    Composition composition;
    composition.addTrack(TrackMediaType::video)->insertEmptyTimeRange(range600(0, 4800));
    auto lists = std::make_shared<InstructionSharedLists>();
    TimeRangeEffectEntry effect;
    // Three things that need drawing, set apart by gaps: the effect over [600, 1200), the
    // adjustment layer over [1800, 2400) and the still over [3000, 3600).
    effect.timeRange = range600(600, 600);
    effect.effects = {Effect(EffectType::colorInvert)};
    lists->effectEntries = {effect};
    lists->adjustmentEntries = {{range600(1800, 600), {Effect(EffectType::colorInvert)}, 0}};
    lists->imageClipEntries = {{range600(3000, 600), QUrl::fromLocalFile(QStringLiteral("/media/a.png")), 1}};
    const auto made = makeFilterVideoComposition(composition, lists, MediaTime(1, 30), true, {}, {320, 180});
    ASSERT_TRUE(made->filterKeepsOpaqueSource != nullptr);
    // Ticks 900, 2100 and 3300 fall inside the three ranges, and 1500 lies in a gap. Tick 3600 is
    // the still's end and must already be kept: the end is not part of the range.
    const struct {
        int64_t tick;
        bool kept;
    } probes[] = {{0, true}, {900, false}, {1500, true}, {2100, false}, {3300, false}, {3600, true}};
    for (const auto& p : probes)
        EXPECT_EQ(made->filterKeepsOpaqueSource(MediaTime(p.tick, 600)), p.kept) << p.tick;

    // A title anywhere: the handler draws every frame.
    auto titledLists = std::make_shared<InstructionSharedLists>(*lists);
    // The title runs from 0 to 1 s, but the probe is at 6 s, a time that was kept without it. Text
    // turns keeping off for the whole composition, not just while it is shown.
    titledLists->textOverlays = {TextOverlay(QStringLiteral("Title"), 0, 1)};
    const auto titled =
        makeFilterVideoComposition(composition, titledLists, MediaTime(1, 30), true, {}, {320, 180});
    EXPECT_FALSE(titled->filterKeepsOpaqueSource(MediaTime(3600, 600)));
}

// --- builds ---------------------------------------------------------------------------------------

class BuildDrawingTest : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so no test sees the builds or caches
    // that another left in the service.
    CompositionService service;

    // Passes the timeline with its probed media to the export build. An empty width, height or
    // rate means that the caller did not ask for one.
    ExportBuild exportBuild(const Timeline& timeline, bool includeAudio,
                            std::optional<ProjectSettings> settings, std::optional<int64_t> w,
                            std::optional<int64_t> h, std::optional<double> rate) {
        return service.buildExport(timeline, includeAudio, settings, w, h, rate, test::probed(timeline));
    }
};

// The size must be that of the upright picture, 180 wide and 320 high. A composition with no video
// has no size to report and gives 1920×1080.
TEST_F(BuildDrawingTest, VideoSizeOfARotatedClip) {
    const MediaReference rotated = test::fileReference(test::rotatedIndexedClip(), MediaType::video, 4);
    const Timeline timeline = builders::timelineOf({builders::track({clipOf(rotated, 0, 2)})});
    const ExportBuild build =
        exportBuild(timeline, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_NE(build.composition, nullptr);
    EXPECT_EQ(CompositionService::videoSize(*build.composition), QSizeF(180, 320));
    EXPECT_EQ(CompositionService::videoSize(Composition()), QSizeF(1920, 1080));
}

// Carries the drawing choice through to a real player item: a single clip with settings gets the
// filter handler, two clips get the compositor, and a single clip without settings gets no video
// composition at all.
TEST_F(BuildDrawingTest, PreviewDrawsWithTheChosenComposition) {
    ProjectSettings settings;
    settings.width = 640;
    settings.height = 360;
    const Timeline one = builders::timelineOf({builders::track({clipOf(test::movie(), 0, 2)})});
    const Timeline two =
        builders::timelineOf({builders::track({clipOf(test::movie(), 0, 2), clipOf(test::movie(), 2, 2)})});

    auto build = service.buildPreview(one, settings, nullptr, test::probed(one), service.rebuildGeneration);
    ASSERT_NE(build.item, nullptr);
    EXPECT_EQ(build.composition.drawing, FrameDrawing::filterHandler);
    ASSERT_NE(build.item->videoComposition(), nullptr);
    EXPECT_TRUE(build.item->videoComposition()->filterHandler != nullptr);
    EXPECT_EQ(build.item->videoComposition()->renderSize, QSizeF(640, 360));
    EXPECT_EQ(build.item->videoComposition()->frameDuration, MediaTime(1, 30));

    build = service.buildPreview(two, settings, nullptr, test::probed(two), service.rebuildGeneration);
    // May refer into build.item, so it is used only before build is assigned again below.
    const auto& vc = build.item->videoComposition();
    ASSERT_NE(vc, nullptr);
    EXPECT_TRUE(vc->customCompositor != nullptr);
    // Two clips of 2 s back to back give one instruction each.
    EXPECT_EQ(vc->instructions.size(), 2u);
    EXPECT_FALSE(cast(vc->instructions.front()).isExportMode);
    EXPECT_TRUE(vc->validate(build.item->composition()->duration()).ok());

    build = service.buildPreview(one, std::nullopt, nullptr, test::probed(one), service.rebuildGeneration);
    EXPECT_EQ(build.item->videoComposition(), nullptr);
}

// Covers how an export settles its size and rate when the request is complete, partial or
// unusable, and what it returns when there is nothing to export.
TEST_F(BuildDrawingTest, ExportSizesRatesAndNothingToExport) {
    ProjectSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.frameRate = 60; // never consulted
    const Timeline three = builders::timelineOf({builders::track(
        {clipOf(test::movie(), 0, 1), clipOf(test::movie(), 1, 1), clipOf(test::movie(), 2, 1)})});
    struct Case {
        std::optional<int64_t> w, h;
        std::optional<double> rate;
        QSizeF size;
        MediaTime frame;
    };
    // A width without a height is not used: the second case falls back to the project's 1280×720,
    // and its missing rate gives 1/30 s, not the project's 60 fps. In the third, 640×480 is taken
    // as asked although its shape differs from the project's, while the rate of 0.5 is refused.
    const Case cases[] = {
        {1920, 1080, 29.97, {1920, 1080}, MediaTime(1001, 30000)},
        {1920, std::nullopt, std::nullopt, {1280, 720}, MediaTime(1, 30)},
        {640, 480, 0.5, {640, 480}, MediaTime(1, 30)},
    };
    for (const Case& c : cases) {
        const ExportBuild build = exportBuild(three, true, settings, c.w, c.h, c.rate);
        ASSERT_NE(build.videoComposition, nullptr);
        EXPECT_TRUE(build.videoComposition->filterHandler != nullptr); // one track, no transition
        EXPECT_EQ(build.videoComposition->renderSize, c.size);
        EXPECT_EQ(build.videoComposition->frameDuration, c.frame);
        EXPECT_TRUE(build.videoComposition->validate(build.composition->duration()).ok());
        EXPECT_FALSE(build.composition->tracks(TrackMediaType::audio).empty());
    }
    // Without audio the clips' own sound stays out too.
    EXPECT_TRUE(
        exportBuild(three, false, settings, 640, 360, 30).composition->tracks(TrackMediaType::audio).empty());
    // Nothing playable: all null, and the preview's caches untouched.
    const ExportBuild empty = exportBuild(Timeline(), true, settings, 640, 360, 30);
    EXPECT_EQ(empty.composition, nullptr);
    EXPECT_EQ(empty.videoComposition, nullptr);
    EXPECT_TRUE(service.cachedVolumeEntries.empty());
}

// A refresh replaces the video composition over a composition already delivered, without building
// the tracks again. It must therefore keep the kind of drawing those tracks need.
TEST_F(BuildDrawingTest, OverlayRefreshKeepsTheDeliveredBuildsKind) {
    ProjectSettings settings;
    settings.width = 320;
    settings.height = 180;
    // Clip b enters with a 1 s transition, which is what makes this build need the compositor.
    Clip a = clipOf(test::movie(), 0, 3), b = clipOf(test::movie(), 3, 3);
    b.inTransition = Transition{};
    b.inTransition->duration = 1;
    const Timeline timeline = builders::timelineOf({builders::track({a, b})});
    // Must come before the refresh, which treats a composition differently if this service did not
    // deliver it.
    const auto build =
        service.buildPreview(timeline, settings, nullptr, test::probed(timeline), service.rebuildGeneration);
    ASSERT_NE(build.item, nullptr);
    OverlayCompositionRequest request;
    request.videoTracks = timeline.videoTracks;
    // Changes the request's copy of the tracks. The timeline that was built stays without the
    // blur, so finding the effect below shows that the refresh read the request.
    request.videoTracks[0].clips[1].effects.push_back(Effect(EffectType::gaussianBlur));
    request.overlays.resize(1);
    const auto refreshed = service.makeOverlayVideoComposition(*build.item->composition(), request);
    ASSERT_NE(refreshed, nullptr);
    ASSERT_TRUE(refreshed->customCompositor != nullptr); // the transition stays drawn
    const auto& first = cast(refreshed->instructions.front());
    EXPECT_EQ(first.textOverlays.size(), 1u);
    // Stops here if the blur is missing, because the next line reads the first entry.
    ASSERT_EQ(first.effectEntries.size(), 1u);
    EXPECT_NE(first.effectEntries[0].trackID, 0); // on the composition track that holds clip b
    EXPECT_TRUE(refreshed->validate(build.item->composition()->duration()).ok());

    // A composition this service did not deliver: the filter handler over its first track.
    Composition other;
    other.addTrack(TrackMediaType::video)->insertEmptyTimeRange(range600(0, 600));
    const auto plain = service.makeOverlayVideoComposition(other, request);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->filterHandler != nullptr);
}

// --- exporting a real project ------------------------------------------------------------------

TEST(ExportThroughTheBuild, TwoClipsWithADissolveBecomeAMovie) {
    const MediaReference tone = test::fileReference(test::toneVideo(), MediaType::video, 3);
    // The clips lie at 0 to 2 s and 2 to 4 s, both cut from the same source file.
    Clip a = clipOf(tone, 0, 2), b = clipOf(tone, 2, 2, 1, 0.5);
    b.inTransition = Transition{};
    b.inTransition->type = TransitionType::crossDissolve;
    b.inTransition->duration = 1;
    const Timeline timeline = builders::timelineOf({builders::track({a, b})});

    // The exporter is made from the builder and the builder from the service. Locals are destroyed
    // in reverse order, so each one goes before the one it was made from.
    CompositionService service;
    CompositionExportBuilder builder(service);
    ExportService exporter(builder);
    QTemporaryDir dir;
    const QString path = dir.filePath("dissolve.mp4");
    const ExportSettings settings(ExportFormat::mp4, ExportQuality::high, ExportCodec::h264, 320, 180, 29.97,
                                  128000, true);
    // Two flags, so that an export that ended in failure can be told from one that never ended.
    bool finished = false, ok = false;
    // The result arrives later through the callback, which sets the flags by reference. They must
    // not be read until the wait below has seen finished.
    exporter.exportProject(timeline, settings, ProjectSettings{}, QUrl::fromLocalFile(path),
                           [&](bool success, std::optional<QUrl>) {
                               finished = true;
                               ok = success;
                           });
    ASSERT_TRUE(test::waitFor([&] { return finished; }));
    ASSERT_TRUE(ok) << exporter.error->value_or("").toStdString();

    const QJsonObject probe = test::probeWithFfprobe(path);
    const QJsonObject video = test::streamOfType(probe, "video");
    EXPECT_EQ(video["width"].toInt(), 320);
    EXPECT_EQ(video["height"].toInt(), 180);
    // The requested 29.97 must reach the file as the exact fraction 30000/1001, the counterpart of
    // the 1001/30000 s frame duration.
    EXPECT_EQ(video["r_frame_rate"].toString(), "30000/1001");
    EXPECT_FALSE(test::streamOfType(probe, "audio").isEmpty());
    // The 1 s dissolve does not shorten the movie: two clips of 2 s still make 4 s. The tolerance
    // is one and a half frames, about 0.05 s.
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 4.0, 1.5 / 29.97);
}

} // namespace
} // namespace cutova
