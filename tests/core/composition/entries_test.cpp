/*
 * Checks how effects on clips and on adjustment layers turn into entries with a time range at 600
 * ticks a second. Both builders keep only enabled effects and drop a clip or layer left with none,
 * and tracks that are muted or hidden give nothing. The entries are read by index, so the order of
 * the tracks matters here.
 */
#include "composition/EffectEntries.h"

#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::range600;

Effect disabled(EffectType type) {
    Effect e(type);
    e.isEnabled = false;
    return e;
}

TEST(EffectEntries, ClipEntriesCoverTheClipsTimelineSpanOnTrackZero) {
    // 10 s of media at 2× last 5 s on the timeline, hence 2400 ticks for the start and 3000 for
    // the length.
    Clip fast = builders::clipAt(4, 10, 2);
    fast.effects = {Effect(EffectType::brightness), disabled(EffectType::gaussianBlur),
                    Effect(EffectType::vignette)};
    Clip ramped = builders::clipAt(20, 2);
    ramped.effects = {Effect(EffectType::gaussianBlur)};
    ramped.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                             SpeedKeyframe(2, 2, EasingMode::linear)};
    Clip allOff = builders::clipAt(30, 2);
    allOff.effects = {disabled(EffectType::gaussianBlur)};
    Track muted = builders::track({fast});
    muted.isMuted = true;
    // The muted track holds the same clip as the first one, so an entry made for it would raise
    // the count to three.
    const Timeline timeline =
        builders::timelineOf({builders::track({fast, allOff}), muted, builders::track({ramped})});

    const auto entries = effectEntries(timeline.videoTracks);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].timeRange, range600(2400, 3000));
    ASSERT_EQ(entries[0].effects.size(), 2u);
    EXPECT_EQ(entries[0].effects[1].type, EffectType::vignette);
    EXPECT_EQ(entries[0].clipTimelineStart, 4);
    EXPECT_EQ(entries[0].clipSpeed, 2);
    EXPECT_EQ(entries[0].assetURL, fast.mediaReference.url);
    EXPECT_EQ(entries[0].clipMediaDuration, 10);
    // The speed rises from 1 to 2 within the clip, so its length comes from the ramp and not from
    // media duration over clip speed.
    EXPECT_EQ(entries[1].timeRange, TimeRange::fromSeconds(20, ramped.speedRampedDuration()));
    EXPECT_EQ(entries[1].clipSpeedKeyframes, ramped.speedKeyframes);
    for (const auto& e : entries)
        EXPECT_EQ(e.trackID, 0);
    EXPECT_TRUE(effectEntries({}).empty());
}

TEST(EffectEntries, AdjustmentLayersOfShownTracksWithEnabledEffects) {
    // Only the first layer can give an entry: the second has no enabled effect, and the third is
    // itself switched off by its last argument although its blur is enabled.
    AdjustmentTrack shown(
        QStringLiteral("A"),
        {AdjustmentLayer(1, 2, {Effect(EffectType::gaussianBlur), disabled(EffectType::vignette)}),
         AdjustmentLayer(5, 1, {disabled(EffectType::gaussianBlur)}),
         AdjustmentLayer(6, 1, {Effect(EffectType::gaussianBlur)}, std::nullopt, std::nullopt, false)});
    AdjustmentTrack hidden(QStringLiteral("B"), {AdjustmentLayer(0, 9, {Effect(EffectType::gaussianBlur)})},
                           false, true);
    AdjustmentTrack locked(QStringLiteral("C"), {AdjustmentLayer(3, 0.5, {Effect(EffectType::sepia)})}, true);

    const auto entries = adjustmentLayerEntries({shown, hidden, locked});
    // A locked track still counts, so its layer at 3 s is the second entry, with 1800 and 300
    // ticks.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].timeRange, range600(600, 1200));
    EXPECT_EQ(entries[0].effects.size(), 1u);
    EXPECT_EQ(entries[0].layerTimelineStart, 1);
    EXPECT_EQ(entries[1].timeRange, range600(1800, 300));
    EXPECT_TRUE(adjustmentLayerEntries({}).empty());
}

} // namespace
} // namespace cutova
