#include "composition/SourceDrawScale.h"

#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

// [start, start + duration), in seconds.
TimeRange span(double start, double duration) {
    return {MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(duration, 600)};
}

TimeRangeEffectEntry effectsOn(int32_t trackID, double start, double duration, std::vector<Effect> effects) {
    TimeRangeEffectEntry entry;
    entry.timeRange = span(start, duration);
    entry.effects = std::move(effects);
    entry.trackID = trackID;
    return entry;
}

MediaTime at(double seconds) {
    return MediaTime::fromSeconds(seconds, 600);
}

// A source is drawn at its fit into the render size (as fitImage scales it) unless something
// drawn on it at that time may enlarge it; then at its own size (0).
TEST(SourceDrawScale, FilterHandlerDrawsAtTheFitUnlessAnEffectEnlarges) {
    InstructionSharedLists lists;
    lists.effectEntries = {effectsOn(0, 0, 2, {Effect(EffectType::brightness), Effect(EffectType::rotation)}),
                           effectsOn(0, 2, 2, {Effect(EffectType::scale, {{"x", 2}, {"y", 2}})})};
    AdjustmentLayerEntry zoom;
    zoom.timeRange = span(5, 1);
    zoom.effects = {Effect(EffectType::shakeZoom)};
    AdjustmentLayerEntry grade;
    grade.timeRange = span(7, 1);
    grade.effects = {Effect(EffectType::colorWheels), Effect(EffectType::gaussianBlur)};
    lists.adjustmentEntries = {zoom, grade};
    const QSizeF hd(1920, 1080);
    const struct {
        double time;
        QSizeF source;
        double scale;
    } cases[] = {
        {1, {7680, 4320}, 0.25},      // colour and rotation keep the scale
        {1, {3840, 2160}, 0.5},       //
        {1, {4000, 3000}, 0.36},      // narrower than the frame: by the heights
        {1, {1920, 1080}, 1},         // its own size: nothing to gain (the engine keeps it)
        {3, {7680, 4320}, 0},         // a scale effect enlarges the fitted picture
        {4.5, {7680, 4320}, 0.25},    // no effect holds the time
        {5.5, {7680, 4320}, 0},       // an adjustment layer zooms
        {7.5, {7680, 4320}, 0.25},    // one that grades and blurs does not
        {1, {0, 4320}, 0},            // an empty picture
    };
    for (const auto& c : cases)
        EXPECT_NEAR(filterDrawScale(lists, at(c.time), c.source, hd), c.scale, 1e-9)
            << c.time << " s, " << c.source.width() << "x" << c.source.height();
}

TEST(SourceDrawScale, CompositorLooksAtTheTracksEffectsAndTransitions) {
    auto lists = std::make_shared<const InstructionSharedLists>(InstructionSharedLists{
        {effectsOn(1, 0, 10, {Effect(EffectType::sepia)}), effectsOn(2, 0, 10, {Effect(EffectType::shakeX)})},
        {},
        {},
        {}});
    TransitionTimeRangeEntry dissolve;
    dissolve.timeRange = span(4, 1);
    dissolve.transitionType = TransitionType::crossDissolve;
    dissolve.trackAID = 1;
    dissolve.trackBID = 3;
    TransitionTimeRangeEntry zoom = dissolve;
    zoom.timeRange = span(6, 1);
    zoom.transitionType = TransitionType::zoom;
    const QSizeF hd(1920, 1080);
    std::vector<VideoCompositionInstructionPtr> instructions{
        std::make_shared<TransitionCompositionInstruction>(span(0, 10), std::vector<int32_t>{1, 2, 3},
                                                           std::vector{dissolve, zoom}, lists, hd, true,
                                                           ColorValue{}, std::vector<LayerInfo>{})};
    const QSizeF uhd(3840, 2160);
    const struct {
        double time;
        int32_t track;
        double scale;
    } cases[] = {
        {1, 1, 0.5},   // sepia keeps the scale
        {1, 2, 0},     // a shake moves it about enlarged
        {1, 3, 0.5},   // no effects
        {4.5, 3, 0.5}, // a dissolve keeps it
        {6.5, 1, 0},   // a zoom does not, on either side
        {6.5, 3, 0},   //
        {6.5, 4, 0.5}, // a track the transition does not draw
        {11, 1, 0},    // no instruction holds the time
    };
    for (const auto& c : cases)
        EXPECT_NEAR(compositorDrawScale(instructions, at(c.time), c.track, uhd, hd), c.scale, 1e-9)
            << c.time << " s, track " << c.track;
}

} // namespace
} // namespace cutova
